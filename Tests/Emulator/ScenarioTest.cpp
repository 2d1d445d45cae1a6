// Scenario files: what they set, and how a bad one is refused (file, field, reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "emu/base/EfiStatus.h"
#include "emu/image/PeImage.h"
#include "emu/scenario/Scenario.h"

namespace {

TEST(EmulatorScenarioTest, ReadsEveryGroupOfSettings) {
  const emu::Scenario s = emu::Scenario::fromJson(R"({
    "description": "d",
    "hobs": [{"type": 7, "length": 0}, {"guid": "dataBlock2Hob", "data": "b0b1"},
             {"guid": "dataBlock1Hob", "length": 40, "data": {"fill": 90, "length": 16}}],
    "printLevelMask": "0x80000042", "cmos": {"0x7D": 1},
    "bsp": false,
    "chipset": {"sidebandBar": "0xFC000000", "platformMode": 4},
    "superIo": {"ldn3Activate": 1},
    "uarts": [{}, {"stuck": true, "divisor": 12}],
    "log": {"pathPreset": true, "writeIndex": 16},
    "smmCore": {"smmAccess2Present": false, "faults": [{"service": "SmmAllocatePool", "call": 2, "status": "EFI_OUT_OF_RESOURCES"}]},
    "budget": 1000,
    "expect": {"outcome": "hang", "status": 14, "handles": [["dataBlock1Protocol"]]}
  })",
                                                  "x.json");
  EXPECT_EQ(s.name, "x");
  // A zero-length record first, then a 32-byte GUID HOB and the 40-byte short one.
  ASSERT_GE(s.smmCore.hobList.size(), 8u + 32 + 40 + 8);
  EXPECT_EQ(s.smmCore.hobList[0], 7);
  EXPECT_EQ(s.smmCore.hobList[2] | s.smmCore.hobList[3] << 8, 0);
  EXPECT_EQ(s.platform.cmos[0x7A], 0x42);
  EXPECT_EQ(s.platform.cmos[0x7D], 0x01);
  EXPECT_FALSE(s.platform.bsp);
  EXPECT_EQ(s.platform.chipset.sidebandBar, 0xFC000000u);
  EXPECT_EQ(s.platform.chipset.platformMode, 4);
  EXPECT_EQ(s.platform.superIo.ldn3Activate, 1);
  EXPECT_FALSE(s.platform.uarts[0].stuck);
  EXPECT_TRUE(s.platform.uarts[1].stuck);
  EXPECT_EQ(s.platform.uarts[1].divisor, 12);
  EXPECT_TRUE(s.platform.log.pathPreset);
  EXPECT_FALSE(s.smmCore.smmAccess2Present);
  ASSERT_EQ(s.smmCore.faults.size(), 1u);
  EXPECT_EQ(s.smmCore.faults[0].service, sim::Service::SmmAllocatePool);
  EXPECT_EQ(s.smmCore.faults[0].call, 2u);
  EXPECT_EQ(s.smmCore.faults[0].status, 0x8000000000000009ull);
  EXPECT_EQ(s.instructionBudget, 1000u);
  EXPECT_EQ(s.expect.outcome, "hang");
  EXPECT_EQ(s.expect.status, 14u);
  ASSERT_TRUE(s.expect.handles.has_value());
  EXPECT_EQ((*s.expect.handles)[0][0], "gDataBlock1ProtocolGuid");
}

// The JSON parser stops at a NUL byte: what follows one must not be dropped unread.
TEST(EmulatorScenarioTest, RefusesANulByteWhereverItIs) {
  using namespace std::string_literals;
  for (const std::string& text : {"{\"expect\": {}}\0garbage"s, "{\"expect\": {}}\0"s, "{\"expect\": {\0}}"s}) {
    try {
      emu::Scenario::fromJson(text, "dir/f.json");
      ADD_FAILURE() << "accepted a NUL byte at " << text.find('\0');
    } catch (const emu::LoadError& error) {
      EXPECT_NE(
          std::string(error.what()).find("f.json: top level: a NUL byte at offset " + std::to_string(text.find('\0'))),
          std::string::npos)
          << error.what();
    }
  }
}

