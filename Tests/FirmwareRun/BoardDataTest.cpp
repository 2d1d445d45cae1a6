// The board-data generator: the bytes the PEIM will turn into HOBs are the scenario's own
// GUID HOB records, minus the omitted blocks, and a list the PEIM could not build is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "boarddata/BoardDataWriter.h"
#include "emu/image/PeImage.h"
#include "emu/scenario/Scenario.h"
#include "sim/smm/HobBuilder.h"
#include "uefi/KnownGuids.h"

namespace {

// Checks the C source text that boarddata::hobSource writes, and the reasons firmwareRefusal
// gives. arrayBytes reads the generated array back into bytes, and record builds the HOBs expected
// there, so lists are compared as bytes, not as formatted text. The HOB tests pass this zeroed
// CMOS because they look at the array alone; the mask test passes a scenario's own. A list that
// cannot be built throws emu::LoadError, while an unsuitable scenario yields a non-empty string.
const std::array<uint8_t, 128> kCmos{};

// The array's bytes as the compiler will see them, without the trailing pad byte.
std::vector<uint8_t> arrayBytes(const std::string& source) {
  const std::string sizeDefine = "#define BOARD_DATA_HOBS_SIZE ";
  const size_t sizeAt = source.find(sizeDefine);
  EXPECT_NE(sizeAt, std::string::npos);
  // stoul stops at the first character that is not a digit, so the rest of the source after the
  // number does no harm.
  const size_t size = std::stoul(source.substr(sizeAt + sizeDefine.size()));
  // The search for the brace starts at the array's name, which skips any brace earlier in the
  // source.
  const size_t open = source.find('{', source.find("mBoardDataHobs"));
  const std::string body = source.substr(open, source.find("};", open) - open);
  std::vector<uint8_t> bytes;
  for (size_t at = body.find("0x"); at != std::string::npos; at = body.find("0x", at + 2)) {
    // Relies on the generator writing two hex digits for a byte: exactly two are taken after each
    // "0x".
    bytes.push_back(static_cast<uint8_t>(std::stoul(body.substr(at + 2, 2), nullptr, 16)));
  }
  // The pad byte is there even when all blocks are omitted, so the vector is not empty here;
  // pop_back on an empty one would be undefined.
  bytes.pop_back();
  // BOARD_DATA_HOBS_SIZE must count the records without the pad.
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

// One GUID HOB without an end record, its data counting up from first. The cast wraps past 0xFF:
// 256 bytes from 0x10 run up to 0xFF and then from 0x00 to 0x0F.
std::vector<uint8_t> record(const uefi::Guid& guid, size_t dataSize, uint8_t first) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < dataSize; ++i) data.push_back(static_cast<uint8_t>(first + i));
  return sim::HobBuilder().guid(guid, data).bytes();
}

TEST(BoardData, TypicalListBecomesItsRecordsAndOmittingDropsExactlyThatBlock) {
  const std::vector<uint8_t> list = emu::typicalHobList();
  const std::vector<uint8_t> whole(list.begin(), list.end() - 8);  // without the end record
  EXPECT_EQ(arrayBytes(boarddata::hobSource("typical-load", list, {}, kCmos)), whole);

  // The expected list is put together from blocks 1 and 3, not cut from the typical one, so it
  // also pins their sizes and contents.
  std::vector<uint8_t> withoutSecond = record(uefi::guids::dataBlock1Hob(), 256, 0x10);
  auto third = record(uefi::guids::dataBlock3Hob(), 16, 0xC0);
  withoutSecond.insert(withoutSecond.end(), third.begin(), third.end());
  // Blocks are numbered from 1, so {2} drops the second.
  const std::string source = boarddata::hobSource("typical-load", list, {2}, kCmos);
  EXPECT_EQ(arrayBytes(source), withoutSecond);
  EXPECT_NE(source.find("#define BOARD_DATA_OMITTED \"2\""), std::string::npos);

  EXPECT_TRUE(arrayBytes(boarddata::hobSource("typical-load", list, {1, 2, 3}, kCmos)).empty());
}

