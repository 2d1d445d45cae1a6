// Puts a firmware file into a volume's free space, wherever the volume sits: at the top of
// the image, inside a firmware-volume-image section, or inside an LZMA-compressed section
// of another volume's file. Every enclosing structure is rebuilt (recompressed, sizes,
// header and data checksums, CRC32 sections); volumes keep their lengths, so the image
// keeps its size. The result is parsed again before it is returned.
#pragma once

#include <string>

#include "fw/Model.h"

namespace fw {

// The volume named by `selector`: a known build name ("DXEFV") or an FvName GUID.
const Volume& findVolume(const Image& image, const std::string& selector);

Bytes insertFile(const Image& image, const std::string& volumeSelector, ByteView ffsFile);

}  // namespace fw
