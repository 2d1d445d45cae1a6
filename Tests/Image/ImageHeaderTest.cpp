// The built Orvalisk.efi read the way an SMM core's loader reads it: a PE32+ x64 boot
// service driver that can be placed at any SMRAM address, whose sections can be mapped
// with code read-only and data no-execute, and that needs nothing imported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint32_t kSectionExecute = 0x20000000, kSectionWrite = 0x80000000;
constexpr unsigned kImportDirectory = 1, kBaseRelocDirectory = 5;
constexpr uint16_t kRelBasedAbsolute = 0, kRelBasedDir64 = 10;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Section {
  std::string name;
  uint32_t virtualSize, virtualAddress, rawSize, rawOffset, characteristics;
};

// Just enough of the PE/COFF format to check what a loader relies on. Every read is
// bounds-checked: a truncated or damaged file fails the test instead of reading past it.
class PeImage {
 public:
  explicit PeImage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) { parse(); }

  bool valid() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  template <class T>
  T at(uint64_t offset) const {
    T value{};
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  uint16_t machine = 0, characteristics = 0, magic = 0, subsystem = 0;
  uint32_t entryPoint = 0, sectionAlignment = 0, fileAlignment = 0, sizeOfImage = 0;
  uint64_t imageBase = 0;
  std::vector<std::pair<uint32_t, uint32_t>> directories;  // RVA, size
  std::vector<Section> sections;

  // File offset of an RVA, if a section's raw data holds it.
  std::optional<uint64_t> fileOffset(uint64_t rva, uint64_t size = 1) const {
    for (const auto& s : sections) {
      if (rva >= s.virtualAddress && rva + size <= uint64_t{s.virtualAddress} + s.rawSize) {
        return uint64_t{s.rawOffset} + (rva - s.virtualAddress);
      }
    }
    return std::nullopt;
  }

 private:
  void parse() {
    if (bytes_.size() < 0x40 || at<uint16_t>(0) != 0x5A4D) return fail("no MZ header");
    uint32_t pe = at<uint32_t>(0x3C);
    if (pe + 24 > bytes_.size() || at<uint32_t>(pe) != 0x00004550) return fail("no PE signature");
    uint64_t coff = pe + 4;
    machine = at<uint16_t>(coff);
    uint16_t sectionCount = at<uint16_t>(coff + 2);
    uint16_t optionalSize = at<uint16_t>(coff + 16);
    characteristics = at<uint16_t>(coff + 18);
    uint64_t optional = coff + 20;
    if (optional + optionalSize > bytes_.size() || optionalSize < 112) return fail("optional header cut short");
    magic = at<uint16_t>(optional);
    entryPoint = at<uint32_t>(optional + 16);
    imageBase = at<uint64_t>(optional + 24);
    sectionAlignment = at<uint32_t>(optional + 32);
    fileAlignment = at<uint32_t>(optional + 36);
    sizeOfImage = at<uint32_t>(optional + 56);
    subsystem = at<uint16_t>(optional + 68);
    uint32_t directoryCount = at<uint32_t>(optional + 108);
    if (112 + uint64_t{directoryCount} * 8 > optionalSize) return fail("data directories cut short");
    for (uint32_t i = 0; i < directoryCount; ++i) {
      directories.emplace_back(at<uint32_t>(optional + 112 + i * 8), at<uint32_t>(optional + 116 + i * 8));
    }
    uint64_t table = optional + optionalSize;
    if (table + uint64_t{sectionCount} * 40 > bytes_.size()) return fail("section table cut short");
    for (uint16_t i = 0; i < sectionCount; ++i) {
      uint64_t h = table + i * 40u;
      Section s;
      s.name.assign(reinterpret_cast<const char*>(bytes_.data() + h),
                    strnlen(reinterpret_cast<const char*>(bytes_.data() + h), 8));
      s.virtualSize = at<uint32_t>(h + 8);
      s.virtualAddress = at<uint32_t>(h + 12);
      s.rawSize = at<uint32_t>(h + 16);
      s.rawOffset = at<uint32_t>(h + 20);
      s.characteristics = at<uint32_t>(h + 36);
      if (uint64_t{s.rawOffset} + s.rawSize > bytes_.size()) return fail("section " + s.name + " past the file end");
      sections.push_back(s);
    }
  }
  void fail(const std::string& why) { error_ = why; }

  std::vector<uint8_t> bytes_;
  std::string error_;
};

struct Relocation {
  uint16_t type;
  uint32_t rva;
};

std::string readText(const std::string& path) {
  auto bytes = readFile(path);
  return {bytes.begin(), bytes.end()};
}

