// The PDB reader against the image the build just linked: its functions and line tables,
// and the inline chain of an address inside code the linker inlined.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pdb/SourceLines.h"

namespace {

// Reads the linked image's PDB through one shared reader and checks its function list, line table
// and inline chains. The file is opened on first use and kept for the whole run, so the tests can
// hold pointers into its lists. If it cannot be opened, the error is recorded as a test failure
// and the process aborts, as the tests that share it have nothing to work on. The final test opens
// other paths on its own and expects a refusal.
const pdb::SourceLines& imageLines() {
  static const auto lines = [] {
    std::string error;
    auto opened = pdb::SourceLines::open(ORVALISK_IMAGE_PDB_PATH, &error);
    if (!opened) ADD_FAILURE() << error;
    return opened;
  }();
  if (!lines) std::abort();
  return *lines;
}

// Returns the first function with exactly this name, or null, so callers have to check before
// using it.
const pdb::FunctionRange* findFunction(const std::string& name) {
  const auto& functions = imageLines().functions();
  auto it = std::find_if(functions.begin(), functions.end(), [&](const auto& f) { return f.name == name; });
  return it == functions.end() ? nullptr : &*it;
}

bool endsWith(const std::string& text, const std::string& tail) {
  // The size test must come first: with a shorter text the unsigned subtraction would wrap and
  // compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SourceLines, FunctionsHaveTheirFileLineAndLineTable) {
  struct Case {
    const char* name;
    const char* file;
  };
  for (const Case& c : {Case{"PublishSmmDataBlocks", "Universal/Smm/Orvalisk/Orvalisk.cpp"},
                        Case{"DebugAssert", "Library/BaseDebugLibSerialPort/DebugLib.cpp"},
                        Case{"_ModuleEntryPoint", "Sdk/UefiDriverEntryPoint/DriverEntryPoint.cpp"}}) {
    SCOPED_TRACE(c.name);
    const auto* function = findFunction(c.name);
    ASSERT_NE(function, nullptr);
    EXPECT_GT(function->size, 0u);
    EXPECT_TRUE(endsWith(function->file, c.file)) << function->file;
    EXPECT_GT(function->line, 0u);
    // Its body is covered by line-table entries naming lines of its file.
    const auto& lines = imageLines().lines();
    auto inside = std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.rva >= function->rva && l.rva < function->rva + function->size && l.line != 0;
    });
    EXPECT_GT(inside, 0);
    EXPECT_EQ(imageLines().at(function->rva).back().function, c.name);
  }
}

TEST(SourceLines, ListsAreSortedAndFunctionsDoNotOverlap) {
  const auto& functions = imageLines().functions();
  ASSERT_GT(functions.size(), 10u);
  // Functions may touch but not overlap: after one at 0x1000 with size 0x20 the next may begin at
  // 0x1020, not at 0x101F. This also proves the order.
  for (size_t i = 1; i < functions.size(); ++i)
    EXPECT_LE(functions[i - 1].rva + functions[i - 1].size, functions[i].rva) << functions[i].name;
  const auto& lines = imageLines().lines();
  ASSERT_FALSE(lines.empty());
  // Equal addresses in neighbouring entries still count as sorted.
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; }));
}

TEST(SourceLines, AnInlinedSiteGivesTheCalleeThenEachCaller) {
  // The library constructors are inlined into the entry point through the generated list.
  const auto* entry = findFunction("_ModuleEntryPoint");
  ASSERT_NE(entry, nullptr);
  std::vector<pdb::SourceLocation> chain;
  for (uint32_t rva = entry->rva; rva < entry->rva + entry->size && chain.empty(); ++rva) {
    auto frames = imageLines().at(rva);
    if (frames.size() >= 3 && frames[0].function == "HobLibConstructor") chain = frames;
  }
  ASSERT_FALSE(chain.empty()) << "no address of _ModuleEntryPoint runs inlined HobLibConstructor";
  EXPECT_TRUE(endsWith(chain[0].file, "HobLib.cpp")) << chain[0].file;
  EXPECT_EQ(chain[1].function, "ProcessLibraryConstructorList");
  EXPECT_TRUE(endsWith(chain[1].file, "AutoGen.cpp")) << chain[1].file;
  EXPECT_EQ(chain.back().function, "_ModuleEntryPoint");
  for (const auto& frame : chain) EXPECT_GT(frame.line, 0u) << frame.function;
  const std::string text = pdb::describe(chain);
  EXPECT_EQ(text.rfind("HobLibConstructor (HobLib.cpp:" + std::to_string(chain[0].line) +
                           "), inlined in "
                           "ProcessLibraryConstructorList (AutoGen.cpp:",
                       0),
            0u)
      << text;
}

TEST(SourceLines, AddressOutsideEveryFunctionHasNoFrames) {
  // Address 0 is the image's header, and 0x7fffffff lies far beyond its code.
  EXPECT_TRUE(imageLines().at(0).empty());
  EXPECT_TRUE(imageLines().at(0x7fffffff).empty());
}

TEST(SourceLines, RefusesWhatIsNotAPdbWithOneLine) {
  // A missing file, a readable file of another format and a directory fail in different ways, yet
  // each must give one line that names the path.
  for (const char* path : {"/nonexistent/Orvalisk.pdb", ORVALISK_IMAGE_MAP_PATH, "/"}) {
    std::string error;
    EXPECT_FALSE(pdb::SourceLines::open(path, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
