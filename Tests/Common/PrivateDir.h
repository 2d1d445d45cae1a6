// A private scratch folder per test, and device nodes made in it (as root) with the numbers
// of the machine's null and full devices, so no test writes to the real /dev.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "output-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A character device node here with the given numbers; false when not root.
  bool makeCharDevice(const std::string& name, unsigned major, unsigned minor) const {
    if (::geteuid() != 0) return false;
    return ::mknod(path(name).c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
  }
  bool makeNull(const std::string& name) const { return makeCharDevice(name, 1, 3); }
  bool makeFull(const std::string& name) const { return makeCharDevice(name, 1, 7); }

  static bool isCharDevice(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  }
  size_t entries() const {
    return size_t(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()));
  }

  std::filesystem::path dir_;
};

}  // namespace testing_support
