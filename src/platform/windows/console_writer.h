#ifndef TIERLING_PLATFORM_WINDOWS_CONSOLE_WRITER_H_
#define TIERLING_PLATFORM_WINDOWS_CONSOLE_WRITER_H_

#include <windows.h>

#include <memory>
#include <string_view>

namespace tierling {

// Writes the screen's UTF-8 bytes, with their virtual-terminal sequences, to
// a console. Its mode and colours come back when the writer ends.
class ConsoleWriter {
 public:
  ConsoleWriter() = default;
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;
  virtual ~ConsoleWriter() = default;

  virtual void write(std::string_view bytes) = 0;
};

// Turns on the console's virtual-terminal processing where it has one, and
// otherwise draws with the console's own functions.
std::unique_ptr<ConsoleWriter> newConsoleWriter(HANDLE console);

}  // namespace tierling

#endif  // TIERLING_PLATFORM_WINDOWS_CONSOLE_WRITER_H_
