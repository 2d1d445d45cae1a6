// Puts firmware files into volumes' free space, wherever a volume sits: at the top of the
// image, inside a firmware-volume-image section, or inside an LZMA-compressed section of
// another volume's file. Every enclosing structure is rebuilt (recompressed, sizes, header
// and data checksums, CRC32 sections); volumes keep their lengths, so the image keeps its
// size. The result is parsed again before it is returned.
//
// Several files go in with one rebuild, so a compressed section that holds all their
// volumes is compressed once, not once per file (seconds each, for a flash image's main
// volume).
#pragma once

#include <string>
#include <vector>

#include "fw/Model.h"

namespace fw {

// The volume named by `selector`: a known build name ("DXEFV") or an FvName GUID.
const Volume& findVolume(const Image& image, const std::string& selector);

struct Insertion {
  std::string volume;  // as findVolume takes it
  ByteView file;       // a whole .ffs file
};

// The files go in in the order given; those for one volume one after the other.
Bytes insertFiles(const Image& image, const std::vector<Insertion>& insertions);

Bytes insertFile(const Image& image, const std::string& volumeSelector, ByteView ffsFile);

}  // namespace fw
