// The log reader: dumps of the area back to text, the dumps it refuses, and the command.
#include <gtest/gtest.h>

#include "RunCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memlog/MemoryLogReader.h"

namespace {

// A dump of `size` bytes from the area's start; whatever does not fit is cut off.
std::vector<uint8_t> dump(uint32_t presence, uint32_t index, const std::string& text, size_t size) {
  // The buffer is first made large enough for the header and the whole text, so the loops below
  // stay in bounds even when size is smaller. With size 7 and no text it holds 8 bytes until the
  // final resize cuts one off.
  std::vector<uint8_t> bytes(std::max(size, 8 + text.size()), 0);
  // Both words are stored little-endian: index 0x400100 becomes 00 01 40 00 at offsets 4 to 7.
  for (int i = 0; i < 4; ++i) {
    bytes[i] = uint8_t(presence >> (8 * i));
    bytes[4 + i] = uint8_t(index >> (8 * i));
  }
  // Only the text is scrambled. The filler after it stays zero, so it does not decode to NUL
  // characters unless the mask is zero.
  for (size_t i = 0; i < text.size(); ++i) bytes[8 + i] = uint8_t(text[i] ^ memlog::kScrambleMask);
  bytes.resize(size);
  return bytes;
}

// A dump that must decode. The name doubles as the test's name suffix, so it has to be unique and
// alphanumeric.
struct GoodDump {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string text;
  bool full;
  // Keeps a failure message to the case name; otherwise the test framework would print the
  // parameter's contents, which can run to a 4 MB dump.
  friend void PrintTo(const GoodDump& c, std::ostream* os) { *os << c.name; }
};

class ReaderAccepts : public ::testing::TestWithParam<GoodDump> {};

TEST_P(ReaderAccepts, TextUpToTheWriteIndex) {
  memlog::DecodeResult result = memlog::decodeMemoryLog(GetParam().bytes);
  // Has to be fatal, since the lines below dereference the decoded log.
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result.log->text, GetParam().text);
  EXPECT_EQ(result.log->full, GetParam().full);
}

// Fills the data area to its last byte: 4194288 bytes, which is the whole area of 4194296 less the
// 8-byte header.
const std::string kFullText(memlog::kDataAreaSize, 'z');

