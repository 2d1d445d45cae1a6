// Images a firmware reader meets in the field or from an attacker: full flash dumps with
// other regions around the volumes, nesting and compression built to exhaust the reader,
// and headers whose fields the tool must not trust.
#include <gtest/gtest.h>

#include "HostileImages.h"
#include "fw/Insert.h"

namespace {

using fw::Bytes;

std::string refusal(const Bytes& image) {
  try {
    fw::parseImage(image);
  } catch (const fw::Error& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(FlashImage, VolumesAreFoundBehindOtherRegionsAndErasedFlash) {
  const Bytes volumes = fixtures::nestedImage();
  // An erased 4 KiB prefix (a board's descriptor region), and the ARM images' shape: a reset
  // vector branch then erased flash up to the first volume.
  Bytes erased(0x1000, 0xFF), resetVector(0x1000, 0xFF);
  fw::writeLe(resetVector, 0, 0x14000400, 4);
  for (const Bytes& prefix : {erased, resetVector}) {
    Bytes image = prefix;
    fw::append(image, volumes);
    fw::append(image, Bytes(0x800, 0xFF));
    const fw::Image parsed = fw::parseImage(image);
    ASSERT_EQ(parsed.volumes.size(), 2u);
    EXPECT_FALSE(parsed.file);
    EXPECT_EQ(parsed.volumes[0].offset, 0x1000u);
    EXPECT_EQ(parsed.volumes[0].name, fixtures::kOuterVolume);
    EXPECT_EQ(parsed.volumes[1].name, fixtures::kPlainVolume);
    // The inner volume takes a file there too, and the regions around the volumes stay.
    const Bytes out =
        fw::insertFile(parsed, fixtures::kInnerVolume.str(), fixtures::driverFile(fixtures::kNewFile, 0x100, "New"));
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin()));
    EXPECT_TRUE(std::equal(out.end() - 0x800, out.end(), image.end() - 0x800));
  }
  EXPECT_EQ(refusal(Bytes(0x10000, 0xFF)), "neither a firmware volume nor a firmware file");
}

TEST(FlashImage, ALoneFirmwareFileIsKnownByItsSizeAndChecksum) {
  const Bytes ffs = fixtures::driverFile(fixtures::kNewFile, 0x40, "Lone", true);
  const fw::Image parsed = fw::parseImage(ffs);
  ASSERT_TRUE(parsed.file);
  EXPECT_EQ(parsed.file->name, fixtures::kNewFile);
  // Sized as one file with a broken data checksum: the file's own fault is named.
  Bytes broken = ffs;
  broken.back() ^= 1;
  EXPECT_NE(refusal(broken).find("bad data checksum"), std::string::npos) << refusal(broken);
}

TEST(Nesting, IsFollowedAsDeepAsRealImagesAndRefusedPastTheLimit) {
  EXPECT_NO_THROW(fw::parseImage(hostile::nestedVolumes(fw::kMaxNesting)));
  EXPECT_NO_THROW(fw::parseImage(hostile::nestedLzmaSections(fw::kMaxNesting - 1)));
  const std::string expected = "volumes and encapsulation sections nest deeper than 16 levels";
  EXPECT_EQ(refusal(hostile::nestedVolumes(1000)), expected);
  EXPECT_EQ(refusal(hostile::nestedLzmaSections(40)), expected);
}

TEST(Decompression, TheImageTotalIsCappedBeforeAnythingIsAllocatedForIt) {
  // 17 sections of 16 MiB: each within the per-section cap, together past the image's.
  const std::string message = refusal(hostile::decompressionBomb(17, size_t(16) << 20));
  EXPECT_NE(message.find("would decode to more than 0x10000000 bytes in all"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

// An error in a compressed volume names the file whose section holds it, since its offsets
// are in the decompressed data.
TEST(Decompression, AnErrorInsideSaysItIsInTheDecompressedData) {
  Bytes inner = fw::makeVolume(fixtures::volumeSpec(0x2000, fixtures::kInnerVolume,
                                                    {fixtures::driverFile(fixtures::kInnerFile, 0x40, "In", true)}));
  const fw::File innerFile = fw::parseImage(inner).volumes.at(0).files.at(1);
  inner[innerFile.offset + innerFile.size - 1] ^= 1;
  fw::FileSpec holder;
  holder.name = fixtures::kHolderFile;
  holder.type = fw::ffs::kTypeFirmwareVolumeImage;
  holder.sections = {{fw::makeLzmaSection(fw::makeSection(fw::sect::kFirmwareVolumeImage, inner))}};
  const Bytes image = fw::makeVolume(fixtures::volumeSpec(0x4000, fixtures::kOuterVolume, {fw::makeFile(holder)}));
  EXPECT_EQ(refusal(image), "in the decompressed data of file " + fixtures::kHolderFile.str() + " at 0x78: file " +
                                fixtures::kInnerFile.str() + " at " + fw::hexUpper(innerFile.offset + 4) +
                                ": bad data checksum");
}

}  // namespace
