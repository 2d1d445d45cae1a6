// The board-data generator: the bytes the PEIM will turn into HOBs are the scenario's own
// GUID HOB records, minus the omitted blocks, and a list the PEIM could not build is refused.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "BoardDataWriter.h"
#include "emu/PeImage.h"
#include "emu/Scenario.h"
#include "sim/HobBuilder.h"

namespace {

// The array's bytes as the compiler will see them, without the trailing pad byte.
std::vector<uint8_t> arrayBytes(const std::string& source) {
  std::smatch size;
  EXPECT_TRUE(std::regex_search(source, size, std::regex("#define BOARD_DATA_HOBS_SIZE (\\d+)")));
  std::string body = source.substr(source.find("mBoardDataHobs"));
  body = body.substr(body.find('{'), body.find("};") - body.find('{'));
  std::vector<uint8_t> bytes;
  std::regex byte("0x([0-9A-F]{2})");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), byte); it != std::sregex_iterator(); ++it) {
    bytes.push_back(static_cast<uint8_t>(std::stoul((*it)[1], nullptr, 16)));
  }
  bytes.pop_back();
  EXPECT_EQ(bytes.size(), std::stoul(size[1]));
  return bytes;
}

std::vector<uint8_t> record(const sim::Guid& guid, size_t dataSize, uint8_t first) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < dataSize; ++i) data.push_back(static_cast<uint8_t>(first + i));
  return sim::HobBuilder().guid(guid, data).bytes();
}

TEST(BoardData, TypicalListBecomesItsRecordsAndOmittingDropsExactlyThatBlock) {
  const std::vector<uint8_t> list = emu::typicalHobList();
  const std::vector<uint8_t> whole(list.begin(), list.end() - 8);  // without the end record
  EXPECT_EQ(arrayBytes(boarddata::hobSource("typical-load", list, {})), whole);

  std::vector<uint8_t> withoutSecond = record(sim::guids::dataBlock1Hob(), 256, 0x10);
  auto third = record(sim::guids::dataBlock3Hob(), 16, 0xC0);
  withoutSecond.insert(withoutSecond.end(), third.begin(), third.end());
  const std::string source = boarddata::hobSource("typical-load", list, {2});
  EXPECT_EQ(arrayBytes(source), withoutSecond);
  EXPECT_NE(source.find("#define BOARD_DATA_OMITTED \"2\""), std::string::npos);

  EXPECT_TRUE(arrayBytes(boarddata::hobSource("typical-load", list, {1, 2, 3})).empty());
}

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
  const Case cases[] = {
      {"another HOB type", sim::HobBuilder().raw(0x0003, 16).end().bytes(), "is of type 3"},
      {"a record past the list", firstBytes(sim::HobBuilder().raw(0x0004, 64).end().bytes(), 40), "HobLength of 64"},
      {"a record shorter than a GUID HOB", sim::HobBuilder().raw(0x0004, 16).end().bytes(), "HobLength of 16"},
      {"no end record", record(sim::guids::dataBlock1Hob(), 8, 0), "without an end-of-list record"},
  };
  for (const Case& c : cases) {
    try {
      boarddata::hobSource("bad", c.list, {});
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const emu::LoadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

}  // namespace
