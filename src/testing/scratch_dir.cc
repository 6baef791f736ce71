#include "testing/scratch_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "testing/host_files.h"

namespace tierling::testing {

CurrentDirectory::CurrentDirectory(const std::string& path)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string ScratchDir::made(Where where) {
  const bool inMemory = where == Where::InMemory && std::filesystem::is_directory("/dev/shm") &&
                        access("/dev/shm", W_OK) == 0;
  std::string pattern = std::string(inMemory ? "/dev/shm" : "/tmp") + "/tierling-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

ScratchDir::ScratchDir(Where where) : path_(made(where)) { inside_.emplace(path_); }

// Back to the previous directory first, then away with the tree.
ScratchDir::~ScratchDir() {
  inside_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::at(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void ScratchDir::makeDir(std::string_view relative) const {
  std::filesystem::create_directories(at(relative));
}

void ScratchDir::writeFile(std::string_view relative, std::string_view bytes) const {
  writeHostFile(at(relative), bytes);
}

std::string ScratchDir::readFile(std::string_view relative) const {
  return readHostFile(at(relative));
}

bool ScratchDir::exists(std::string_view relative) const {
  return std::filesystem::exists(at(relative));
}

}  // namespace tierling::testing