// "<section>:<offset> <name> <rva+base> <object>" lines of the map: each symbol's address.
std::vector<std::pair<std::string, uint64_t>> mapSymbols(const std::string& text) {
  std::vector<std::pair<std::string, uint64_t>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string section, name, rvaPlusBase;
    if (!(fields >> section >> name >> rvaPlusBase) || section.find(':') == std::string::npos) continue;
    if (rvaPlusBase.size() != 16 || rvaPlusBase.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    out.emplace_back(name, std::stoull(rvaPlusBase, nullptr, 16));
  }
  return out;
}

class ImageHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(image_.valid()) << ORVALISK_IMAGE_PATH << ": " << image_.error();
    ASSERT_GT(image_.directories.size(), kBaseRelocDirectory);
  }

  // Every entry of every relocation block.
  std::vector<Relocation> relocations() {
    std::vector<Relocation> out;
    auto [rva, size] = image_.directories[kBaseRelocDirectory];
    auto offset = image_.fileOffset(rva, size);
    if (!offset) {
      ADD_FAILURE() << "relocation directory outside every section";
      return out;
    }
    for (uint64_t block = 0; block + 8 <= size;) {
      uint32_t page = image_.at<uint32_t>(*offset + block);
      uint32_t blockSize = image_.at<uint32_t>(*offset + block + 4);
      if (blockSize < 8 || block + blockSize > size) {
        ADD_FAILURE() << "malformed relocation block at +" << block;
        break;
      }
      for (uint32_t entry = 8; entry + 2 <= blockSize; entry += 2) {
        uint16_t word = image_.at<uint16_t>(*offset + block + entry);
        out.push_back({static_cast<uint16_t>(word >> 12), page + (word & 0x0FFFu)});
      }
      block += blockSize;
    }
    return out;
  }

  PeImage image_{readFile(ORVALISK_IMAGE_PATH)};
};

TEST_F(ImageHeaderTest, IsAPe32PlusBootServiceDriverForX64) {
  EXPECT_EQ(image_.machine, kMachineAmd64);
  EXPECT_EQ(image_.magic, kPe32PlusMagic);
  EXPECT_EQ(image_.subsystem, kSubsystemEfiBootServiceDriver);
  EXPECT_EQ(image_.characteristics & kFileRelocsStripped, 0) << "the image must stay relocatable";
}

// The SMM core maps each section with its own protection: 4 KiB pages, and no page both
// writable and executable.
TEST_F(ImageHeaderTest, SectionsArePageAlignedAndNeverWritableAndExecutable) {
  EXPECT_EQ(image_.sectionAlignment, 4096u);
  EXPECT_FALSE(image_.sections.empty());
  for (const auto& s : image_.sections) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.virtualAddress % 4096, 0u);
    bool writable = s.characteristics & kSectionWrite, executable = s.characteristics & kSectionExecute;
    EXPECT_FALSE(writable && executable);
    EXPECT_LE(uint64_t{s.virtualAddress} + s.virtualSize, image_.sizeOfImage);
  }
}

TEST_F(ImageHeaderTest, ImportsNothing) {
  ASSERT_GT(image_.directories.size(), kImportDirectory);
  EXPECT_EQ(image_.directories[kImportDirectory].first, 0u);
  EXPECT_EQ(image_.directories[kImportDirectory].second, 0u);
  for (const auto& s : image_.sections) EXPECT_NE(s.name, ".idata");
}

// Relocations are what lets the core load the image away from its preferred base: each
// DIR64 fixup must sit inside the image and hold an address inside it.
TEST_F(ImageHeaderTest, CarriesDir64RelocationsThatPointIntoTheImage) {
  bool relocSection = false;
  for (const auto& s : image_.sections) relocSection |= s.name == ".reloc";
  EXPECT_TRUE(relocSection);
  EXPECT_NE(image_.directories[kBaseRelocDirectory].second, 0u);

  auto entries = relocations();
  size_t dir64 = 0;
  for (const auto& r : entries) {
    if (r.type == kRelBasedAbsolute) continue;  // padding to a 4-byte block size
    EXPECT_EQ(r.type, kRelBasedDir64) << "at RVA 0x" << std::hex << r.rva;
    if (r.type != kRelBasedDir64) continue;
    ++dir64;
    auto offset = image_.fileOffset(r.rva, 8);
    ASSERT_TRUE(offset) << "fixup at RVA 0x" << std::hex << r.rva << " outside the file's sections";
    uint64_t target = image_.at<uint64_t>(*offset);
    EXPECT_GE(target, image_.imageBase);
    EXPECT_LT(target, image_.imageBase + image_.sizeOfImage) << "fixup at RVA 0x" << std::hex << r.rva;
  }
  EXPECT_GT(dir64, 0u);
}

