// orvalisk-emu as a user runs it: verdicts and exit statuses, the suite of shipped
// scenarios, the access trace, the fault matrix, and bad arguments as one-line errors.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "RunCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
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
      std::filesystem::temp_directory_path() /
      ("emu-cli-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

std::string lastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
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
  const nlohmann::json suite = nlohmann::json::parse(output);
  EXPECT_EQ(suite["kind"], "suite");
  EXPECT_EQ(suite["passed"], 1);
  EXPECT_EQ(suite["results"][0]["run"], nullptr) << "a-bad could not run";
  EXPECT_NE(suite["results"][0]["failures"][0].get<std::string>().find("budget: duplicate key"), std::string::npos);
}

// What a message quotes from its input (a key, a value, the file's name) is written
// printable, so a hostile file gives one line and sends the terminal no control sequence.
TEST_F(EmulatorCommandLineTest, MessagesQuoteTheirInputPrintable) {
  const std::string hostileKey = "{ \"ab\\rcd\\n\\u001b[2J\": 1 }";
  const std::string file = write("key.json", hostileKey);
  write("name\x1b[2J\n.json", R"({"budget": "\u001b[2J", "expect": {}})");
  const auto printable = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
  };
  std::string output;
  EXPECT_EQ(runEmulator("--scenario " + file, output), 2) << output;
  EXPECT_NE(output.find("key.json: ab\\rcd\\n\\x1b[2J: unknown key"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  EXPECT_EQ(runEmulator("--scenario '" + (dir_ / "name\x1b[2J\n.json").string() + "'", output), 2) << output;
  EXPECT_NE(output.find("name\\x1b[2J\\n.json: budget: \"\\x1b[2J\" is not a number"), std::string::npos) << output;
  EXPECT_TRUE(printable(output)) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;

  EXPECT_EQ(runEmulator("--all --scenarios " + dir_.string(), output), 1) << output;
  EXPECT_NE(output.find("FAIL key "), std::string::npos) << output;
  EXPECT_NE(output.find("FAIL name\\x1b[2J\\n "), std::string::npos) << output;
  EXPECT_NE(output.find("ab\\rcd\\n\\x1b[2J: unknown key"), std::string::npos) << output;
  EXPECT_TRUE(printable(output)) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3) << output;
}

// log.bar0 places the log device where earlier firmware left it: the module writes its log
// at the address it programs itself, so a device moved elsewhere keeps an empty area.
TEST_F(EmulatorCommandLineTest, TheLogDevicesBarIsAScenarioKey) {
  const auto logText = [&](const std::string& bar) {
    const std::string file = write("bar.json", R"({"log": {"pathPreset": true)" + bar + R"(}, "smmCore": {"faults":
        [{"service": "SmmInstallProtocolInterface", "call": 3, "status": "EFI_ACCESS_DENIED"}]}, "expect": {}})");
    std::string json;
    EXPECT_EQ(runEmulator("--json --scenario " + file, json), 0) << json;
    return nlohmann::json::parse(json)["memoryLog"]["text"].get<std::string>();
  };
  EXPECT_NE(logText("").find("ASSERT_EFI_ERROR (Status = Access Denied)"), std::string::npos);
  EXPECT_NE(logText(R"(, "bar0": "0x91000000")").find("Access Denied"), std::string::npos) << "the module's own BAR";
  EXPECT_EQ(logText(R"(, "bar0": "0xA0000000")"), "");
}

