// Small firmware images built with the tool's own builder: a flash image whose first
// volume holds, in an LZMA section, a nested volume (as a compact boot volume holds the
// DXE volume), and a second plain volume.
#pragma once

#include <string>

#include "fw/Builder.h"
#include "fw/Parser.h"

namespace fixtures {

inline fw::Guid guid(const char* text) { return *fw::Guid::parse(text); }

inline const fw::Guid kOuterVolume = guid("11111111-2222-3333-4444-000000000001");
inline const fw::Guid kInnerVolume = guid("11111111-2222-3333-4444-000000000002");
inline const fw::Guid kPlainVolume = guid("11111111-2222-3333-4444-000000000003");
inline const fw::Guid kHolderFile = guid("22222222-2222-3333-4444-000000000001");
inline const fw::Guid kTrailerFile = guid("22222222-2222-3333-4444-000000000002");
inline const fw::Guid kInnerFile = guid("22222222-2222-3333-4444-000000000003");
inline const fw::Guid kNewFile = guid("33333333-2222-3333-4444-000000000001");

// A driver file with a PE32 section of `bodySize` patterned bytes and a UI name.
inline fw::Bytes driverFile(const fw::Guid& name, size_t bodySize, const std::string& ui, bool checksum = false) {
  fw::Bytes body(bodySize);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7 + 3);
  fw::FileSpec spec;
  spec.name = name;
  spec.type = fw::ffs::kTypeDriver;
  spec.checksum = checksum;
  spec.sections = {{fw::makeSection(fw::sect::kPe32, body)}, {fw::makeUiSection(ui)}};
  return fw::makeFile(spec);
}

inline fw::VolumeSpec volumeSpec(size_t length, const fw::Guid& name, std::vector<fw::Bytes> files) {
  fw::VolumeSpec spec;
  spec.length = length;
  spec.name = name;
  spec.files = std::move(files);
  return spec;
}

struct ImageOptions {
  size_t innerSize = 0x10000;
  size_t outerSize = 0x20000;
  bool trailer = true;  // a file after the one that holds the compressed volume
};

inline fw::Bytes nestedImage(const ImageOptions& o = {}) {
  fw::VolumeSpec inner = volumeSpec(o.innerSize, kInnerVolume, {driverFile(kInnerFile, 0x300, "Inner")});
  fw::FileSpec holder;
  holder.name = kHolderFile;
  holder.type = fw::ffs::kTypeFirmwareVolumeImage;
  holder.sections = {{fw::makeLzmaSection(fw::makeSection(fw::sect::kFirmwareVolumeImage, fw::makeVolume(inner)))}};
  fw::VolumeSpec outer = volumeSpec(o.outerSize, kOuterVolume, {fw::makeFile(holder)});
  if (o.trailer) outer.files.push_back(driverFile(kTrailerFile, 0x100, "Trailer", true));
  fw::Bytes image = fw::makeVolume(outer);
  fw::append(image, fw::makeVolume(volumeSpec(0x4000, kPlainVolume, {})));
  return image;
}

}  // namespace fixtures
