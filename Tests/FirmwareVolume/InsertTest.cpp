// Inserting a firmware file into a volume nested in an LZMA section, and the refusals,
// checked through the tool's own parser and through the command's files on disk.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Fixtures.h"
#include "HostileImages.h"
#include "RunCommand.h"
#include "files/OutputFile.h"
#include "fw/Insert.h"
#include "text/Hex.h"

namespace {

using fw::Bytes;
namespace fs = std::filesystem;

const fw::File* findFile(const fw::Volume& v, const fw::Guid& name) {
  for (const fw::File& f : v.files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The stored bytes of a file; the buffer is the image or a decompressed section's data.
Bytes storedFile(const Bytes& buffer, const fw::File& f) {
  return Bytes(buffer.begin() + f.offset, buffer.begin() + f.offset + f.size);
}

const fw::Section& holderSection(const fw::Image& image) {
  return findFile(image.volumes.at(0), fixtures::kHolderFile)->sections.at(0);
}

TEST(Insert, IntoACompressedNestedVolumeKeepsEverythingElse) {
  const fw::Image before = fw::parseImage(fixtures::nestedImage());
  const Bytes ffs = fixtures::driverFile(fixtures::kNewFile, 0x2000, "New");
  const fw::Image after = fw::parseImage(fw::insertFile(before, "11111111-2222-3333-4444-000000000002", ffs));

  EXPECT_EQ(after.bytes.size(), before.bytes.size());
  const fw::Volume& inner = fw::findVolume(after, fixtures::kInnerVolume.str());
  const fw::Volume& innerBefore = fw::findVolume(before, fixtures::kInnerVolume.str());
  const fw::File* added = findFile(inner, fixtures::kNewFile);
  ASSERT_NE(added, nullptr);
  Bytes expected = ffs;
  expected[fw::ffs::kState] = uint8_t(~ffs[fw::ffs::kState]);  // erase polarity 1
  EXPECT_EQ(storedFile(holderSection(after).decoded, *added), expected);
  EXPECT_EQ(added->offset - inner.offset, innerBefore.freeOffset);
  EXPECT_EQ(inner.freeSize, innerBefore.freeSize - fw::alignUp(ffs.size(), 8));
  EXPECT_EQ(inner.length, innerBefore.length);

  // The untouched files are byte for byte what they were, the trailer moved with the holder.
  const fw::File* old = findFile(inner, fixtures::kInnerFile);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(storedFile(holderSection(after).decoded, *old),
            storedFile(holderSection(before).decoded, *findFile(innerBefore, fixtures::kInnerFile)));
  const fw::File* trailer = findFile(after.volumes[0], fixtures::kTrailerFile);
  ASSERT_NE(trailer, nullptr);
  EXPECT_EQ(storedFile(after.bytes, *trailer),
            storedFile(before.bytes, *findFile(before.volumes[0], fixtures::kTrailerFile)));
  const fw::File* holder = findFile(after.volumes[0], fixtures::kHolderFile);
  EXPECT_EQ(trailer->offset, fw::alignUp(holder->offset + holder->size, 8));
  const fw::Volume& plain = after.volumes.at(1);
  EXPECT_TRUE(std::equal(after.bytes.begin() + plain.offset, after.bytes.end(), before.bytes.begin() + plain.offset));
}

TEST(Insert, IntoATopLevelVolumeChangesOnlyThatVolumesFreeSpace) {
  const fw::Image before = fw::parseImage(fixtures::nestedImage());
  const Bytes ffs = fixtures::driverFile(fixtures::kNewFile, 0x100, "New", true);
  const Bytes out = fw::insertFile(before, fixtures::kPlainVolume.str(), ffs);
  const fw::Volume& plain = before.volumes.at(1);
  const size_t at = plain.offset + plain.freeOffset;
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + at, before.bytes.begin()));
  EXPECT_TRUE(std::equal(out.begin() + at + ffs.size(), out.end(), before.bytes.begin() + at + ffs.size()));
  const fw::Image after = fw::parseImage(out);
  EXPECT_NE(findFile(after.volumes.at(1), fixtures::kNewFile), nullptr);
}

// Several files with one rebuild come out as inserting them one at a time would make them:
// the same placement, and the compressed section's data the same bytes.
TEST(Insert, SeveralFilesAtOnceMatchInsertingThemInTurn) {
  const fw::Image before = fw::parseImage(fixtures::nestedImage());
  const Bytes first = fixtures::driverFile(fixtures::kNewFile, 0x700, "First");
  const Bytes second = fixtures::driverFile(fixtures::guid("33333333-2222-3333-4444-000000000002"), 0x300, "Second");
  const Bytes plain = fixtures::driverFile(fixtures::guid("33333333-2222-3333-4444-000000000003"), 0x100, "Plain");
  const std::string inner = fixtures::kInnerVolume.str(), other = fixtures::kPlainVolume.str();

  const Bytes together = fw::insertFiles(before, {{inner, first}, {inner, second}, {other, plain}});
  Bytes inTurn = fw::insertFile(before, inner, first);
  inTurn = fw::insertFile(fw::parseImage(inTurn), inner, second);
  inTurn = fw::insertFile(fw::parseImage(inTurn), other, plain);
  EXPECT_EQ(together, inTurn);
  const fw::Image after = fw::parseImage(together);
  const fw::Volume& volume = fw::findVolume(after, inner);
  const fw::File* a = findFile(volume, fixtures::kNewFile);
  const fw::File* b = findFile(volume, fixtures::guid("33333333-2222-3333-4444-000000000002"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->offset - volume.offset, fw::alignUp(a->offset - volume.offset + a->size, 8));
}

// A flash part erased to 0x00 (erase polarity 0) stores file states as they read: the
// reader takes them so and its free space is the zeros past the files, and a file put in
// goes in byte for byte as built.
TEST(Insert, IntoAVolumeErasedToZeroStoresTheStateAsItReads) {
  const Bytes volume = fixtures::withErasePolarityZero(fw::makeVolume(fixtures::volumeSpec(
      0x4000, fixtures::kPlainVolume, {fixtures::driverFile(fixtures::kInnerFile, 0x123, "Old")})));
  const fw::Image before = fw::parseImage(volume);
  const fw::Volume& v = before.volumes.at(0);
  EXPECT_FALSE(v.erasePolarity());
  ASSERT_EQ(v.files.size(), 2u);  // the extended header's pad, then the driver
  EXPECT_EQ(v.files[1].state, fw::ffs::kStateValidFile);
  EXPECT_EQ(v.freeOffset, fw::alignUp(v.files[1].offset + v.files[1].size, 8));
  EXPECT_EQ(v.freeSize, 0x4000 - v.freeOffset);

  const Bytes ffs = fixtures::driverFile(fixtures::kNewFile, 0x80, "New", true);
  const Bytes out = fw::insertFile(before, fixtures::kPlainVolume.str(), ffs);
  const fw::Image parsed = fw::parseImage(out);
  const fw::Volume& after = parsed.volumes.at(0);
  const fw::File* added = findFile(after, fixtures::kNewFile);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->offset, v.freeOffset);
  EXPECT_EQ(storedFile(out, *added), ffs);
  EXPECT_EQ(after.freeSize, v.freeSize - fw::alignUp(ffs.size(), 8));
  EXPECT_TRUE(std::all_of(out.begin() + added->offset + ffs.size(), out.end(), [](uint8_t b) { return b == 0; }));
}

// A volume inside a CRC32-guarded section or a section of compression type "none" takes
// a file; the section around it is rebuilt with its fields describing the new data (the
// parse that reads the result back checks the CRC32).
TEST(Insert, IntoAVolumeInsideACrc32OrUncompressedSection) {
  using Wrap = Bytes (*)(const Bytes&);
  const struct {
    const char* what;
    Wrap wrap;
  } cases[] = {
      {"CRC32", [](const Bytes& b) { return fixtures::crc32Section(b); }},
      {"not compressed", [](const Bytes& b) { return fixtures::compressionSection(b); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes image = fw::makeVolume(
        fixtures::volumeSpec(0x8000, fixtures::kOuterVolume,
                             {fixtures::volumeFileAround(fixtures::kHolderFile, fixtures::kInnerVolume, c.wrap)}));
    const Bytes out = fw::insertFile(fw::parseImage(image), fixtures::kInnerVolume.str(),
                                     fixtures::driverFile(fixtures::kNewFile, 0x100, "New"));
    const fw::Image after = fw::parseImage(out);
    EXPECT_NE(findFile(fw::findVolume(after, fixtures::kInnerVolume.str()), fixtures::kNewFile), nullptr);
    const fw::Section& wrapper = holderSection(after);
    EXPECT_FALSE(wrapper.opaque);
    if (wrapper.type == fw::sect::kCompression)
      EXPECT_EQ(fw::read32(out, wrapper.offset + wrapper.headerSize), wrapper.size - wrapper.headerSize - 5);
    EXPECT_NE(out, image);
  }
}

// A volume's alignment field is the log2 of its alignment, odd values included: one that
// holds a 512-byte aligned file says 9, takes another such file and refuses one of 1 KiB.
TEST(Insert, AVolumeOfOddAlignmentTakesFilesUpToItsOwn) {
  auto aligned = [](const fw::Guid& name, size_t alignment) {
    fw::FileSpec spec;
    spec.name = name;
    spec.type = fw::ffs::kTypeDriver;
    spec.sections = {{fw::makeSection(fw::sect::kPe32, Bytes(0x40, 0xCC)), alignment}};
    return fw::makeFile(spec);
  };
  const Bytes volume =
      fw::makeVolume(fixtures::volumeSpec(0x4000, fixtures::kPlainVolume, {aligned(fixtures::kInnerFile, 0x200)}));
  EXPECT_EQ((fw::read32(volume, 0x2C) >> 16) & 0x1F, 9u);  // EFI_FVB2_ALIGNMENT, bits 16-20
  const fw::Image image = fw::parseImage(volume);
  EXPECT_EQ(image.volumes.at(0).alignment(), 0x200u);

  const Bytes out = fw::insertFile(image, fixtures::kPlainVolume.str(), aligned(fixtures::kNewFile, 0x200));
  const fw::Image parsed = fw::parseImage(out);
  const fw::File* added = findFile(parsed.volumes.at(0), fixtures::kNewFile);
  ASSERT_NE(added, nullptr);
  const fw::Section& pe32 = added->sections.back();
  EXPECT_EQ((pe32.offset + pe32.headerSize) % 0x200, 0u);
  try {
    fw::insertFile(image, fixtures::kPlainVolume.str(), aligned(fixtures::kNewFile, 0x400));
    ADD_FAILURE() << "a 1 KiB aligned file accepted";
  } catch (const fw::Error& e) {
    EXPECT_NE(std::string(e.what()).find("asks for 0x400-byte alignment, volume " + fixtures::kPlainVolume.str() +
                                         " is only 0x200-byte aligned"),
              std::string::npos)
        << e.what();
  }
}

TEST(Insert, RefusesFilesItCannotPlaceTogether) {
  const fw::Image image = fw::parseImage(fixtures::nestedImage());
  const Bytes ffs = fixtures::driverFile(fixtures::kNewFile, 0x100, "New");
  const Bytes other = fixtures::driverFile(fixtures::guid("33333333-2222-3333-4444-000000000002"), 0x100, "Other");
  const std::string inner = fixtures::kInnerVolume.str(), outer = fixtures::kOuterVolume.str();
  const struct {
    const char* what;
    std::vector<fw::Insertion> insertions;
    std::string message;
  } cases[] = {
      {"nothing", {}, "no file to insert"},
      {"one file twice", {{inner, ffs}, {inner, ffs}}, "is given twice for volume"},
      {"a volume and one inside it",
       {{outer, other}, {inner, ffs}},
       "and a volume inside it cannot take files at once"},
  };
  for (const auto& c : cases) {
    try {
      fw::insertFiles(image, c.insertions);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const fw::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

// The tool reads whole regular files; anything else is refused by name, never read as empty
// or sized from what a directory reports.
TEST(ReadFile, RefusesWhatIsNoRegularFile) {
  const fs::path dir = fs::temp_directory_path();
  const struct {
    std::string path, message;
  } cases[] = {
      {dir.string(), "a directory, not a file"},
      {"/dev/null", "not a regular file"},
      {(dir / "fw-no-such-file").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      fw::readFile(c.path);
      ADD_FAILURE() << c.path << ": read";
    } catch (const fw::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": " + c.message) << c.path;
    }
  }
}

// The command line: a refusal is one line on stderr, exit status 2 and no output file.
class InsertCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("fw-insert-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Result {
    int status;
    std::string stderrText;
  };
  Result run(const Bytes& image, const Bytes& ffs, const std::string& volume) {
    fs::remove(dir_ / "out.fd");
    files::writeOutputFile((dir_ / "in.fd").string(), image);
    files::writeOutputFile((dir_ / "file.ffs").string(), ffs);
    const std::string cmd = std::string(ORVALISK_FW) + " insert " + (dir_ / "in.fd").string() + " --volume " + volume +
                            " " + (dir_ / "file.ffs").string() + " -o " + (dir_ / "out.fd").string() + " 2>" +
                            (dir_ / "err.txt").string();
    const int raw = std::system(cmd.c_str());
    std::ifstream err(dir_ / "err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
  }
  size_t filesInDir() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

  fs::path dir_;
};

TEST_F(InsertCommand, WritesTheRebuiltImage) {
  const Bytes image = fixtures::nestedImage();
  const Result r = run(image, fixtures::driverFile(fixtures::kNewFile, 0x100, "New"), fixtures::kInnerVolume.str());
  EXPECT_EQ(r.status, 0) << r.stderrText;
  const fw::Image out = fw::parseImage(fw::readFile((dir_ / "out.fd").string()));
  EXPECT_EQ(out.bytes.size(), image.size());
  EXPECT_NE(findFile(fw::findVolume(out, fixtures::kInnerVolume.str()), fixtures::kNewFile), nullptr);
}

TEST_F(InsertCommand, RefusesWithOneLineAndWritesNothing) {
  Bytes random(0x6000);
  uint32_t x = 12345;
  for (uint8_t& b : random) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  fw::FileSpec incompressible;
  incompressible.name = fixtures::kNewFile;
  incompressible.type = fw::ffs::kTypeDriver;
  incompressible.sections = {{fw::makeSection(fw::sect::kPe32, random)}};
  fw::FileSpec aligned = incompressible;
  aligned.sections = {{fw::makeSection(fw::sect::kPe32, Bytes(0x100, 0x90)), 0x1000}};
  const Bytes image = fixtures::nestedImage();
  const Bytes ffs = fixtures::driverFile(fixtures::kNewFile, 0x100, "New");
  Bytes peImage(0x400, 0);
  peImage[0] = 'M', peImage[1] = 'Z';
  auto flip = [](Bytes b, size_t at) {
    b.at(at) ^= 0x01;
    return b;
  };
  const fw::Image parsed = fw::parseImage(image);
  const fw::File& trailer = *findFile(parsed.volumes[0], fixtures::kTrailerFile);
  // The trailer's size made to run 8 bytes past its volume, its header checksum valid.
  Bytes pastTheEnd = image;
  const fw::Volume& outer = parsed.volumes[0];
  fw::writeLe(pastTheEnd, trailer.offset + fw::ffs::kSize, outer.offset + outer.length - trailer.offset + 8, 3);
  fw::sealFile(std::span<uint8_t>(pastTheEnd).subspan(trailer.offset, trailer.size), fw::ffs::kHeaderSize);
  auto guarded = [](size_t crcFieldSize, bool flip) {
    fw::FileSpec spec;
    spec.name = fixtures::kInnerFile;
    spec.type = fw::ffs::kTypeFreeform;
    Bytes section = fixtures::crc32Section(fw::makeSection(fw::sect::kRaw, Bytes(0x20, 0x11)), crcFieldSize);
    if (flip) section.back() ^= 1;
    spec.sections = {{section}};
    return fw::makeVolume(fixtures::volumeSpec(0x2000, fixtures::kPlainVolume, {fw::makeFile(spec)}));
  };
  using Fault = hostile::HeaderFault;
  const std::string plain = fixtures::kPlainVolume.str();
  struct Case {
    const char* what;
    Bytes image, ffs;
    std::string volume, message;
  } cases[] = {
      {"full volume", image, fixtures::driverFile(fixtures::kNewFile, 0x10000, "Big"), fixtures::kInnerVolume.str(),
       "is full"},
      {"enclosing volume too full for the recompressed data",
       fixtures::nestedImage({.innerSize = 0x10000, .outerSize = 0x3000, .trailer = false}),
       fw::makeFile(incompressible), fixtures::kInnerVolume.str(), "is full"},
      {"alignment beyond the volume's", image, fw::makeFile(aligned), fixtures::kInnerVolume.str(),
       "asks for 0x1000-byte alignment"},
      {"duplicate file name", image, fixtures::driverFile(fixtures::kInnerFile, 0x100, "Again"),
       fixtures::kInnerVolume.str(), "already holds a file " + fixtures::kInnerFile.str()},
      {"bad header checksum in the image", flip(image, trailer.offset + fw::ffs::kType), ffs,
       fixtures::kInnerVolume.str(), "bad header checksum"},
      {"bad data checksum in the image", flip(image, trailer.offset + trailer.size - 1), ffs,
       fixtures::kInnerVolume.str(), "bad data checksum"},
      {"bad checksum in the file", image, flip(fixtures::driverFile(fixtures::kNewFile, 0x100, "New", true), 0x30),
       fixtures::kInnerVolume.str(), "bad data checksum"},
      {"bad volume header checksum", flip(image, 0x2D), ffs, fixtures::kInnerVolume.str(), "bad header checksum"},
      {"a file running past its volume", pastTheEnd, ffs, fixtures::kInnerVolume.str(),
       "file " + fixtures::kTrailerFile.str() + " at " + text::hexUpper(trailer.offset) + ": size " +
           text::hexUpper(outer.offset + outer.length - trailer.offset + 8) + " does not fit its volume"},
      {"a CRC32 header one byte short", guarded(3, false), ffs, plain, "truncated CRC32 header"},
      {"a CRC32 header without the field", guarded(0, false), ffs, plain, "truncated CRC32 header"},
      {"a bad CRC32", guarded(4, true), ffs, plain, "bad CRC32 checksum"},
      {"truncated image", Bytes(image.begin(), image.end() - 0x100), ffs, fixtures::kInnerVolume.str(), "truncated"},
      {"truncated file", image, Bytes(ffs.begin(), ffs.end() - 8), fixtures::kInnerVolume.str(), "file"},
      {"unknown volume", image, ffs, "NOSUCHFV", "neither a known volume name nor a GUID"},
      {"volumes nested 1,000 deep", hostile::nestedVolumes(1000), ffs, plain, "nest deeper than 16 levels"},
      {"LZMA sections nested 40 deep", hostile::nestedLzmaSections(40), ffs, plain, "nest deeper than 16 levels"},
      {"extended header in the free space", hostile::volumeWith(Fault::ExtendedHeaderInFreeSpace), ffs, plain,
       "lies in the volume's free space"},
      {"extended header in a file", hostile::volumeWith(Fault::ExtendedHeaderInAFile), ffs, plain,
       "lies in no pad file"},
      {"extended header size 0", hostile::volumeWith(Fault::ExtendedHeaderSizeZero), ffs, plain,
       "extended header size 0x0 is invalid"},
      {"extended header size all ones", hostile::volumeWith(Fault::ExtendedHeaderSizeAllOnes), ffs, plain,
       "extended header size 0xFFFFFFFF is invalid"},
      {"header revision 1", hostile::volumeWith(Fault::RevisionOne), ffs, plain,
       "header revision 1, only revision 2 is read"},
      {"block map longer than the volume", hostile::volumeWith(Fault::BlockMapLongerThanTheVolume), ffs, plain,
       "the block map covers 0x3000 bytes, the volume is 0x2000"},
      {"data in the free space", hostile::volumeWith(Fault::DataInFreeSpace), ffs, plain,
       "has data in its free space at"},
      {"a PE image in place of a firmware file", image, peImage, fixtures::kInnerVolume.str(),
       "file.ffs: a PE image: make a firmware file with make-ffs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = run(c.image, c.ffs, c.volume);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.stderrText.find(c.message), std::string::npos) << r.stderrText;
    EXPECT_EQ(std::count(r.stderrText.begin(), r.stderrText.end(), '\n'), 1) << r.stderrText;
    EXPECT_FALSE(fs::exists(dir_ / "out.fd"));
    EXPECT_EQ(filesInDir(), 3u) << "a temporary file was left behind";
  }
}

// Sizes and alignments are checked before anything is read or allocated for them.
TEST_F(InsertCommand, MakeCommandsRefuseSizesAndAlignmentsPastTheirCaps) {
  const std::string fw = ORVALISK_FW, out = (dir_ / "out.bin").string(), pe32 = (dir_ / "body.bin").string();
  files::writeOutputFile(pe32, Bytes(0x40, 0xCC));
  const std::string makeFfs = fw + " make-ffs --guid " + fixtures::kNewFile.str() + " --pe32 " + pe32;
  const struct {
    std::string args, message;
  } cases[] = {
      {" make-fv --size 0x10000000000", "--size 0x10000000000 is not between 1 and 0x10000000 bytes"},
      {" make-fv --size 0xFFFFFFFFFFFFF000", "is not between 1 and 0x10000000 bytes"},
      {" make-fv --size 0x100000000", "is not between 1 and 0x10000000 bytes"},
      {" make-fv --size 0x3000 --block-size 0x2000", "is not a multiple of --block-size 0x2000"},
      // Zero is the block size's own fault, said in a line of its own length.
      {" make-fv --size 0x1000 --block-size 0", "error: --block-size: 0 is not above 0 (see --help)"},
  };
  const struct {
    std::string args, message;
  } ffsCases[] = {
      {" --pe32-align 3", "--pe32-align 0x3 is not a power of two up to 0x1000000"},
      {" --pe32-align 0x2000000", "is not a power of two up to 0x1000000"},
      {" --pe32-align 0", "error: --pe32-align: 0 is not above 0 (see --help)"},
  };
  std::vector<std::pair<std::string, std::string>> commands;
  for (const auto& c : cases) commands.emplace_back(fw + c.args, c.message);
  for (const auto& c : ffsCases) commands.emplace_back(makeFfs + c.args, c.message);
  for (const auto& [command, message] : commands) {
    SCOPED_TRACE(command);
    const auto result = testing_support::runCommand(command + " -o " + out);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.text.find(message), std::string::npos) << result.text;
    EXPECT_EQ(std::count(result.text.begin(), result.text.end(), '\n'), 1) << result.text;
    EXPECT_LT(result.text.size(), 120u) << result.text;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