// The report names the image it ran by its PDB's name, and judges another image than the
// module only against a scenario it was given (the typical load's expectation is the module's).
TEST_F(EmulatorCommandLineTest, TheReportNamesItsImageAndJudgesItByItsOwnScenario) {
  std::string output;
  ASSERT_EQ(runEmulator("", output), 0) << output;
  EXPECT_EQ(output.rfind("Orvalisk load on the emulated board: typical-load", 0), 0u) << output;
  EXPECT_NE(output.find("\nverdict       PASS\n"), std::string::npos) << output;

  // The same code under another CodeView name, in a file still called Orvalisk.efi.
  std::ifstream in(ORVALISK_IMAGE, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t named = bytes.find(std::string("Orvalisk.pdb\0", 13));
  ASSERT_NE(named, std::string::npos);
  bytes.replace(named, 8, "Otherdrv");
  std::filesystem::create_directories(dir_ / "other");
  const std::string other = write("other/Orvalisk.efi", bytes);
  ASSERT_EQ(runEmulator("--image " + other, output), 0) << output;
  EXPECT_EQ(output.rfind("Otherdrv load on the emulated board: typical-load", 0), 0u) << output;
  EXPECT_NE(output.find("\nverdict       not judged: no scenario given for Otherdrv"), std::string::npos) << output;
  EXPECT_EQ(output.find("verdict       PASS"), std::string::npos) << output;
  ASSERT_EQ(runEmulator("--json --image " + other, output), 0) << output;
  EXPECT_TRUE(nlohmann::json::parse(output)["verdict"].is_null()) << output;
  // Given a scenario, it is judged by it.
  const std::string wrong = write("wrong.json", R"({"expect": {"status": "EFI_NOT_FOUND"}})");
  EXPECT_EQ(runEmulator("--image " + other + " --scenario " + wrong, output), 1) << output;
  EXPECT_NE(output.find("Otherdrv load on the emulated board: wrong"), std::string::npos) << output;
  EXPECT_NE(output.find("status EFI_SUCCESS, expected EFI_NOT_FOUND"), std::string::npos) << output;
}

// Each verdict is written as its scenario ends: a run killed during a long hang has
// already printed the verdicts before it, in text and in JSON.
TEST_F(EmulatorCommandLineTest, AKilledSuiteKeepsTheVerdictsPrinted) {
  write("a-typical.json", R"({"expect": {"status": "EFI_SUCCESS"}})");
  write("b-long-hang.json",
        R"({"uarts": [{"stuck": true}], "hobs": [], "budget": 1000000000, "expect": {"outcome": "hang"}})");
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

// The trace lists every access the report counts, each with the device that took it, and
// the service calls among them in the order they came, each with its caller.
TEST_F(EmulatorCommandLineTest, TraceListsEveryCountedAccess) {
  std::string plain, traced;
  ASSERT_EQ(runEmulator("--scenario " + std::string(SCENARIO_DIR) + "/missing-hob-1.json", plain), 0) << plain;
  ASSERT_EQ(runEmulator("--trace --scenario " + std::string(SCENARIO_DIR) + "/missing-hob-1.json", traced), 0)
      << traced;
  EXPECT_EQ(plain.find("access trace"), std::string::npos);
  EXPECT_EQ(traced.substr(0, traced.find("\naccess trace")), plain.substr(0, plain.find("\nverdict")));

  // "  <virtual time> us  <access>  <device>  <instruction, its symbol and source line>"
  const std::regex row(R"(^ +([0-9]+\.[0-9]{3}) us  (.+?) +(\S+) +(0x[0-9a-f]+ \((.+)\) at (.+))$)");
  std::istringstream lines(traced.substr(traced.find("\naccess trace (") + 1));
  std::string line;
  std::getline(lines, line);
  const size_t announced = std::stoul(line.substr(line.find('(') + 1));
  std::map<std::string, uint64_t> perDevice;
  size_t listed = 0, calls = 0;
  double lastUs = 0;
  const std::regex callRow(
      R"(^ +([0-9]+\.[0-9]{3}) us  CALL #([0-9]+) (\w+)\(.*\) -> \S+.*  from 0x[0-9a-f]+ \(.+\) at .+$)");
  std::smatch first;
  std::string firstLine;
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    std::smatch m;
    if (line.find(" us  CALL #") != std::string::npos) {
      ASSERT_TRUE(std::regex_match(line, m, callRow)) << line;
      EXPECT_EQ(std::stoul(m[2]), ++calls) << line;
      EXPECT_GE(std::stod(m[1]), lastUs) << line;
      lastUs = std::stod(m[1]);
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, m, row)) << line;
    const double us = std::stod(m[1]);
    EXPECT_GE(us, lastUs) << line;
    lastUs = us;
    if (firstLine.empty()) firstLine = line, std::regex_match(firstLine, first, row);
    ++listed;
    ++perDevice[m[3]];
  }
  EXPECT_EQ(listed, announced);
  EXPECT_GT(lastUs, 0.0);
  const size_t logged = std::stoul(plain.substr(plain.find("\ncalls         ") + 15));
  EXPECT_EQ(calls, logged) << "every call of the log, among the accesses";
  // The serial enable reads 0:31.1's BAR first, through the I/O library inlined into it.
  ASSERT_FALSE(firstLine.empty());
  EXPECT_EQ(first[2], "W port 0xcf8/4 = 0x8000f910");
  EXPECT_EQ(first[3], "pci-config");
  EXPECT_EQ(first[6].str().rfind("IoWrite32 (IoLibX64.cpp:", 0), 0u) << firstLine;
  EXPECT_NE(first[6].str().find(", inlined in ReadSidebandBar0 (PlatformHookLib.cpp:"), std::string::npos) << firstLine;
  EXPECT_NE(first[6].str().find(", inlined in _ModuleEntryPoint ("), std::string::npos) << firstLine;
  std::string counted;
  for (const auto& [device, count] : perDevice)
    counted += (counted.empty() ? "" : ", ") + device + " " + std::to_string(count);
  EXPECT_NE(plain.find("accesses      " + counted + "\n"), std::string::npos) << counted << "\n" << plain;
  EXPECT_NE(perDevice["diagnostics"], 0u) << "the assertion's 0xD2 on 0xCB0";
}