INSTANTIATE_TEST_SUITE_P(Cases, ReaderAccepts,
                         ::testing::Values(GoodDump{"WholeAreaStopsAtTheIndex",
                                                    dump(1, 5, "Hello, not this", memlog::kAreaSize), "Hello", false},
                                           GoodDump{"ShortDumpCoveringTheIndex",
                                                    dump(1, 6, std::string("a\0b\r\nc", 6), 14),
                                                    std::string("a\0b\r\nc", 6), false},
                                           GoodDump{"EmptyLogHeaderOnly", dump(1, 0, "", 8), "", false},
                                           GoodDump{"IndexPastTheEndReadsTheWholeDataArea",
                                                    dump(1, 0x400100, kFullText, memlog::kAreaSize), kFullText, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a report shows of a log: the whole of a short one; the start of a long, full or
// corrupt one, with a note that says what was left out and why.
TEST(ReaderExcerpt, CapsALongFullOrCorruptLogAndSaysSo) {
  // The field shown is the expected number of excerpt bytes: 5 of 5 for the short log, 4096 of
  // 5000 for the long one. An index equal to the data area's size means a full log, while a larger
  // one means a corrupt log, and each has its own note.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t shown;
    std::string note;
  } cases[] = {
      {"short", dump(1, 5, "Hello", 13), 5, ""},
      {"long", dump(1, 5000, std::string(5000, 'a'), 5008), 4096, "the first 4096 of 5000 bytes shown"},
      {"full", dump(1, memlog::kDataAreaSize, kFullText, memlog::kAreaSize), 4096,
       "log full: later messages were dropped; the first 4096 of 4194288 bytes shown"},
      {"index past the end", dump(1, 0xFFFFFFFF, "", memlog::kAreaSize), 4096,
       "past the data area's end (0x3FFFF0): not a log the module wrote; the first 4096 of 4194288 bytes shown"},
  };
  for (const auto& c : cases) {
    const memlog::DecodeResult result = memlog::decodeMemoryLog(c.bytes);
    ASSERT_TRUE(result) << c.name << ": " << result.error;
    const memlog::Excerpt shown = memlog::excerpt(*result.log);
    // Compared with the decoded text rather than a literal, as the corrupt case has only filler
    // bytes to show.
    EXPECT_EQ(shown.text, result.log->text.substr(0, c.shown)) << c.name;
    EXPECT_EQ(shown.note, c.note) << c.name;
  }
}

// A dump that must be refused, with the complete error text, so a change of wording in the decoder
// has to be repeated here.
struct BadDump {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string error;
  friend void PrintTo(const BadDump& c, std::ostream* os) { *os << c.name; }
};

class ReaderRefuses : public ::testing::TestWithParam<BadDump> {};

TEST_P(ReaderRefuses, WithAClearError) {
  memlog::DecodeResult result = memlog::decodeMemoryLog(GetParam().bytes);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRefuses,
    ::testing::Values(BadDump{"NoRoomForTheHeader", dump(1, 0, "", 7),
                              "dump too short: 7 bytes; the presence word and write index need 8"},
                      BadDump{"IndexBeyondTheDump", dump(1, 6, "abc", 11),
                              "dump too short: 11 bytes; write index 0x6 needs 14"},
                      BadDump{"NoPresenceWord", dump(0xFFFFFFFF, 0xFFFFFFFF, "", memlog::kAreaSize),
                              "no log area: the presence word is 0xFFFFFFFF"},
                      BadDump{"LongerThanTheArea", dump(1, 0, "", memlog::kAreaSize + 1),
                              "dump too long: 4194297 bytes; the log area is 4194296 (0x3FFFF8) bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

testing_support::CommandOutput run(const std::string& arguments) {
  // The arguments are joined to the command line unquoted, so one string can carry none, one or
  // several of them.
  return testing_support::runCommand(std::string(MEMLOG_CLI) + " " + arguments);
}

TEST(MemlogCommand, PrintsTheTextOrSaysWhatIsWrongWithTheFile) {
  auto dir = std::filesystem::temp_directory_path() / ("memlog-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto writeFile = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return (dir / name).string();
  };
  std::string good = writeFile("good.bin", dump(1, 4, "ok\r\n", 12));
  std::string shortDump = writeFile("short.bin", dump(1, 0, "", 3));

  EXPECT_EQ(run(good).status, 0);
  EXPECT_EQ(run(good).text, "ok\r\n");
  // A log with no text says so, on standard error: standard output stays the text.
  const std::string empty = writeFile("empty.bin", dump(1, 0, "", 12));
  const auto alone = [&](const std::string& redirect) {
    return testing_support::runCommand("(" + std::string(MEMLOG_CLI) + " " + empty + " " + redirect + ")");
  };
  EXPECT_EQ(alone("2>/dev/null").text, "");
  const testing_support::CommandOutput said = alone(">/dev/null");
  EXPECT_EQ(said.status, 0);
  EXPECT_EQ(said.text, "orvalisk-memlog: " + empty + ": the log is empty (write index 0x0)\n");
  testing_support::CommandOutput bad = run(shortDump);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.text, "orvalisk-memlog: error: " + shortDump +
                          ": dump too short: 3 bytes; the presence word and write index need 8\n");
  // An index past the data area: only the start of the bytes, and a line saying why.
  const std::string corrupt = writeFile("corrupt.bin", dump(1, 0xFFFFFFFF, "start", memlog::kAreaSize));
  const auto only = [&](const char* redirect) {
    return testing_support::runCommand("(" + std::string(MEMLOG_CLI) + " " + corrupt + " " + redirect + ")");
  };
  const testing_support::CommandOutput cut = only("2>/dev/null");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.text.size(), memlog::kExcerptBytes);
  EXPECT_EQ(cut.text.rfind("start", 0), 0u);
  EXPECT_EQ(only(">/dev/null").text,
            "orvalisk-memlog: error: " + corrupt +
                ": write index 0xFFFFFFFF past the data area's end (0x3FFFF0): not a log the module wrote; the first "
                "4096 of 4194288 bytes shown\n");
  // A file that cannot be read is an error of the arguments, as the help says: exit 2.
  testing_support::CommandOutput missing = run((dir / "missing.bin").string());
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.text.find("missing.bin: cannot open"), std::string::npos) << missing.text;
  testing_support::CommandOutput directory = run(dir.string());
  EXPECT_EQ(directory.status, 2);
  EXPECT_NE(directory.text.find(": a directory, not a dump"), std::string::npos) << directory.text;
  // Bad arguments: one line in the emulator's form, exit status 2.
  for (const char* arguments : {"", "a b", "--bogus x"}) {
    const testing_support::CommandOutput usage = run(arguments);
    EXPECT_EQ(usage.status, 2) << arguments;
    EXPECT_EQ(usage.text.rfind("orvalisk-memlog: error: ", 0), 0u) << arguments << ": " << usage.text;
    EXPECT_EQ(std::count(usage.text.begin(), usage.text.end(), '\n'), 1) << arguments << ": " << usage.text;
  }
  const testing_support::CommandOutput help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.text.find("Usage: orvalisk-memlog"), std::string::npos) << help.text;
  std::filesystem::remove_all(dir);
}

}  // namespace
