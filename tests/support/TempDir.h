// A directory of its own for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace support {

class TempDir {
 public:
  // A new directory "<prefix>-XXXXXX" in `parent` (the system's temporary directory when empty).
  explicit TempDir(std::string_view prefix = "nerolet-test",
                   const std::filesystem::path& parent = {}) {
    std::string pattern = ((parent.empty() ? std::filesystem::temp_directory_path() : parent) /
                           (std::string(prefix) + "-XXXXXX"))
                              .string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path inside the directory (nothing is created).
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace support