// Works on its own copy. It is used to end a list in the middle of a record.
std::vector<uint8_t> firstBytes(std::vector<uint8_t> bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

TEST(BoardData, RefusesWhatThePeimCannotBuild) {
  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    const char* message;
  };
  // The lengths are chosen around the limits: a HobLength of 64 with 40 bytes left runs past the
  // list, and 16 is below the 24 bytes that a header and a GUID need. The last row uses record
  // because it adds no end record.
  const Case cases[] = {
      {"another HOB type", sim::HobBuilder().raw(0x0003, 16).end().bytes(), "is of type 3"},
      {"a record past the list", firstBytes(sim::HobBuilder().raw(0x0004, 64).end().bytes(), 40), "HobLength of 64"},
      {"a record shorter than a GUID HOB", sim::HobBuilder().raw(0x0004, 16).end().bytes(), "HobLength of 16"},
      {"no end record", record(uefi::guids::dataBlock1Hob(), 8, 0), "without an end-of-list record"},
  };
  for (const Case& c : cases) {
    try {
      boarddata::hobSource("bad", c.list, {}, kCmos);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const emu::LoadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

}  // namespace

namespace {

TEST(BoardData, CarriesThePrintLevelMaskBytesLeastSignificantFirst) {
  emu::Scenario scenario = emu::Scenario::typical();
  // Writes the mask into the scenario's CMOS bytes, which hobSource reads below; it has to come
  // first.
  emu::setPrintLevelMask(scenario.platform, 0x80000042);
  const std::string source = boarddata::hobSource("mask", scenario.smmCore.hobList, {}, scenario.platform.cmos);
  EXPECT_NE(source.find("#define BOARD_DATA_CMOS_OFFSET 0x7A"), std::string::npos) << source;
  EXPECT_NE(source.find("mBoardDataCmos[4] = { 0x42, 0x00, 0x00, 0x80 };"), std::string::npos) << source;
}

// Refusal can depend on the value as well as the key: "bsp" passes when true and not when false,
// and CMOS 0x7D passes as part of the mask while 0x10 does not. "smmCore" is refused even with an
// empty fault list.
TEST(BoardData, FirmwareRunRefusesKnobsQemusBoardCannotHave) {
  struct Case {
    const char* file;
    const char* refusal;  // "" for accepted
  };
  const Case cases[] = {
      {R"({"hobs": [], "printLevelMask": 66, "cmos": {"0x7D": 1}, "budget": 5, "expect": {}})", ""},
      {R"({"bsp": true, "description": "x"})", ""},
      {R"({"bsp": false})", "\"bsp\" sets what QEMU's board cannot have"},
      {R"({"smmCore": {"faults": []}})", "\"smmCore\" sets what QEMU's board cannot have"},
      {R"({"uarts": [{"stuck": true}]})", "\"uarts\""},
      {R"({"log": {"present": false}})", "\"log\""},
      {R"({"cmos": {"0x10": 1}})", "cmos.0x10 is a CMOS byte the firmware run does not set"},
  };
  for (const Case& c : cases) {
    // The text is parsed as plain JSON, not through Scenario::fromJson, which would refuse the
    // rows that have no "expect".
    const std::string why = boarddata::firmwareRefusal(nlohmann::json::parse(c.file));
    if (*c.refusal == '\0') {
      EXPECT_EQ(why, "") << c.file;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.file << ": " << why;
    }
  }
}

}  // namespace

namespace {

// A scenario's name comes from its file name: the generated header carries it as one string
// literal of printable characters, so the name can neither add code nor print a line of its own.
TEST(BoardData, ScenarioNameIsOneLiteralOfPrintableCharacters) {
  struct Case {
    const char* name;
    const char* define;
  };
  const Case cases[] = {
      {"typical", R"(#define BOARD_DATA_SCENARIO "typical")"},
      {"a\"); com1::Text(\"INJECTED\n", R"(#define BOARD_DATA_SCENARIO "a\"); com1::Text(\"INJECTED\\x0A")"},
      {"line\r\nDataBlockProbeSmm: done", R"(#define BOARD_DATA_SCENARIO "line\\x0D\\x0ADataBlockProbeSmm: done")"},
      {"back\\slash ?\?/ \x7F\xC3\xA9", R"(#define BOARD_DATA_SCENARIO "back\\slash \?\?/ \\x7F\\xC3\\xA9")"},
  };
  const emu::Scenario typical = emu::Scenario::typical();
  const std::string plain = boarddata::hobSource("typical", typical.smmCore.hobList, {}, kCmos);
  const auto plainLines = std::count(plain.begin(), plain.end(), '\n');
  for (const Case& c : cases) {
    const std::string source = boarddata::hobSource(c.name, typical.smmCore.hobList, {}, kCmos);
    EXPECT_NE(source.find(std::string(c.define) + "\n"), std::string::npos) << source;
    EXPECT_EQ(std::count(source.begin(), source.end(), '\n'), plainLines) << source;
    for (const unsigned char byte : source) {
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "byte " << int(byte) << " in\n" << source;
    }
  }
}

}  // namespace
