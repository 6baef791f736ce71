/*
 * Gives a test a directory of its own, enters it, and removes it at the end. made chooses the base
 * and madeUnder creates a randomly named child there. The current directory belongs to the whole
 * process, so nested objects must end in reverse order.
 */
#include "testing/scratch_dir.h"

#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "testing/host_files.h"

namespace tierling::testing {

CurrentDirectory::CurrentDirectory(const std::string& path)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
  // With an error_code a failed change is not thrown, which inside a destructor would end the
  // process.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

namespace {

// A new directory of its own under `base`; empty where none can be made there.
std::string madeUnder(const std::filesystem::path& base) {
  static std::mt19937_64 names{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path =
        base / ("tierling-test-" + std::to_string(names() % 1000000000));
    std::error_code failed;
    // False without an error means that the directory already exists, so another name is tried. An
    // error ends the search, and made then falls back or throws.
    if (std::filesystem::create_directory(path, failed)) return path.generic_string();
    if (failed) return "";
  }
  return "";
}

}  // namespace

std::string ScratchDir::made(Where where) {
  if (where == Where::InMemory && std::filesystem::is_directory("/dev/shm")) {
    std::string path = madeUnder("/dev/shm");
    if (!path.empty()) return path;
  }
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string path = madeUnder(base);
  if (path.empty()) throw std::runtime_error("cannot make a scratch directory in " + base.string());
  return path;
}

// path_ is set before the body runs, so the directory exists by the time inside_ enters it.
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
