#ifndef TIERLING_TESTING_SCRATCH_DIR_H_
#define TIERLING_TESTING_SCRATCH_DIR_H_

#include <string>
#include <string_view>

namespace tierling::testing {

// A fresh directory in the system's temporary directory (/tmp), removed with everything in it at the end of
// the test. While it lives it is also the current directory, so the program's
// relative paths land in it; the previous current directory comes back after.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // The host path of `relative` inside the directory.
  std::string at(std::string_view relative) const;

  void makeDir(std::string_view relative) const;
  void writeFile(std::string_view relative, std::string_view bytes) const;
  std::string readFile(std::string_view relative) const;
  bool exists(std::string_view relative) const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_SCRATCH_DIR_H_
