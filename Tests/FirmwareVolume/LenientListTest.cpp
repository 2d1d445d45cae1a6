// Listing a damaged image: everything that can be read is listed, each malformed structure
// marked where it lies with its reason, the command exits 1; an insert still refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Fixtures.h"
#include "HostileImages.h"
#include "RunCommand.h"
#include "files/OutputFile.h"
#include "fw/Listing.h"
#include "fw/Parser.h"

namespace {

using fw::Bytes;
namespace fs = std::filesystem;

const fw::File& fileNamed(const fw::Volume& v, const fw::Guid& name) {
  for (const fw::File& f : v.files) {
    if (f.name == name) return f;
  }
  throw std::runtime_error("no file " + name.str());
}

// The fixture image with a data byte of the trailer file (which has a data checksum)
// changed, and the plain volume's block map one block too long (its header resealed).
Bytes damagedImage() {
  Bytes image = fixtures::nestedImage();
  const fw::Image clean = fw::parseImage(image);
  const fw::File& trailer = fileNamed(clean.volumes.at(0), fixtures::kTrailerFile);
  image[trailer.offset + trailer.headerSize + 0x30] ^= 0x01;
  const size_t plain = clean.volumes.at(1).offset;
  fw::writeLe(image, plain + fw::fvh::kBlockMap, fw::read32(image, plain + fw::fvh::kBlockMap) + 1, 4);
  hostile::resealVolumeHeader(image, plain);
  return image;
}

TEST(LenientParse, KeepsEveryStructureAndMarksEachFaultWhereItLies) {
  const Bytes image = damagedImage();
  EXPECT_THROW(fw::parseImage(image), fw::Error);
  const fw::Image parsed = fw::parseImage(image, fw::Parse::Lenient);
  EXPECT_EQ(fw::faultCount(parsed), 2u);
  ASSERT_EQ(parsed.volumes.size(), 2u);
  const fw::File& trailer = fileNamed(parsed.volumes[0], fixtures::kTrailerFile);
  EXPECT_NE(trailer.fault.find("bad data checksum"), std::string::npos) << trailer.fault;
  EXPECT_NE(parsed.volumes[1].fault.find("the block map covers 0x5000 bytes, the volume is 0x4000"), std::string::npos)
      << parsed.volumes[1].fault;
  // The nested volume behind the damaged file's neighbour is read whole.
  const std::string text = fw::listImage(parsed);
  EXPECT_NE(text.find("Inner"), std::string::npos) << text;
  EXPECT_EQ(fw::faultCount(fw::parseImage(fixtures::nestedImage(), fw::Parse::Lenient)), 0u);
}

// A file whose size runs past its volume hides where the next one starts: the rest of the
// volume is that file's, marked, and the volumes after it are still read.
TEST(LenientParse, AFileOfNoTrustworthySizeTakesTheRestOfItsVolume) {
  Bytes image = fixtures::nestedImage();
  const fw::Image clean = fw::parseImage(image);
  const fw::File& holder = fileNamed(clean.volumes.at(0), fixtures::kHolderFile);
  fw::writeLe(image, holder.offset + fw::ffs::kSize, 0xFFFFF0, 3);
  const fw::Image parsed = fw::parseImage(image, fw::Parse::Lenient);
  ASSERT_EQ(parsed.volumes.size(), 2u);
  // The files before it as they were; it is the last one, and ends where the volume does.
  const auto& files = parsed.volumes[0].files;
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back().name, fixtures::kHolderFile);
  EXPECT_EQ(files.back().offset, holder.offset);
  EXPECT_NE(files.back().fault.find("does not fit its volume"), std::string::npos) << files.back().fault;
  EXPECT_EQ(files.back().offset + files.back().size, parsed.volumes[0].offset + parsed.volumes[0].length);
  EXPECT_TRUE(parsed.volumes[1].fault.empty());
  EXPECT_EQ(fw::faultCount(parsed), 1u);
}

class ListCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("fw-list-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ListCommand, ListsADamagedImageMarkingItsFaultsAndExitsOne) {
  const std::string damaged = (dir_ / "damaged.fd").string(), clean = (dir_ / "clean.fd").string();
  files::writeOutputFile(damaged, damagedImage());
  files::writeOutputFile(clean, fixtures::nestedImage());
  const std::string fw = ORVALISK_FW;
  const auto listed =
      testing_support::runCommand("(" + fw + " list " + damaged + " 2>" + (dir_ / "err").string() + ")");
  EXPECT_EQ(listed.status, 1) << listed.text;
  size_t marked = 0;
  for (size_t at = listed.text.find("MALFORMED: "); at != std::string::npos;
       at = listed.text.find("MALFORMED: ", at + 1))
    ++marked;
  EXPECT_EQ(marked, 2u) << listed.text;
  EXPECT_NE(listed.text.find("Trailer  MALFORMED: file " + fixtures::kTrailerFile.str()), std::string::npos)
      << listed.text;
  EXPECT_NE(listed.text.find("Inner"), std::string::npos) << listed.text;
  const auto errors = testing_support::runCommand("cat " + (dir_ / "err").string());
  EXPECT_EQ(errors.text, "orvalisk-fw: error: " + damaged + ": 2 malformed structures (marked MALFORMED above)\n");
  const auto json = testing_support::runCommand("(" + fw + " list --json " + damaged + " 2>/dev/null)");
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.text.find("\"fault\": \"volume at"), std::string::npos) << json.text;

  const auto sound = testing_support::runCommand(fw + " list " + clean);
  EXPECT_EQ(sound.status, 0) << sound.text;
  EXPECT_EQ(sound.text.find("MALFORMED"), std::string::npos) << sound.text;

  const auto insert =
      testing_support::runCommand(fw + " insert " + damaged + " --volume " + fixtures::kPlainVolume.str() + " " +
                                  ORVALISK_FFS + " -o " + (dir_ / "out.fd").string());
  EXPECT_EQ(insert.status, 2) << insert.text;
  EXPECT_FALSE(fs::exists(dir_ / "out.fd"));
}

}  // namespace
