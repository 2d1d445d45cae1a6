// orvalisk-emu as a user runs it: verdicts and exit statuses, the suite of shipped
// scenarios, the access trace, the fault matrix, and bad arguments as one-line errors.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "RunCommand.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

int runEmulator(const std::string& arguments, std::string& output) {
  auto result = testing_support::runCommand(std::string(EMULATOR_EXE) + " --image " + ORVALISK_IMAGE + " " + arguments);
  output = std::move(result.text);
  return result.status;
}

class EmulatorCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  const std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("emu-cli-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

std::string lastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(EmulatorCommandLineTest, VerdictsAndExitStatuses) {
  std::string output;
  EXPECT_EQ(runEmulator("--all", output), 0) << output;
  EXPECT_NE(output.find("PASS stuck-uart"), std::string::npos) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  EXPECT_EQ(lastLine(output).find(" passed, 0 failed"), lastLine(output).find(' ')) << lastLine(output);

  write("bad.json", R"({"uarts": [{"stuck": "yes"}], "expect": {}})");
  EXPECT_EQ(runEmulator("--scenario " + (dir_ / "bad.json").string(), output), 2) << output;
  EXPECT_NE(output.find("bad.json: uarts[0].stuck: expected true or false"), std::string::npos) << output;

  EXPECT_EQ(runEmulator("--json", output), 0) << output;
  EXPECT_NE(output.find("\"outcome\": \"returned\""), std::string::npos) << output;

  // A file name that is not UTF-8 still gives a JSON report.
  const auto oddImage = dir_ / "image\xff.efi";
  std::filesystem::copy_file(ORVALISK_IMAGE, oddImage);
  EXPECT_EQ(runEmulator("--json --image '" + oddImage.string() + "'", output), 0) << output;
  EXPECT_NE(output.find("\"outcome\": \"returned\""), std::string::npos) << output;
}

// A bad file in the folder fails on its own line; the scenarios after it still run, and
// the run ends with the count.
TEST_F(EmulatorCommandLineTest, AllRunsEveryScenarioPastABadOne) {
  write("a-bad.json", R"({"expect": {}, "budget": 1, "budget": 2})");
  write("b-wrong.json", R"({"expect": {"status": "EFI_NOT_FOUND"}})");
  // The assertion for the missing HOB waits on a UART that never drains.
  write("c-silent-hang.json", R"({"uarts": [{"stuck": true}], "hobs": [], "budget": 20000, "expect": {}})");
  write("d-typical.json", R"({"expect": {"status": "EFI_SUCCESS"}})");
  std::string output;
  EXPECT_EQ(runEmulator("--all --scenarios " + dir_.string(), output), 1) << output;
  EXPECT_NE(output.find("FAIL a-bad"), std::string::npos) << output;
  EXPECT_NE(output.find("a-bad.json: budget: duplicate key"), std::string::npos) << output;
  EXPECT_NE(output.find("status EFI_SUCCESS, expected EFI_NOT_FOUND"), std::string::npos) << output;
  EXPECT_NE(output.find("FAIL c-silent-hang"), std::string::npos) << output;
  EXPECT_NE(output.find("outcome hang, expected returned"), std::string::npos) << output;
  EXPECT_NE(output.find("PASS d-typical"), std::string::npos) << output;
  EXPECT_EQ(lastLine(output), "1 passed, 3 failed") << output;

  EXPECT_EQ(runEmulator("--all --json --scenarios " + dir_.string(), output), 1) << output;
  const nlohmann::json verdicts = nlohmann::json::parse(output);
  ASSERT_EQ(verdicts.size(), 4u) << output;
  EXPECT_EQ(verdicts[0]["result"], "not run");
  EXPECT_EQ(verdicts[3]["pass"], true);
}

// Each verdict is written as its scenario ends: a run killed during a long hang has
// already printed the verdicts before it, in text and in JSON.
TEST_F(EmulatorCommandLineTest, AKilledSuiteKeepsTheVerdictsPrinted) {
  write("a-typical.json", R"({"expect": {"status": "EFI_SUCCESS"}})");
  write("b-long-hang.json", R"({"uarts": [{"stuck": true}], "hobs": [], "budget": 1000000000, "expect": {"outcome": "hang"}})");
  for (const char* format : {"PASS a-typical ", "\"scenario\": \"a-typical\""}) {
    const bool json = format[0] == '"';
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      std::vector<const char*> argv = {EMULATOR_EXE, "--image", ORVALISK_IMAGE, "--all", "--scenarios", dir_.c_str()};
      if (json) argv.push_back("--json");
      argv.push_back(nullptr);
      execv(EMULATOR_EXE, const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(out[1]);
    std::string seen;
    char chunk[4096];
    while (seen.find(format) == std::string::npos) {
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      seen.append(chunk, static_cast<size_t>(n));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(out[0]);
    EXPECT_NE(seen.find(format), std::string::npos) << seen;
    EXPECT_TRUE(WIFSIGNALED(status)) << "the first verdict came only when the whole suite had run:\n" << seen;
    EXPECT_EQ(seen.find("b-long-hang"), std::string::npos) << seen;
  }
}

// The trace lists every access the report counts, each with the device that took it.
TEST_F(EmulatorCommandLineTest, TraceListsEveryCountedAccess) {
  std::string plain, traced;
  ASSERT_EQ(runEmulator("--scenario " + std::string(SCENARIO_DIR) + "/missing-hob-1.json", plain), 0) << plain;
  ASSERT_EQ(runEmulator("--trace --scenario " + std::string(SCENARIO_DIR) + "/missing-hob-1.json", traced), 0) << traced;
  EXPECT_EQ(plain.find("access trace"), std::string::npos);
  EXPECT_EQ(traced.substr(0, traced.find("\naccess trace")), plain.substr(0, plain.find("\nverdict")));

  std::istringstream lines(traced.substr(traced.find("\naccess trace (") + 1));
  std::string line;
  std::getline(lines, line);
  const size_t announced = std::stoul(line.substr(line.find('(') + 1));
  std::map<std::string, uint64_t> perDevice;
  size_t listed = 0;
  std::string first;
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    if (first.empty()) first = line;
    ++listed;
    ++perDevice[line.substr(line.rfind(' ') + 1)];
  }
  EXPECT_EQ(listed, announced);
  EXPECT_EQ(first, "  W port 0xcf8/4 = 0x8000f910  pci-config") << "the serial enable reads 0:31.1's BAR first";
  std::string counted;
  for (const auto& [device, count] : perDevice) counted += (counted.empty() ? "" : ", ") + device + " " + std::to_string(count);
  EXPECT_NE(plain.find("accesses      " + counted + "\n"), std::string::npos) << counted << "\n" << plain;
  EXPECT_NE(perDevice["diagnostics"], 0u) << "the assertion's 0xD2 on 0xCB0";
}

// The fault matrix in both forms: the same rows, each with the status and stack it shows.
TEST_F(EmulatorCommandLineTest, FaultMatrixInTextAndJson) {
  std::string text, json;
  ASSERT_EQ(runEmulator("--fault-matrix", text), 0) << text;
  ASSERT_EQ(runEmulator("--fault-matrix --json", json), 0) << json;
  const nlohmann::json matrix = nlohmann::json::parse(json);
  const auto& rows = matrix["rows"];
  ASSERT_GT(rows.size(), 0u);
  EXPECT_EQ(text.rfind("Fault matrix of typical-load: " + std::to_string(rows.size()) + " rows.", 0), 0u) << text;
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), rows.size() + 3) << text;
  for (const auto& row : rows) {
    const unsigned call = row["call"].get<unsigned>();
    const std::string start = fmt::format("{:<28} {:>4}  {:<26} {:<26} {:<10} ", row["service"].get<std::string>(),
                                          call ? std::to_string(call) : "-", row["injected"].get<std::string>(),
                                          row["returned"].get<std::string>(), row["protocols"].get<std::string>());
    EXPECT_NE(text.find("\n" + start), std::string::npos) << start;
    EXPECT_GT(row["stackHighWater"].get<uint64_t>(), 0u);
  }
  std::string refused;
  EXPECT_EQ(runEmulator("--fault-matrix --all", refused), 2) << refused;
}

