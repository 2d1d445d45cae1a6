// Seeds for the firmware-tool target, written to a folder: small volumes of our own
// (plain, nested in an LZMA section, holding depex and CRC32 sections, a lone file), and,
// for each firmware image given, slices of it: each of its smaller files (from compressed
// volumes too) in a small volume of its own, and the first pages of each volume.
//
//   fuzz-firmware-seeds DIR [--own] [IMAGE...]
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/OutputFile.h"
#include "fw/Builder.h"
#include "fw/Depex.h"
#include "fw/Parser.h"

namespace {

namespace fs = std::filesystem;
using fw::Bytes;

constexpr size_t kMaxSliceFile = 0x3000;  // files up to this size become seeds
constexpr size_t kSlicesPerImage = 48;
constexpr size_t kVolumeHead = 0x2000;  // a cut volume: its header and first files

fw::Guid guid(const char* text) { return *fw::Guid::parse(text); }

Bytes driver(const fw::Guid& name, const char* depex, size_t body) {
  fw::FileSpec spec;
  spec.name = name;
  spec.type = fw::ffs::kTypeDriver;
  spec.sections = {{fw::makeSection(fw::sect::kDxeDepex, fw::compileDepex(depex))},
                   {fw::makeSection(fw::sect::kPe32, Bytes(body, 0x90))},
                   {fw::makeUiSection("Seed")},
                   {fw::makeVersionSection(1, "1.0")}};
  return fw::makeFile(spec);
}

fw::VolumeSpec volume(size_t length, const char* name, std::vector<Bytes> files) {
  fw::VolumeSpec spec;
  spec.length = length;
  spec.blockSize = 0x200;
  spec.name = guid(name);
  spec.files = std::move(files);
  return spec;
}

std::vector<std::pair<std::string, Bytes>> ownSeeds() {
  const Bytes a = driver(guid("5EED0000-0000-4000-8000-000000000001"), "gEfiSmmBase2ProtocolGuid AND TRUE", 0x20);
  const Bytes b = driver(guid("5EED0000-0000-4000-8000-000000000002"), "NOT FALSE OR TRUE", 0x10);
  fw::FileSpec holder;
  holder.name = guid("5EED0000-0000-4000-8000-000000000003");
  holder.type = fw::ffs::kTypeFirmwareVolumeImage;
  holder.sections = {{fw::makeLzmaSection(fw::makeSection(
      fw::sect::kFirmwareVolumeImage, fw::makeVolume(volume(0x400, "5EED0000-0000-4000-8000-0000000000F2", {b}))))}};
  fw::FileSpec raw;
  raw.name = guid("5EED0000-0000-4000-8000-000000000004");
  raw.type = fw::ffs::kTypeFreeform;
  raw.checksum = true;
  raw.sections = {{fw::makeSection(fw::sect::kRaw, Bytes{1, 2, 3, 4})}};
  return {
      {"own-plain-volume", fw::makeVolume(volume(0x400, "5EED0000-0000-4000-8000-0000000000F1", {a}))},
      {"own-lzma-nested-volume", fw::makeVolume(volume(0x600, "5EED0000-0000-4000-8000-0000000000F3",
                                                       {fw::makeFile(holder), fw::makeFile(raw)}))},
      {"own-lone-file", a},
  };
}

void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  files::writeOutputFile((dir / name).string(), bytes);
}

// A copy of the file in a volume just large enough for it, named as the seed it is.
void sliceFiles(const fw::Image& image, const fs::path& dir, const std::string& stem) {
  size_t count = 0;
  std::function<void(const fw::Volume&, const Bytes&)> visit;
  auto sections = [&](const std::vector<fw::Section>& list, const Bytes& buffer, auto& self) -> void {
    for (const fw::Section& s : list) {
      const Bytes& inner = s.compressed ? s.decoded : buffer;
      for (const fw::Volume& v : s.volume) visit(v, inner);
      self(s.children, inner, self);
    }
  };
  visit = [&](const fw::Volume& v, const Bytes& buffer) {
    for (const fw::File& f : v.files) {
      if (!f.isPad() && f.size <= kMaxSliceFile && count < kSlicesPerImage) {
        Bytes file(buffer.begin() + f.offset, buffer.begin() + f.offset + f.size);
        fw::storeFile(file, f.state, false);  // as a build writes it; the volume stores its own
        try {
          const size_t length = fw::alignUp(file.size() + 0x100, 0x200);
          write(dir, stem + "-file-" + std::to_string(count++),
                fw::makeVolume(volume(length, "5EED0000-0000-4000-8000-0000000000F4", {file})));
        } catch (const fw::Error&) {
          // A file the builder will not place (alignment beyond a small volume's) is left out.
        }
      }
      sections(f.sections, buffer, sections);
    }
  };
  for (const fw::Volume& v : image.volumes) {
    visit(v, image.bytes);
    const size_t head = std::min<size_t>(v.length, kVolumeHead);
    write(dir, stem + "-volume-head-" + fw::hexUpper(v.offset),
          Bytes(image.bytes.begin() + v.offset, image.bytes.begin() + v.offset + head));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--own] [IMAGE...]\n", argv[0]);
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--own") {
        for (const auto& [name, bytes] : ownSeeds()) write(dir, name, bytes);
        continue;
      }
      sliceFiles(fw::parseImage(fw::readFile(arg)), dir, fs::path(arg).stem().string());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 2;
  }
  return 0;
}