TEST_F(ImageHeaderTest, EntryPointIsModuleEntryPointFromTheMap) {
  std::ifstream map(ORVALISK_IMAGE_MAP_PATH);
  ASSERT_TRUE(map) << ORVALISK_IMAGE_MAP_PATH;
  std::string text{std::istreambuf_iterator<char>(map), std::istreambuf_iterator<char>()};

  const std::string preferred = "Preferred load address is ";
  size_t at = text.find(preferred);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::stoull(text.substr(at + preferred.size()), nullptr, 16), image_.imageBase);

  // " 0001:00001adb       _ModuleEntryPoint          0000000180002adb     DriverEntryPoint.cpp.obj"
  std::optional<uint64_t> address;
  for (const auto& [name, value] : mapSymbols(text)) {
    if (name == "_ModuleEntryPoint") address = value;
  }
  ASSERT_TRUE(address) << "no _ModuleEntryPoint in the map";
  EXPECT_EQ(*address - image_.imageBase, image_.entryPoint);

  // It lies in an executable section.
  bool inCode = false;
  for (const auto& s : image_.sections) {
    inCode |= (s.characteristics & kSectionExecute) && image_.entryPoint >= s.virtualAddress &&
              image_.entryPoint < s.virtualAddress + s.virtualSize;
  }
  EXPECT_TRUE(inCode);
}

TEST_F(ImageHeaderTest, MapAndDebugDatabaseLieBesideTheImage) {
  auto dir = [](const std::string& path) { return path.substr(0, path.find_last_of('/')); };
  EXPECT_EQ(dir(ORVALISK_IMAGE_MAP_PATH), dir(ORVALISK_IMAGE_PATH));
  EXPECT_EQ(dir(ORVALISK_IMAGE_PDB_PATH), dir(ORVALISK_IMAGE_PATH));
  auto pdb = readFile(ORVALISK_IMAGE_PDB_PATH);
  const std::string msf =
      "Microsoft C/C++ MSF 7.00\r\n\x1a"
      "DS";
  ASSERT_GE(pdb.size(), msf.size());
  EXPECT_EQ(std::string(pdb.begin(), pdb.begin() + static_cast<std::ptrdiff_t>(msf.size())), msf);
  EXPECT_FALSE(readFile(ORVALISK_IMAGE_MAP_PATH).empty());
}

// A debugger stops at CpuBreakpoint: it stays a function of its own (neither inlined into
// its callers nor folded with another body), an INT3 and a return.
TEST_F(ImageHeaderTest, BreakpointIsAFunctionOfItsOwn) {
  auto symbols = mapSymbols(readText(ORVALISK_IMAGE_MAP_PATH));
  std::optional<uint64_t> breakpoint;
  for (const auto& [name, value] : symbols) {
    if (name == "CpuBreakpoint") breakpoint = value;
  }
  ASSERT_TRUE(breakpoint) << "no CpuBreakpoint in the map";
  for (const auto& [name, value] : symbols) {
    EXPECT_TRUE(name == "CpuBreakpoint" || value != *breakpoint) << name << " shares CpuBreakpoint's address";
  }
  auto offset = image_.fileOffset(*breakpoint - image_.imageBase, 2);
  ASSERT_TRUE(offset) << "CpuBreakpoint outside the file's sections";
  EXPECT_EQ(image_.at<uint8_t>(*offset), 0xCC) << "INT3";
  EXPECT_EQ(image_.at<uint8_t>(*offset + 1), 0xC3) << "RET";
}

// The image is the same wherever it is built: no path of the build machine in it, and the
// debug directory names the PDB by its file name alone.
TEST_F(ImageHeaderTest, HoldsNoPathOfTheBuildMachine) {
  const std::string bytes = readText(ORVALISK_IMAGE_PATH);
  for (const std::string dir : {ORVALISK_SOURCE_DIR, ORVALISK_BINARY_DIR}) {
    EXPECT_EQ(bytes.find(dir), std::string::npos) << dir;
  }

  constexpr unsigned kDebugDirectory = 6;
  constexpr uint32_t kDebugTypeCodeView = 2;
  ASSERT_GT(image_.directories.size(), kDebugDirectory);
  auto [rva, size] = image_.directories[kDebugDirectory];
  auto directory = image_.fileOffset(rva, size);
  ASSERT_TRUE(directory) << "debug directory outside every section";
  bool codeView = false;
  for (uint64_t entry = *directory; entry + 28 <= *directory + size; entry += 28) {
    if (image_.at<uint32_t>(entry + 12) != kDebugTypeCodeView) continue;
    uint32_t recordSize = image_.at<uint32_t>(entry + 16), recordOffset = image_.at<uint32_t>(entry + 24);
    ASSERT_GT(recordSize, 24u);
    ASSERT_LE(uint64_t{recordOffset} + recordSize, bytes.size());
    ASSERT_EQ(bytes.substr(recordOffset, 4), "RSDS");
    // RSDS, GUID, age, then the PDB's name.
    std::string name = bytes.substr(recordOffset + 24, recordSize - 24);
    name = name.substr(0, name.find('\0'));
    EXPECT_EQ(name, "Orvalisk.pdb");
    codeView = true;
  }
  EXPECT_TRUE(codeView) << "no CodeView record names the PDB";
}

}  // namespace
