// The classic LZMA format of the firmware's custom-decompress sections: a 13-byte header
// (properties byte lc/lp/pb, 32-bit dictionary size, 64-bit uncompressed size), then the
// raw LZMA1 stream with no end marker.
#pragma once

#include <cstdint>

#include "fw/Bytes.h"

namespace fw {

inline constexpr size_t kLzmaHeaderSize = 13;

struct LzmaProperties {
  uint8_t properties = 0x5D;  // (pb * 5 + lp) * 9 + lc: lc 3, lp 0, pb 2
  uint32_t dictionarySize = 1u << 23;
};

LzmaProperties lzmaPropertiesOf(ByteView compressed);
Bytes lzmaDecompress(ByteView compressed);
// Compresses with the given properties (keeping a firmware image's own choice, which its
// decompressor was built for) and writes the uncompressed size into the header.
Bytes lzmaCompress(ByteView data, const LzmaProperties& properties = {});

}  // namespace fw