// The fault matrix in both forms: the same rows with the same verdicts, every text line
// within 100 columns; a row that breaks a load invariant fails the command.
TEST_F(EmulatorCommandLineTest, FaultMatrixJudgesEveryRowInTextAndJson) {
  std::string text, json;
  ASSERT_EQ(runEmulator("--fault-matrix", text), 0) << text;
  ASSERT_EQ(runEmulator("--fault-matrix --json", json), 0) << json;
  const nlohmann::json matrix = nlohmann::json::parse(json);
  const auto& rows = matrix["rows"];
  ASSERT_GT(rows.size(), 0u);
  EXPECT_EQ(matrix["kind"], "fault-matrix");
  EXPECT_EQ(matrix["pass"], true);
  EXPECT_EQ(text.rfind("Fault matrix of typical-load, depth 1: the clean run and " + std::to_string(rows.size()) +
                           " faulted run(s)\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(fmt::format("\n{} rows: {} pass, 0 fail\n", rows.size() + 1, rows.size() + 1)),
            std::string::npos);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string head = fmt::format("\n{:>4} PASS  ", i + 1);
    if (rows[i]["faults"].empty()) {
      EXPECT_EQ(rows[i]["kind"], "null-boot-services");
      head += "no fault; the system table's BootServices is null\n";
    } else {
      const auto& fault = rows[i]["faults"][0];
      EXPECT_EQ(rows[i]["kind"], fault["staleOut"].get<bool>() ? "stale-out" : "status");
      head += fmt::format("{} #{} = {}{}\n", fault["service"].get<std::string>(), fault["call"].get<unsigned>(),
                          fault["status"]["name"].get<std::string>(),
                          fault["staleOut"].get<bool>() ? " +stale pointer" : "");
    }
    EXPECT_NE(text.find(head), std::string::npos) << head;
    EXPECT_GT(rows[i]["run"]["stackHighWater"].get<uint64_t>(), 0u);
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 100u) << line;

  // A clean run that hangs breaks the first invariant: it must return.
  const std::string hang = write("hang.json", R"({"budget": 2000, "expect": {"outcome": "hang"}})");
  ASSERT_EQ(runEmulator("--fault-matrix --scenario " + hang, text), 1) << text;
  EXPECT_NE(text.find("   0 FAIL  no fault (clean run)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("broken  \"did not return: hang: "), std::string::npos) << text;
  EXPECT_NE(text.find(" fail\n"), std::string::npos);

  std::string refused;
  EXPECT_EQ(runEmulator("--fault-matrix --all", refused), 2) << refused;
  EXPECT_EQ(runEmulator("--depth 2", refused), 2) << refused;
  EXPECT_NE(refused.find("--depth goes with --fault-matrix"), std::string::npos) << refused;
  EXPECT_EQ(runEmulator("--fault-matrix --depth 3", refused), 2) << refused;
}

