// The PDB's functions read on their own, checked against LLVM's reader of the whole PDB on
// the images the build links: both must name the same functions at the same places, and a
// file that is not a whole PDB must be a one-line error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdb/FunctionIndex.h"
#include "pdb/SourceLines.h"

namespace {

TEST(FunctionIndex, NamesWhatTheWholePdbNames) {
  for (const char* path : {ORVALISK_IMAGE_PDB_PATH, ORVALISK_DEBUG_IMAGE_PDB_PATH}) {
    SCOPED_TRACE(path);
    std::string error;
    const auto index = pdb::FunctionIndex::open(path, &error);
    ASSERT_TRUE(index) << error;
    const auto lines = pdb::SourceLines::open(path, &error);
    ASSERT_TRUE(lines) << error;
    EXPECT_EQ(index->guid(), lines->guid());
    const auto& functions = index->functions();
    ASSERT_EQ(functions.size(), lines->functions().size());
    ASSERT_GT(functions.size(), 10u);
    for (size_t i = 0; i < functions.size(); ++i) {
      const pdb::FunctionSpan& f = functions[i];
      const pdb::FunctionRange& whole = lines->functions()[i];
      EXPECT_EQ(f.name, whole.name);
      EXPECT_EQ(f.rva, whole.rva) << f.name;
      EXPECT_EQ(f.size, whole.size) << f.name;
      EXPECT_EQ(index->at(f.rva), &f) << f.name;
      EXPECT_EQ(index->at(f.rva + f.size - 1), &f) << f.name;
      const pdb::FunctionSpan* after = index->at(f.rva + f.size);
      EXPECT_TRUE(!after || after == &f + 1) << f.name << " runs into " << after->name;
    }
    EXPECT_EQ(index->at(0), nullptr);
  }
}

class FunctionIndexRefusal : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The image's PDB cut to its first `size` bytes.
  std::string cut(size_t size) {
    std::filesystem::create_directories(dir_);
    std::ifstream in(ORVALISK_IMAGE_PDB_PATH, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.resize(std::min(size, bytes.size()));
    const auto path = dir_ / ("cut-" + std::to_string(size) + ".pdb");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // The image's PDB with the first section header of its copy of the section table (the
  // one that starts a block) claiming `size` bytes.
  std::string withCodeSize(uint32_t size) {
    std::filesystem::create_directories(dir_);
    std::ifstream in(ORVALISK_IMAGE_PDB_PATH, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string name(".text\0\0\0", 8);
    size_t at = bytes.find(name);
    while (at != std::string::npos && at % 4096 != 0) at = bytes.find(name, at + 1);
    if (at == std::string::npos) return "";
    std::memcpy(bytes.data() + at + 8, &size, sizeof size);
    const auto path = dir_ / "huge-text.pdb";
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  const std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("pdb-index-" + std::to_string(getpid()));
};

// A section table that claims almost 4 GiB of code costs a step per function, not per byte.
TEST_F(FunctionIndexRefusal, AHugeCodeSectionIsWalkedAFunctionAtATime) {
  const std::string path = withCodeSize(0xFFFFF000);
  ASSERT_FALSE(path.empty()) << "no section header starts a block";
  std::string error;
  const auto huge = pdb::FunctionIndex::open(path, &error);
  ASSERT_TRUE(huge) << error;
  const auto intact = pdb::FunctionIndex::open(ORVALISK_IMAGE_PDB_PATH, &error);
  ASSERT_TRUE(intact) << error;
  ASSERT_EQ(huge->functions().size(), intact->functions().size());
  for (size_t i = 0; i < huge->functions().size(); ++i) EXPECT_EQ(huge->functions()[i].rva, intact->functions()[i].rva);
}

TEST_F(FunctionIndexRefusal, WhatIsNotAWholePdbIsOneLine) {
  struct Case {
    std::string path, reason;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/Orvalisk.pdb", "no such file"},
      {"/", "not a regular file"},
      {ORVALISK_IMAGE_MAP_PATH, "not a PDB (no MSF 7.00 superblock)"},
      {cut(0), "not a PDB (no MSF 7.00 superblock)"},
      {cut(40), "not a PDB (no MSF 7.00 superblock)"},
      // The superblock alone, then the file up to its directory, then half of it.
      {cut(4096), "not a PDB ("},
      {cut(3 * 4096), "not a PDB ("},
      {cut(std::filesystem::file_size(ORVALISK_IMAGE_PDB_PATH) / 2), "not a PDB ("},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(pdb::FunctionIndex::open(c.path, &error)) << c.path;
    EXPECT_EQ(error.rfind(c.path + ": " + c.reason, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
