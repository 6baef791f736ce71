#ifndef TIERLING_TESTING_SCRATCH_DIR_H_
#define TIERLING_TESTING_SCRATCH_DIR_H_

#include <optional>
#include <string>
#include <string_view>

namespace tierling::testing {

// `path` is the current directory while this lives; the previous current
// directory comes back after.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& path);
  ~CurrentDirectory();
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;

 private:
  std::string previous_;
};

// A fresh directory, removed with everything in it at the end of the test.
// While it lives it is also the current directory, so the program's relative
// paths land in it.
class ScratchDir {
 public:
  enum class Where {
    Tmp,       // in the system's directory for temporary files (/tmp)
    InMemory,  // under /dev/shm where the machine has it, else as Tmp: for the sweeps' thousands
               // of runs
  };

  explicit ScratchDir(Where where = Where::Tmp);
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
  static std::string made(Where where);

  std::string path_;
  std::optional<CurrentDirectory> inside_;
};

}  // namespace tierling::testing

#endif  // TIERLING_TESTING_SCRATCH_DIR_H_
