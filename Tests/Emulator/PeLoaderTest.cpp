// The loader refuses what an SMM core would refuse, on byte-patched copies of the real
// image, and lays out an accepted image with every relocation moved to the new base.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "emu/image/PeImage.h"
#include "emu/image/SymbolMap.h"

namespace {

// Binary mode keeps every byte as it is on disk, since the offsets below count raw bytes. A file
// that cannot be opened gives an empty vector and no error here.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offsets into the real image's headers, found the way the loader finds them.
struct Headers {
  // Follows the headers by fixed offsets: the word at 0x3C gives the PE signature, which takes 4
  // bytes, and the 20-byte file header after it puts the optional header at pe + 24. The section
  // table starts where the optional header's own stated size ends, so that size is read from the
  // file and not assumed. The file must hold its headers whole.
  explicit Headers(const std::vector<uint8_t>& file) {
    std::memcpy(&pe, file.data() + 0x3C, 4);
    uint16_t optionalSize;
    std::memcpy(&optionalSize, file.data() + pe + 4 + 16, 2);
    optional = pe + 24;
    sections = optional + optionalSize;
    std::memcpy(&sectionCount, file.data() + pe + 4 + 2, 2);
  }
  size_t machine() const { return pe + 4; }
  size_t characteristics() const { return pe + 4 + 18; }
  size_t magic() const { return optional; }
  size_t sectionAlignment() const { return optional + 32; }
  size_t subsystem() const { return optional + 68; }
  // Each directory entry is 8 bytes, the RVA first and the size after it, so callers add 4 to
  // reach the size. Index 1 is the import table, index 5 the base relocations.
  size_t directory(unsigned index) const { return optional + 112 + 8 * index; }
  // Section headers are 40 bytes each and index counts from 0, so the last one is sectionCount -
  // 1.
  size_t sectionCharacteristics(unsigned index) const { return sections + 40 * index + 36; }
  size_t sectionVirtualSize(unsigned index) const { return sections + 40 * index + 8; }
  size_t sectionVirtualAddress(unsigned index) const { return sections + 40 * index + 12; }
  size_t sizeOfImage() const { return optional + 56; }
  uint32_t pe = 0;
  uint16_t sectionCount = 0;
  size_t optional = 0, sections = 0;
};

// The number of bytes written is the size of T, so callers name T: a bare 0x14C would be an int
// and overwrite the two bytes after a 16-bit field. The vector is not grown, so the field must lie
// inside it.
template <class T>
void poke(std::vector<uint8_t>& file, size_t offset, T value) {
  std::memcpy(file.data() + offset, &value, sizeof value);
}

class EmulatorPeLoaderTest : public ::testing::Test {
 protected:
  // Must stay declared before headers_: members are initialised in declaration order, and headers_
  // reads this vector.
  std::vector<uint8_t> image_ = readFile(ORVALISK_IMAGE);
  Headers headers_{image_};
};

struct BadImage {
  const char* name;
  // Gets a private copy of the image to change, with offsets taken from the unpatched one.
  std::function<void(std::vector<uint8_t>&, const Headers&)> patch;
  const char* message;  // part of the one-line refusal
};

TEST_F(EmulatorPeLoaderTest, RefusesWhatAnSmmCoreRefuses) {
  ASSERT_GT(image_.size(), 0x400u) << "the image was not built: " << ORVALISK_IMAGE;
  const BadImage cases[] = {
      {"truncated in the section data", [](auto& f, auto&) { f.resize(f.size() - 0x100); }, "truncated image"},
      {"truncated in the headers", [](auto& f, auto&) { f.resize(0x90); }, "truncated image"},
      {"no MZ", [](auto& f, auto&) { f[0] = 'X'; }, "no MZ signature"},
      {"wrong machine (i386)", [](auto& f, auto& h) { poke<uint16_t>(f, h.machine(), 0x14C); }, "wrong machine 0x14c"},
      {"PE32, not PE32+", [](auto& f, auto& h) { poke<uint16_t>(f, h.magic(), 0x10B); }, "not PE32+"},
      {"wrong subsystem (application)", [](auto& f, auto& h) { poke<uint16_t>(f, h.subsystem(), 10); },
       "wrong subsystem 10"},
      {"section alignment 512", [](auto& f, auto& h) { poke<uint32_t>(f, h.sectionAlignment(), 0x200); },
       "section alignment 0x200"},
      {"import table", [](auto& f, auto& h) { poke<uint32_t>(f, h.directory(1) + 4, 0x28); }, "import table"},
      {"no relocation directory", [](auto& f, auto& h) { poke<uint32_t>(f, h.directory(5) + 4, 0); },
       "no base relocations"},
      {"relocations stripped", [](auto& f, auto& h) { f[h.characteristics()] |= 0x01; }, "no base relocations"},
      {"writable code section", [](auto& f, auto& h) { poke<uint32_t>(f, h.sectionCharacteristics(0), 0xE0000020); },
       "is writable and executable"},
      // A size that wraps to 0 when rounded up to a page must not pass as an empty section.
      {"last section's virtual size 0xFFFFFFFF",
       [](auto& f, auto& h) { poke<uint32_t>(f, h.sectionVirtualSize(h.sectionCount - 1), 0xFFFFFFFF); },
       "lies outside the image"},
      {"a section at the image's end with virtual size 0xFFFFF001",
       [](auto& f, auto& h) {
         uint32_t end;
         std::memcpy(&end, f.data() + h.sizeOfImage(), 4);
         poke<uint32_t>(f, h.sectionVirtualAddress(h.sectionCount - 1), end);
         poke<uint32_t>(f, h.sectionVirtualSize(h.sectionCount - 1), 0xFFFFF001);
       },
       "lies outside the image"},
      // Sizes are checked before anything the size of the image is allocated.
      {"SizeOfImage 0xFF007000", [](auto& f, auto& h) { poke<uint32_t>(f, h.sizeOfImage(), 0xFF007000); },
       "image size 0xff007000 is more than a driver may have (0x1000000)"},
      {"SizeOfImage past its last section",
       [](auto& f, auto& h) {
         uint32_t size;
         std::memcpy(&size, f.data() + h.sizeOfImage(), 4);
         poke<uint32_t>(f, h.sizeOfImage(), size + 0x100000);
       },
       "is more than its sections span"},
      {"relocation directory past its section's file data",
       [](auto& f, auto& h) { poke<uint32_t>(f, h.directory(5) + 4, 0x10000); },
       "lies outside the image's section data"},
      {"a control character in a misaligned section's name",
       [](auto& f, auto& h) {
         f[h.sections + 1] = '\n';
         poke<uint32_t>(f, h.sectionVirtualAddress(0), 0x1001);
       },
       "section .?ext at RVA 0x1001 is not 4 KiB aligned"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = image_;
    c.patch(bad, headers_);
    try {
      emu::PeImage::parse(bad);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const emu::LoadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << c.name << ": not one line";
    }
  }
}

TEST_F(EmulatorPeLoaderTest, RefusesARelocationTypeOtherThanDir64) {
  emu::PeImage good = emu::PeImage::parse(image_);
  const uint32_t rva = [&] {
    uint32_t value;
    std::memcpy(&value, image_.data() + headers_.directory(5), 4);
    return value;
  }();
  // The first entry of the first block, in the file: find the section holding the RVA.
  const emu::PeSection* section = good.sectionAt(rva);
  // The next line dereferences the pointer, so a null one has to end the test here.
  ASSERT_NE(section, nullptr);
  // Turns the RVA into a file offset through its section, then skips the block's 8-byte header of
  // page RVA and block size. With a section at RVA 0x5000 stored at 0x4200, a directory at 0x5000
  // gives entry 0x4208.
  const size_t entry = section->rawOffset + (rva - section->virtualAddress) + 8;
  std::vector<uint8_t> bad = image_;
  uint16_t original;
  std::memcpy(&original, bad.data() + entry, 2);
  // An entry keeps its type in the top 4 bits and the offset within the page in the low 12. Only
  // the type changes: 0xA010, a DIR64 at offset 0x010, becomes 0x3010.
  poke<uint16_t>(bad, entry, static_cast<uint16_t>((3u << 12) | (original & 0x0FFF)));
  try {
    emu::PeImage::parse(bad);
    ADD_FAILURE() << "a HIGHLOW relocation was accepted";
  } catch (const emu::LoadError& error) {
    EXPECT_NE(std::string(error.what()).find("relocation type 3"), std::string::npos) << error.what();
  }
}

// Laid out at two bases, the image differs exactly at its fixups, each by the distance
// between the bases; and the entry point resolves to its symbol at the new base.
TEST_F(EmulatorPeLoaderTest, RelocatesEveryFixupAndOnlyThose) {
  const emu::PeImage image = emu::PeImage::parse(image_);
  ASSERT_GT(image.relocationCount(), 0u);
  constexpr uint64_t kBase = 0x7F100000;
  // With equal bases every difference would be 0 and the comparison below would prove nothing.
  ASSERT_NE(image.preferredBase(), kBase);
  const auto atPreferred = image.layout(image.preferredBase());
  const auto atBase = image.layout(kBase);
  ASSERT_EQ(atPreferred.size(), atBase.size());
  std::vector<bool> isFixup(atBase.size(), false);
  for (uint32_t rva : image.relocations()) {
    uint64_t a, b;
    std::memcpy(&a, atPreferred.data() + rva, 8);
    std::memcpy(&b, atBase.data() + rva, 8);
    // Both subtractions are unsigned and wrap alike, so the check also holds when the new base is
    // below the preferred one.
    EXPECT_EQ(b - a, kBase - image.preferredBase()) << "fixup at RVA " << rva;
    // The difference alone would also be right for a slot that held 0 before relocation, so the
    // original value is checked too.
    EXPECT_GE(a, image.preferredBase()) << "the fixup at RVA " << rva << " held no address";
    // All 8 bytes of the slot are marked, including those that happen to be equal at both bases.
    for (int k = 0; k < 8; ++k) isFixup[rva + k] = true;
  }
  size_t otherDifferences = 0;
  // Counts bytes outside every fixup that still changed, which would mean the layout touched
  // something no relocation names.
  for (size_t i = 0; i < atBase.size(); ++i) otherDifferences += !isFixup[i] && atBase[i] != atPreferred[i];
  EXPECT_EQ(otherDifferences, 0u);

  emu::SymbolMap map = emu::SymbolMap::fromFile(ORVALISK_IMAGE_MAP);
  // Moves the symbols to the base used for the layout, so the lookups below can use run-time
  // addresses.
  map.rebase(kBase, image.sizeOfImage());
  EXPECT_EQ(map.describe(kBase + image.entryRva()), "_ModuleEntryPoint");
  EXPECT_EQ(map.address("_ModuleEntryPoint"), kBase + image.entryRva());
  EXPECT_EQ(map.describe(kBase + image.entryRva() + 3), "_ModuleEntryPoint+0x3");
  EXPECT_EQ(map.describe(0x1000), "") << "an address outside the image is nobody's";
}

// A map the loader cannot use is refused in one line, whatever its numbers.
TEST(EmulatorSymbolMapTest, RefusesAMapWithoutAUsableAddress) {
  // The first text has no address line at all. The second has one of 18 hex digits, more than the
  // 16 that fit in 64 bits, and must be refused with the same message.
  const char* const maps[] = {
      "",
      " Preferred load address is 1234567890abcdef01\n"
      " 0001:0000000b       _ModuleEntryPoint          000000018000100b f   Orvalisk.obj\n",
  };
  for (const char* text : maps) {
    try {
      emu::SymbolMap::parse(text);
      ADD_FAILURE() << text << ": accepted";
    } catch (const emu::LoadError& error) {
      EXPECT_NE(std::string(error.what()).find("no preferred load address"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