TEST(EmulatorScenarioTest, RefusesABadFileNamingTheField) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {"{", "f.json: truncated: the file ends inside the top-level object"},
      {R"({"expect": {"status": "EFI_SUC)", "f.json: truncated: the file ends inside expect.status"},
      {"", "f.json: truncated: the file ends before its first value"},
      {R"({"expect": {}}})", "f.json: top level: not valid JSON"},
      {R"({"expect": {}, "colour": 1})", "f.json: colour: unknown key"},
      {R"({})", "f.json: expect: missing"},
      {R"({"expect": {}, "bsp": 1})", "f.json: bsp: expected true or false"},
      {R"({"expect": {}, "uarts": [{}, {}, {}]})", "f.json: uarts: expected a list of at most two"},
      {R"({"expect": {}, "uarts": [{"divisor": 70000}]})",
       "f.json: uarts[0].divisor: 0x11170 is out of range (at most 0xFFFF)"},
      {R"({"expect": {}, "log": {"writeIndex": "lots"}})", "f.json: log.writeIndex: \"lots\" is not a number"},
      {R"({"expect": {}, "cmos": {"0x80": 1}})", "f.json: cmos.0x80: 0x80 is out of range (at most 0x7F)"},
      {R"({"expect": {}, "hobs": [{"guid": "dataBlock9Hob"}]})", "f.json: hobs[0].guid: \"dataBlock9Hob\" is neither"},
      {R"({"expect": {}, "hobs": [{"guid": "dataBlock1Hob", "data": "abc"}]})",
       "f.json: hobs[0].data: odd number of hex digits"},
      {R"({"expect": {}, "hobs": [{"type": 4}]})", "f.json: hobs[0].length: missing"},
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "Reboot", "status": 1}]}})",
       "f.json: smmCore.faults[0].service: \"Reboot\" is not a service"},
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "SmmFreePool", "status": "EFI_OOPS"}]}})",
       "f.json: smmCore.faults[0].status: \"EFI_OOPS\" is neither a status name"},
      {R"({"expect": {"outcome": "exploded"}})", "f.json: expect.outcome: \"exploded\" is not an outcome"},
      {R"({"expect": {"uartContains": [1]}})", "f.json: expect.uartContains[0]: expected a string"},
      {R"({"expect": {}, "budget": 0})", "f.json: budget: must be at least 1"},
      {R"({"expect": {}, "budget": " -5"})", "f.json: budget: \" -5\" is not a number"},
      {R"({"expect": {"status": " -1"}})", "f.json: expect.status: \" -1\" is neither a status name"},
      {R"({"expect": {}, "cmos": {" -1": 0}})", "f.json: cmos. -1: \" -1\" is not a number"},
      {R"({"expect": {}, "cmos": {"0x7A": 1, "0x7a": 2}})",
       "f.json: cmos.0x7a: the same CMOS byte as \"0x7A\" (given twice)"},
      {R"({"expect": {}, "cmos": {"122": 1, "0x7A": 2}})", "f.json: cmos.122: the same CMOS byte as \"0x7A\""},
      {R"({"expect": {"accesses": {"uart": 0}}})", "f.json: expect.accesses.uart: not a device"},
      {R"({"expect": {"calls": [{"size": 8}]}})", "f.json: expect.calls[0]: expected {\"service\": name, ...}"},
      {R"({"expect": {"noCalls": [{"service": "Reboot"}]}})", "f.json: expect.noCalls[0].service: \"Reboot\" is not"},
      {R"({"expect": {"calls": [{"service": "SmmFreePool", "colour": 1}]}})",
       "f.json: expect.calls[0].colour: unknown key"},
      // A key given twice (the later would silently win), at any depth.
      {R"({"expect": {}, "bsp": true, "bsp": false})", "f.json: bsp: duplicate key"},
      {R"({"expect": {}, "uarts": [{}, {"stuck": true, "stuck": false}]})", "f.json: uarts[1].stuck: duplicate key"},
      {R"({"expect": {"status": 0}, "expect": {}})", "f.json: expect: duplicate key"},
      // Numbers out of range for their field, negative or fractional, however written.
      {R"({"expect": {}, "budget": 1e999})", "f.json: budget: 1e999 is out of range for any number"},
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "SmmFreePool", "status": -1e999}]}})",
       "f.json: smmCore.faults[0].status: -1e999 is out of range"},
      {R"({"expect": {}, "budget": 18446744073709551616})", "f.json: budget: 1.8446744073709552e+19 is out of range"},
      {R"({"expect": {}, "budget": 1e10})", "f.json: budget: 10000000000 is out of range (at most 1000000000)"},
      {R"({"expect": {}, "log": {"writeIndex": -1}})", "f.json: log.writeIndex: must not be negative"},
      {R"({"expect": {}, "log": {"writeIndex": -0.5}})", "f.json: log.writeIndex: must not be negative"},
      {R"({"expect": {}, "uarts": [{"divisor": 1.5}]})", "f.json: uarts[0].divisor: 1.5 is not a whole number"},
      {R"({"expect": {}, "printLevelMask": "0x100000000"})",
       "f.json: printLevelMask: 0x100000000 is out of range (at most 0xFFFFFFFF)"},
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "SmmFreePool", "status": 1, "call": 0}]}})",
       "f.json: smmCore.faults[0].call: must be at least 1"},
      {R"({"expect": {}, "hobs": [{"type": 1, "length": 8, "data": "00"}]})",
       "f.json: hobs[0].data: a raw HOB takes body"},
      // Two faults on one call, however the call is written; more faults than any load needs.
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "SmmFreePool", "status": 1},
          {"service": "LocateProtocol", "status": 1}, {"service": "SmmFreePool", "call": "0x1", "status": 2}]}})",
       "f.json: smmCore.faults[2]: duplicate fault: SmmFreePool call 1 is already failed by smmCore.faults[0]"},
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "SmmFreePool", "status": 1, "mayNotFire": 1}]}})",
       "f.json: smmCore.faults[0].mayNotFire: expected true or false"},
      // A stale pointer needs a pointer to leave, and a failure to leave it by.
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "SmmFreePool", "status": 2, "staleOut": true}]}})",
       "f.json: smmCore.faults[0].staleOut: SmmFreePool hands back no pointer"},
      {R"({"expect": {}, "smmCore": {"faults": [{"service": "LocateProtocol", "status": 5, "staleOut": true}]}})",
       "f.json: smmCore.faults[0].staleOut: goes with an error status"},
      // Control bytes in an echoed value or key are written as escapes: the refusal stays one line.
      {R"({"expect": {"status": "BAD\r\nLINE"}})", "f.json: expect.status: \"BAD\\r\\nLINE\" is neither"},
      {R"({"expect": {}, "cmos": {"\u001b1": 0}})", "f.json: cmos.\\x1b1: \"\\x1b1\" is not a number"},
      // ... wherever the refusal quotes the file: an unknown key, a key the text ends in, a
      // key the parser itself refuses (its message quotes what it last read).
      {R"({ "ab\rcd\n\u001b[2J": 1 })", "f.json: ab\\rcd\\n\\x1b[2J: unknown key"},
      {R"({ "ab\rcd\n\u001b[2J")", "f.json: truncated: the file ends inside ab\\rcd\\n\\x1b[2J"},
      {"{\"a\x1b[2J\n\": 1}", "f.json: top level: not valid JSON:"},
      {R"({"hobs": [{"guid": "\u001b[2J"}], "expect": {}})", "f.json: hobs[0].guid: \"\\x1b[2J\" is neither"},
  };
  for (const auto& c : cases) {
    try {
      emu::Scenario::fromJson(c.json, "dir/f.json");
      ADD_FAILURE() << c.json << ": accepted";
    } catch (const emu::LoadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.json << "\n  -> " << error.what();
      const std::string what = error.what();
      EXPECT_TRUE(std::all_of(what.begin(), what.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
          << c.json << "\n  -> " << what;
    }
  }
  // The fault list is capped: 64 distinct faults are taken, a 65th is refused.
  std::string faults;
  for (int call = 1; call <= 65; ++call) {
    faults += (call > 1 ? "," : "") + std::string(R"({"service": "SmmFreePool", "status": 1, "call": )") +
              std::to_string(call) + "}";
  }
  const std::string many = R"({"expect": {}, "smmCore": {"faults": [)" + faults + "]}}";
  EXPECT_EQ(emu::Scenario::fromJson(
                R"({"expect": {}, "smmCore": {"faults": [)" + faults.substr(0, faults.rfind(",{")) + "]}}", "f.json")
                .smmCore.faults.size(),
            64u);
  try {
    emu::Scenario::fromJson(many, "f.json");
    ADD_FAILURE() << "65 faults accepted";
  } catch (const emu::LoadError& error) {
    EXPECT_STREQ(error.what(), "f.json: smmCore.faults: expected a list of at most 64 {service, call, status}");
  }
}

// A whole number written with an exponent is still that number; octal is not a thing.
TEST(EmulatorScenarioTest, ReadsNumbersAsWritten) {
  // "expect" is given though empty, because a scenario without it is refused.
  const emu::Scenario s = emu::Scenario::fromJson(
      R"({"budget": 1e3, "cmos": {"010": 7, "0x11": 8}, "uarts": [{"divisor": "0x0C"}], "expect": {}})", "f.json");
  EXPECT_EQ(s.instructionBudget, 1000u);
  // The key "010" is read as decimal ten. Read as octal it would have set byte 8.
  EXPECT_EQ(s.platform.cmos[10], 7);
  // With the 0x prefix a key is hexadecimal, so this is byte 17.
  EXPECT_EQ(s.platform.cmos[0x11], 8);
  EXPECT_EQ(s.platform.uarts[0].divisor, 12);
}

// A path that is no regular file is refused before it is read, naming the path.
TEST(EmulatorScenarioTest, RefusesAPathThatIsNoFile) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  for (const auto& [path, message] :
       {std::pair{dir, "cannot read scenario file " + dir + ": a directory, not a file"},
        std::pair{std::string("/dev/null"), std::string("/dev/null: not a regular file")},
        std::pair{dir + "/no-such.json", "cannot open scenario file " + dir + "/no-such.json"}}) {
    try {
      emu::Scenario::fromFile(path);
      ADD_FAILURE() << path << ": accepted";
    } catch (const emu::LoadError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << path << ": " << error.what();
    }
  }
}

// Names and numbers share one parser, which returns an empty optional for text that is neither. In
// the other direction a value without a name is written as hexadecimal, so statusName has an
// answer for it too.
TEST(EmulatorScenarioTest, StatusNamesBothWays) {
  EXPECT_EQ(emu::statusFromName("EFI_NOT_FOUND"), 0x800000000000000Eull);
  // The EFI_ prefix is optional.
  EXPECT_EQ(emu::statusFromName("NOT_FOUND"), 0x800000000000000Eull);
  // A hexadecimal number passes through unchanged, so a status can be given without knowing its
  // name.
  EXPECT_EQ(emu::statusFromName("0x8000000000000019"), 0x8000000000000019ull);
  EXPECT_EQ(emu::statusFromName("EFI_NOPE"), std::nullopt);
  // A prefix with no digits after it is not zero.
  EXPECT_EQ(emu::statusFromName("0x"), std::nullopt);
  // Digits must follow the prefix directly; a second prefix is not skipped.
  EXPECT_EQ(emu::statusFromName("0x0x5"), std::nullopt);
  // This is 2 to the power 64, one more than fits. It must be refused, not wrapped to 0 or cut to
  // the largest value.
  EXPECT_EQ(emu::statusFromName("0x10000000000000000"), std::nullopt) << "past 64 bits";
  // A sign is refused, though the C library's number parsers would accept one.
  EXPECT_EQ(emu::statusFromName("+5"), std::nullopt);
  EXPECT_EQ(emu::statusName(0x8000000000000019ull), "EFI_INCOMPATIBLE_VERSION");
  // The error bit is set but code 0xFF has no name here, so the full value comes back in
  // upper-case digits.
  EXPECT_EQ(emu::statusName(0x80000000000000FFull), "0x80000000000000FF");
}

}  // namespace