// --dump-log writes the log window as the board holds it: orvalisk-memlog reads back the
// text the report decoded; a file that cannot be written is refused and nothing is left.
TEST_F(EmulatorCommandLineTest, DumpLogIsWhatTheLogReaderReads) {
  const std::string dump = (dir_ / "log.bin").string();
  std::string json;
  ASSERT_EQ(runEmulator("--json --dump-log " + dump + " --scenario " + SCENARIO_DIR + "/install-failure.json", json), 0)
      << json;
  const std::string decoded = nlohmann::json::parse(json)["memoryLog"]["text"];
  ASSERT_NE(decoded.find("ASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n"), std::string::npos) << decoded;
  EXPECT_EQ(std::filesystem::file_size(dump), 0x3FFFF8u) << "the whole area: presence word, write index, data";
  const auto read = testing_support::runCommand(std::string(MEMLOG_EXE) + " " + dump);
  EXPECT_EQ(read.status, 0) << read.text;
  EXPECT_EQ(read.text, decoded);

  std::string refused;
  EXPECT_EQ(runEmulator("--dump-log " + dir_.string(), refused), 2) << refused;
  EXPECT_NE(refused.find("--dump-log " + dir_.string() + ": a directory, not a file"), std::string::npos) << refused;
  EXPECT_EQ(runEmulator("--dump-log " + (dir_ / "no" / "log.bin").string(), refused), 2) << refused;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

// The solver and the disassembler of --prove are bound on their first call: a run without
// --prove never loads them, and one that needs them and cannot load them says so in a line.
TEST_F(EmulatorCommandLineTest, OnlyTheProofLoadsTheSolverLibraries) {
  // The disassembler only: the sanitizers' symbolizer links the solver itself.
  write("libcapstone.so.4", "not a shared library");
  const std::string unloadable = "LD_LIBRARY_PATH=" + dir_.string() + " ";
  auto run = [&](const std::string& arguments, std::string& output) {
    auto result =
        testing_support::runCommand(unloadable + EMULATOR_EXE + " --image " + ORVALISK_IMAGE + " " + arguments);
    output = std::move(result.text);
    return result.status;
  };
  std::string output;
  EXPECT_EQ(run("", output), 0) << output;
  EXPECT_NE(output.find("verdict       PASS"), std::string::npos) << output;
  EXPECT_EQ(run("--prove", output), 2) << output;
  EXPECT_TRUE(std::regex_search(
      output, std::regex("^orvalisk-emu: error: cannot load libcapstone\\.so\\.4: .*" + dir_.string() + ".*\\n$")))
      << output;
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
      {"--pdb /nonexistent/Orvalisk.pdb", "error: --pdb: /nonexistent/Orvalisk.pdb: no such file"},
      // Several loads share one engine: an image it refuses stops them before the first.
      {"--all --image /nonexistent/Orvalisk.efi", "error: cannot open image"},
      {"--all --map " + tmp, "error: cannot read map file " + tmp + ": a directory, not a file"},
      {"--fault-matrix --image /nonexistent/Orvalisk.efi", "error: cannot open image"},
      {"--map " + tmp, "error: cannot read map file " + tmp + ": a directory, not a file"},
      {"--scenario " + tmp, "error: cannot read scenario file " + tmp + ": a directory, not a file"},
      {"--all --scenario x.json", "error: --scenario excludes --all"},
      {"--frobnicate", "error: The following argument was not expected: --frobnicate"},
      {"--budget", "error: --budget: 1 required"},
      {"--prove --records 0", "error: --records: \"0\" is neither 1 to 16 nor any"},
      {"--prove --records 17", "error: --records: \"17\" is neither 1 to 16 nor any"},
      {"--prove --records all", "error: --records: \"all\" is neither 1 to 16 nor any"},
      {"--records any", "error: --records, --services, --symbolic, --lsr-polls and --counterexample go with --prove"},
      {"--symbolic cmos", "error: --records, --services, --symbolic, --lsr-polls and --counterexample go with --prove"},
      {"--prove --symbolic cmos,uart", "error: --symbolic: \"uart\" is not one of cmos, bar0, log-index, lsr"},
      {"--prove --symbolic cmos --lsr-polls 3", "error: --lsr-polls goes with --symbolic lsr"},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(runEmulator(c.arguments, output), 2) << c.arguments << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << ": " << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.arguments << ": " << output;
  }
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every output option goes through one check before anything runs: an output that is an
// input of the same run (by any path), another output, or empty is refused in one line,
// and the inputs are left as they were.
TEST_F(EmulatorCommandLineTest, AnOutputThatWouldReplaceAnInputIsRefusedBeforeTheRun) {
  const auto image = dir_ / "Orvalisk.efi", pdb = dir_ / "Orvalisk.pdb";
  std::filesystem::copy_file(ORVALISK_IMAGE, image);
  std::filesystem::copy_file(std::filesystem::path(ORVALISK_IMAGE).replace_extension(".pdb"), pdb);
  std::filesystem::create_directories(dir_ / "set");
  const std::string scenario = write("set/a.json", R"({"description": "typical"})");
  std::filesystem::create_symlink(image, dir_ / "link");
  const std::string img = " --image " + image.string() + " ";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {img + "--coverage " + image.string(), "--coverage " + image.string() + ": is --image " + image.string()},
      {img + "--vcd " + pdb.string(), "--vcd " + pdb.string() + ": is --pdb " + pdb.string()},
      {img + "--vcd " + (dir_ / "link").string(), ": is --image " + image.string()},
      {img + "--coverage " + (dir_ / "set/../Orvalisk.efi").string(), ": is --image "},
      {img + "--scenario " + scenario + " --dump-log " + scenario, "--dump-log " + scenario + ": is --scenario"},
      {img + "--all --scenarios " + (dir_ / "set").string() + " --junit " + scenario, ": is --scenarios " + scenario},
      {img + "--vcd " + (dir_ / "out").string() + " --dump-log " + (dir_ / "out").string(),
       "--dump-log " + (dir_ / "out").string() + ": is also --vcd's output"},
      {img + "--all --junit ''", "--junit: an empty path names no file to write"},
      {img + "--vcd ''", "--vcd: an empty path names no file to write"},
      {img + "--coverage ''", "--coverage: an empty path names no file to write"},
  };
  const std::string imageBytes = contents(image), pdbBytes = contents(pdb), scenarioBytes = contents(scenario);
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(runEmulator(c.arguments, output), 2) << c.arguments << ": " << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << ": " << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << c.arguments << ": " << output;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out")) << c.arguments;
  }
  EXPECT_EQ(contents(image), imageBytes);
  EXPECT_EQ(contents(pdb), pdbBytes);
  EXPECT_EQ(contents(scenario), scenarioBytes);
}

