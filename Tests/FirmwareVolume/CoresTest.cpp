// The phase cores the tool finds in an image: in a plain volume and inside a compressed
// section's volume (where a build keeps PEI and DXE), with the machine type read from a PE32
// or a TE image, and an image without an SMM core told apart from one with it.
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "fw/Cores.h"

namespace {

using fixtures::guid;

// The smallest PE/COFF header that names a machine: "MZ", e_lfanew, "PE\0\0", Machine.
fw::Bytes peImage(uint16_t machine) {
  fw::Bytes image(0x100, 0);
  image[0] = 'M', image[1] = 'Z';
  fw::writeLe(image, 0x3C, 0x80, 4);
  fw::writeLe(image, 0x80, 0x00004550, 4);
  fw::writeLe(image, 0x84, machine, 2);
  return image;
}

fw::Bytes teImage(uint16_t machine) {
  fw::Bytes image(0x40, 0);
  image[0] = 'V', image[1] = 'Z';
  fw::writeLe(image, 2, machine, 2);
  return image;
}

fw::Bytes coreFile(const char* name, uint8_t type, uint8_t sectionType, const fw::Bytes& image) {
  fw::FileSpec spec;
  spec.name = guid(name);
  spec.type = type;
  spec.sections = {{fw::makeSection(sectionType, image)}, {fw::makeUiSection("Core")}};
  return fw::makeFile(spec);
}

// A flash image as a build lays it out: the SEC core in a plain volume, the PEI core (a TE
// image) and, when asked, the SMM core in a volume inside an LZMA section.
fw::Bytes firmware(uint16_t peiMachine, bool smmCore) {
  std::vector<fw::Bytes> inner = {
      coreFile("44444444-0000-0000-0000-000000000002", fw::ffs::kTypePeiCore, fw::sect::kTe, teImage(peiMachine))};
  if (smmCore)
    inner.push_back(coreFile("44444444-0000-0000-0000-000000000003", fw::ffs::kTypeSmmCore, fw::sect::kPe32,
                             peImage(fw::machine::kX64)));
  fw::FileSpec holder;
  holder.name = fixtures::kHolderFile;
  holder.type = fw::ffs::kTypeFirmwareVolumeImage;
  holder.sections = {{fw::makeLzmaSection(fw::makeSection(
      fw::sect::kFirmwareVolumeImage, fw::makeVolume(fixtures::volumeSpec(0x10000, fixtures::kInnerVolume, inner))))}};
  fw::Bytes image = fw::makeVolume(fixtures::volumeSpec(0x20000, fixtures::kOuterVolume, {fw::makeFile(holder)}));
  fw::append(image, fw::makeVolume(fixtures::volumeSpec(
                        0x4000, fixtures::kPlainVolume,
                        {coreFile("44444444-0000-0000-0000-000000000001", fw::ffs::kTypeSecurityCore, fw::sect::kPe32,
                                  peImage(fw::machine::kIa32))})));
  return image;
}

TEST(Cores, FoundInsideCompressedVolumesWithTheirMachineTypes) {
  for (uint16_t machine : {fw::machine::kIa32, fw::machine::kX64}) {
    const fw::Cores cores = fw::findCores(fw::parseImage(firmware(machine, true)));
    ASSERT_EQ(cores.files.size(), 3u);
    ASSERT_NE(cores.peiCore(), nullptr);
    EXPECT_EQ(cores.peiCore()->machine, machine);
    EXPECT_EQ(cores.peiCore()->ui, "Core");
    ASSERT_NE(cores.smmCore(), nullptr);
    EXPECT_EQ(cores.smmCore()->machine, fw::machine::kX64);
    ASSERT_NE(cores.first(fw::ffs::kTypeSecurityCore), nullptr);
    EXPECT_EQ(cores.first(fw::ffs::kTypeSecurityCore)->machine, fw::machine::kIa32);
  }
  EXPECT_EQ(fw::machineName(fw::machine::kX64), "X64");
  EXPECT_EQ(fw::machineName(fw::machine::kIa32), "IA32");
  EXPECT_EQ(fw::machineName(0x1234), "0x1234");
}

TEST(Cores, AnImageWithoutAnSmmCoreHasNone) {
  const fw::Cores cores = fw::findCores(fw::parseImage(firmware(fw::machine::kX64, false)));
  EXPECT_EQ(cores.smmCore(), nullptr);
  ASSERT_NE(cores.peiCore(), nullptr);
  EXPECT_TRUE(fw::needsSmmCore(fw::ffs::kTypeSmm));
  EXPECT_FALSE(fw::needsSmmCore(fw::ffs::kTypePeim));
}

TEST(Cores, ACoreWithoutAReadableImageHasNoMachine) {
  fw::Bytes truncated = peImage(fw::machine::kX64);
  truncated.resize(0x60);  // e_lfanew points past the end
  const fw::Bytes image = fw::makeVolume(fixtures::volumeSpec(
      0x4000, fixtures::kPlainVolume,
      {coreFile("44444444-0000-0000-0000-000000000002", fw::ffs::kTypePeiCore, fw::sect::kPe32, truncated)}));
  const fw::Cores cores = fw::findCores(fw::parseImage(image));
  ASSERT_NE(cores.peiCore(), nullptr);
  EXPECT_FALSE(cores.peiCore()->machine.has_value());
}

}  // namespace
