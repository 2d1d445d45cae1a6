// The firmware images the build makes, read by an independent parser (UEFIExtract): each
// holds the board-data PEIM in the PEI volume with its PEI dependency, the driver and the
// probe in the DXE volume as SMM files with their SMM dependencies, at the firmware's own
// size; and the PEIM is the 32-bit PE32 image the firmware's PEI phase runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPeiVolume = "6938079B-B503-4E3D-9D24-B28337A25806";
const std::string kDxeVolume = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1";

std::vector<std::string> reportLines(const fs::path& image) {
  const fs::path dir = fs::temp_directory_path() / ("fwimage-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(image, dir / "image.fd", fs::copy_options::overwrite_existing);
  const std::string command = "cd '" + dir.string() + "' && UEFIExtract image.fd report >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(dir / "image.fd.report.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  fs::remove_all(dir);
  return lines;
}

// The volume a named file sits in (the last volume line above it) and the section after it.
struct Placement {
  std::string volume, firstSection, fileType;
};

std::optional<Placement> find(const std::vector<std::string>& lines, const std::string& name) {
  std::string volume;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(" Volume ", 0) == 0) volume = lines[i].substr(lines[i].rfind(' ') + 1);
    if (lines[i].rfind(" File ", 0) == 0 && lines[i].size() > name.size() &&
        lines[i].compare(lines[i].size() - name.size() - 3, std::string::npos, " | " + name) == 0) {
      Placement p{volume, i + 1 < lines.size() ? lines[i + 1] : "", lines[i].substr(18, 22)};
      return p;
    }
  }
  return std::nullopt;
}

TEST(FirmwareImages, EachVariantCarriesThePeimTheDriverAndTheProbeWhereTheFirmwareLooks) {
  for (const char* variant : {"typical", "omit-1", "omit-2", "omit-3"}) {
    const fs::path image = fs::path(FIRMWARE_DIR) / (std::string("OVMF-") + variant + ".fd");
    ASSERT_TRUE(fs::exists(image)) << image;
    EXPECT_EQ(fs::file_size(image), fs::file_size(OVMF_CODE)) << variant;
    const auto lines = reportLines(image);
    auto peim = find(lines, "BoardDataPei");
    auto driver = find(lines, "Orvalisk");
    auto probe = find(lines, "DataBlockProbeSmm");
    ASSERT_TRUE(peim && driver && probe) << variant;
    EXPECT_EQ(peim->volume, kPeiVolume) << variant;
    EXPECT_NE(peim->fileType.find("PEI module"), std::string::npos) << peim->fileType;
    EXPECT_NE(peim->firstSection.find("PEI dependency"), std::string::npos) << peim->firstSection;
    for (const auto* smm : {&*driver, &*probe}) {
      EXPECT_EQ(smm->volume, kDxeVolume) << variant;
      EXPECT_NE(smm->fileType.find("SMM module"), std::string::npos) << smm->fileType;
      EXPECT_NE(smm->firstSection.find("MM dependency"), std::string::npos) << smm->firstSection;
    }
  }
}

uint32_t le(const std::string& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i > 0; --i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i - 1));
  return value;
}

// The PEIM built for each PEI phase a firmware may have, from one source.
TEST(FirmwareImages, ThePeimIsBuiltForA32BitAndA64BitPeiPhaseAndLoadsAnywhere) {
  struct Case {
    const char* file;
    uint32_t machine, magic, directories;  // the optional header's data directories start
    bool fixups;  // 32-bit code addresses its data absolutely; x64 code reaches it RIP-relative
  };
  for (const Case& c : {Case{"BoardDataPei-typical.efi", 0x014C, 0x010B, 96, true},           // i386, PE32
                        Case{"BoardDataPei-X64-typical.efi", 0x8664, 0x020B, 112, false}}) {  // x64, PE32+
    SCOPED_TRACE(c.file);
    std::ifstream in(fs::path(FIRMWARE_DIR) / c.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0x200u);
    const size_t pe = le(bytes, 0x3C, 4), optional = pe + 24;
    EXPECT_EQ(le(bytes, pe, 4), 0x00004550u);  // "PE\0\0"
    EXPECT_EQ(le(bytes, pe + 4, 2), c.machine);
    EXPECT_EQ(le(bytes, optional, 2), c.magic);
    EXPECT_EQ(le(bytes, optional + 68, 2), 11u);      // EFI boot service driver
    EXPECT_EQ(le(bytes, optional + 32, 4), 0x1000u);  // section alignment
    EXPECT_EQ(le(bytes, pe + 22, 2) & 0x0001u, 0u);   // relocations not stripped: it loads anywhere
    if (c.fixups) EXPECT_NE(le(bytes, optional + c.directories + 5 * 8 + 4, 4), 0u);  // base relocations
  }
}

}  // namespace
