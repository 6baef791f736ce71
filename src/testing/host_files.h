#ifndef TIERLING_TESTING_HOST_FILES_H_
#define TIERLING_TESTING_HOST_FILES_H_

#include <string>
#include <string_view>

namespace tierling::testing {

// A whole file of the machine the tests run on, read or written in one go.
// The tests may use iostreams for this: these are the tests' own reads and
// writes, not the program's. Both throw std::runtime_error on failure.
std::string readHostFile(const std::string& path);
void writeHostFile(const std::string& path, std::string_view bytes);

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_HOST_FILES_H_