// Bad arguments are an error of one line, never a run with a made-up value or a crash.
TEST_F(EmulatorCommandLineTest, BadArgumentsAreAOneLineError) {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"--budget ' -5'", "--budget: \" -5\" is not a positive number"},
      {"--budget 0", "--budget: \"0\" is not a positive number"},
      {"--budget 010x", "--budget: \"010x\" is not a positive number"},
      {"--budget 4294967296", "--budget: 4294967296 is over the cap of 1000000000 instructions"},
      {"--image " + tmp, "error: cannot read image " + tmp + ": a directory, not a file"},
      {"--image /nonexistent/Orvalisk.efi", "error: cannot open image"},
      // Several loads share one engine: an image it refuses stops them before the first.
      {"--all --image /nonexistent/Orvalisk.efi", "error: cannot open image"},
      {"--all --map " + tmp, "error: cannot read map file " + tmp + ": a directory, not a file"},
      {"--fault-matrix --image /nonexistent/Orvalisk.efi", "error: cannot open image"},
      {"--map " + tmp, "error: cannot read map file " + tmp + ": a directory, not a file"},
      {"--scenario " + tmp, "error: cannot read scenario file " + tmp + ": a directory, not a file"},
      {"--all --scenario x.json", "error: --scenario excludes --all"},
      {"--frobnicate", "error: The following argument was not expected: --frobnicate"},
      {"--budget", "error: --budget: 1 required"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(runEmulator(c.arguments, output), 2) << c.arguments << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << ": " << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.arguments << ": " << output;
  }
}

// The scenario keys are documented by the table that parses them: what the help lists
// under "log." is exactly what an unknown key there is told to use instead.
TEST_F(EmulatorCommandLineTest, HelpScenarioListsTheKeysTheParserTakes) {
  std::string help, refused;
  ASSERT_EQ(runEmulator("--help-scenario", help), 0) << help;
  for (const char* key : {"hobs[].guid", "uarts[].divisor", "smmCore.faults[].status", "expect.accesses", "budget"}) {
    EXPECT_NE(help.find("  " + std::string(key) + " "), std::string::npos) << key << "\n" << help;
  }
  std::string documented;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  log.", 0) == 0) documented += (documented.empty() ? "" : ", ") + line.substr(6, line.find(' ', 2) - 6);
  }
  ASSERT_EQ(runEmulator("--scenario " + write("s.json", R"({"log": {"colour": 1}, "expect": {}})"), refused), 2);
  EXPECT_NE(refused.find("log.colour: unknown key (expected one of: " + documented + ")"), std::string::npos)
      << refused << "\n" << documented;
}

}  // namespace
