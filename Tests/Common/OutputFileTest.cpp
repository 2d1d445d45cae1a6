// The output writer against every kind of thing a path can name, in a private folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "PrivateDir.h"
#include "files/OutputFile.h"

namespace {

namespace fs = std::filesystem;
using Output = testing_support::PrivateDir;

// Reads until end of file, which on a FIFO comes when the writer closes its end. A path that
// cannot be opened gives an empty string, so a missing file shows up as a mismatch in the caller's
// comparison.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The 07777 mask drops the file type bits and keeps the permissions with setuid, setgid and
// sticky. stat follows links, so a link would give its target's mode.
mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Turns both outcomes into a string, so one comparison catches a wrong message as well as a write
// that unexpectedly succeeded. An exception of another type passes through and fails the test.
std::string refusal(const std::string& path, const std::string& text = "new") {
  try {
    files::writeOutputFile(path, text);
  } catch (const files::OutputError& e) {
    return e.what();
  }
  return "(written)";
}

TEST_F(Output, ARegularFileIsReplacedWholeAndKeepsItsMode) {
  const std::string file = path("out.bin");
  files::writeOutputFile(file, "first");
  // umask can be read just by setting it, so the old value is put back at once. With a mask of 022
  // the new file must be 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(modeOf(file), 0666 & ~mask);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  files::writeOutputFile(file, "second");
  EXPECT_EQ(contents(file), "second");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(entries(), 1u) << "a temporary file was left behind";
}

TEST_F(Output, ALinkIsFollowedAndStaysALink) {
  const std::string target = path("target.bin"), link = path("link.bin"), chain = path("chain.bin");
  files::writeOutputFile(target, "old");
  fs::create_symlink("target.bin", link);  // relative, as users make them
  fs::create_symlink(link, chain);
  files::writeOutputFile(chain, "through two links");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_EQ(contents(target), "through two links");
  // A dangling link names the file to create.
  fs::create_symlink("later.bin", path("dangling.bin"));
  files::writeOutputFile(path("dangling.bin"), "made");
  EXPECT_EQ(contents(path("later.bin")), "made");
  EXPECT_TRUE(fs::is_symlink(path("dangling.bin")));
  // The link names itself, so resolving it can never end and the system's own error text is
  // expected.
  fs::create_symlink("loop.bin", path("loop.bin"));
  EXPECT_EQ(refusal(path("loop.bin")), path("loop.bin") + ": Too many levels of symbolic links");
}

TEST_F(Output, AFifoIsWrittenDirectly) {
  const std::string fifo = path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread,
  // started before the write. The join must come before got is read.
  std::thread reader([&] { got = contents(fifo); });
  files::writeOutputFile(fifo, "through the pipe");
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Output, ADeviceIsWrittenAndNeverReplaced) {
  if (!makeNull("null") || !makeFull("full")) GTEST_SKIP() << "needs root to make device nodes";
  files::writeOutputFile(path("null"), "discarded");
  EXPECT_TRUE(isCharDevice(path("null")));
  // The full device opens normally and fails on writing, so this covers an error that appears
  // after a successful open.
  EXPECT_EQ(refusal(path("full")), path("full") + ": No space left on device");
  EXPECT_TRUE(isCharDevice(path("full")));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(Output, WhatCannotTakeAFileIsRefusedInOneLine) {
  fs::create_directory(path("folder"));
  const struct {
    std::string path, message;
  } cases[] = {
      {path("folder"), path("folder") + ": a directory, not a file"},
      {path("missing/out.bin"), path("missing/out.bin") + ": No such file or directory"},
      {"", "an empty output path"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path), c.message) << c.path;
  // Just the folder made above: a refused path leaves no temporary file and does not create the
  // missing parent.
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