// The scenario keys are documented by the table that parses them: what the help lists
// under "log." is exactly what an unknown key there is told to use instead.
TEST_F(EmulatorCommandLineTest, HelpScenarioListsTheKeysTheParserTakes) {
  std::string help, refused;
  ASSERT_EQ(runEmulator("--help-scenario", help), 0) << help;
  for (const char* key : {"hobs[].guid", "uarts[].divisor", "smmCore.faults[].status", "expect.accesses", "budget"}) {
    EXPECT_NE(help.find("  " + std::string(key) + " "), std::string::npos) << key << "\n" << help;
  }
  // What the HOB builder does with a GUID HOB's data, which the driver then sees as its size.
  EXPECT_NE(help.find("rounded up to a multiple of 8 bytes"), std::string::npos) << help;
  std::string documented;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  log.", 0) == 0)
      documented += (documented.empty() ? "" : ", ") + line.substr(6, line.find(' ', 2) - 6);
  }
  ASSERT_EQ(runEmulator("--scenario " + write("s.json", R"({"log": {"colour": 1}, "expect": {}})"), refused), 2);
  EXPECT_NE(refused.find("log.colour: unknown key (expected one of: " + documented + ")"), std::string::npos)
      << refused << "\n"
      << documented;
}

}  // namespace
