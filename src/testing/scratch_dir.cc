#include "testing/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tierling::testing {

namespace {

// A new directory of its own in the system's directory for temporary files.
std::string makeUniqueDirectory() {
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path path = base / ("tierling-test-" + std::to_string(names() % 1000000000));
    if (std::filesystem::create_directory(path)) return path.generic_string();
  }
  throw std::runtime_error("cannot make a scratch directory in " + base.string());
}

}  // namespace

ScratchDir::ScratchDir() {
  path_ = makeUniqueDirectory();
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::at(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void ScratchDir::makeDir(std::string_view relative) const {
  std::filesystem::create_directories(at(relative));
}

// Test fixtures may use iostreams: they are not the board's files.
void ScratchDir::writeFile(std::string_view relative, std::string_view bytes) const {
  std::ofstream out(at(relative), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + at(relative));
}

std::string ScratchDir::readFile(std::string_view relative) const {
  std::ifstream in(at(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + at(relative));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchDir::exists(std::string_view relative) const {
  return std::filesystem::exists(at(relative));
}

}  // namespace tierling::testing
