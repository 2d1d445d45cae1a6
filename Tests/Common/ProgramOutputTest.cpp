// Every program that writes a file or a report: a device or a link given as its output is
// kept, and a report that cannot be written fails the run in one line.
#include <gtest/gtest.h>

#include "PrivateDir.h"
#include "RunCommand.h"
#include "files/OutputFile.h"

namespace {

namespace fs = std::filesystem;
using Programs = testing_support::PrivateDir;
using testing_support::runCommand;

// Command prefixes built from string literals that the build supplies as macros. The std::string
// around the emulator's path is needed because two character pointers cannot be joined with +.
const std::string kFw = ORVALISK_FW, kEmu = std::string(ORVALISK_EMU) + " --image " + ORVALISK_IMAGE;

TEST_F(Programs, KeepADeviceGivenAsTheirOutput) {
  if (!makeNull("null")) GTEST_SKIP() << "needs root to make device nodes";
  const std::string null = path("null");
  const std::string commands[] = {
      kFw + " make-fv --size 0x10000 " + ORVALISK_FFS + " -o " + null,
      kFw + " make-ffs --guid 33333333-2222-3333-4444-000000000001 --type raw -o " + null,
      kEmu + " --vcd " + null,
      std::string(ORVALISK_BOARDDATA) + " protocols -o " + null,
  };
  // The commands share one node, so once a command has replaced it the device check also fails for
  // those after it. The first failure names the culprit.
  for (const std::string& command : commands) {
    const auto result = runCommand(command + " >/dev/null");
    EXPECT_EQ(result.status, 0) << command << "\n" << result.text;
    EXPECT_TRUE(isCharDevice(null)) << command << " replaced the device";
  }
  EXPECT_EQ(entries(), 1u) << "a temporary file was left behind";
}

TEST_F(Programs, WriteThroughALinkToItsTarget) {
  const std::string target = path("image.fv"), link = path("link.fv");
  fs::create_symlink(target, link);
  // The target does not exist yet, so this run has to create it through a dangling link. The
  // emulator run below then meets the same link with an existing file behind it.
  ASSERT_EQ(runCommand(kFw + " make-fv --size 0x10000 " + ORVALISK_FFS + " -o " + link).status, 0);
  EXPECT_TRUE(fs::is_symlink(link));
  ASSERT_TRUE(fs::is_regular_file(target));
  ASSERT_EQ(runCommand(kEmu + " --vcd " + link + " >/dev/null").status, 0);
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(Programs, FailWhenTheirReportCannotBeWritten) {
  if (!makeFull("full")) GTEST_SKIP() << "needs root to make device nodes";
  const std::string full = path("full"), image = path("module.fv");
  ASSERT_EQ(runCommand(kFw + " make-fv --size 0x10000 " + ORVALISK_FFS + " -o " + image).status, 0);
  const struct {
    std::string command, program;
  } cases[] = {
      {kFw + " list " + image, "orvalisk-fw"},
      {kFw + " list --json " + image, "orvalisk-fw"},
      {kEmu, "orvalisk-emu"},
      {kEmu + " --json", "orvalisk-emu"},
      {kEmu + " --all", "orvalisk-emu"},
      {kEmu + " --vcd " + full, "orvalisk-emu"},
      {kFw + " --help", "orvalisk-fw"},
      {kFw + " --version", "orvalisk-fw"},
      {kEmu + " --help", "orvalisk-emu"},
  };
  for (const auto& c : cases) {
    const auto result = runCommand("(" + c.command + " >" + full + ")");
    EXPECT_EQ(result.status, 2) << c.command << "\n" << result.text;
    EXPECT_EQ(result.text.rfind(c.program + ": error: ", 0), 0u) << c.command << "\n" << result.text;
    EXPECT_NE(result.text.find("No space left on device"), std::string::npos) << result.text;
    EXPECT_EQ(std::count(result.text.begin(), result.text.end(), '\n'), 1) << result.text;
    EXPECT_TRUE(isCharDevice(full));
  }
}

}  // namespace
