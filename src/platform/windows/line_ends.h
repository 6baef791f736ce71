#ifndef TIERLING_PLATFORM_WINDOWS_LINE_ENDS_H_
#define TIERLING_PLATFORM_WINDOWS_LINE_ENDS_H_

#include <string>
#include <string_view>

namespace tierling {

// Text for Windows: every line feed that does not already follow a carriage
// return gets one, so lines end in CR LF, as the system's own programs write
// them. Keeps what it needs from one piece of a stream to the next.
class CrLfLineEnds {
 public:
  std::string convert(std::string_view text);

 private:
  bool afterCarriageReturn_ = false;
};

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_LINE_ENDS_H_
