// The classic LZMA format of the firmware's custom-decompress sections: a 13-byte header
// (properties byte lc/lp/pb, 32-bit dictionary size, 64-bit uncompressed size), then the
// raw LZMA1 stream with no end marker.
#pragma once

#include <cstdint>

#include "fw/Bytes.h"

namespace fw {

inline constexpr size_t kLzmaHeaderSize = 13;
inline constexpr size_t kLzmaSizeOffset = 5;  // the uncompressed size in the header
// The most one section may decode to: more than any firmware image holds.
inline constexpr uint64_t kLzmaMaxDecodedSize = uint64_t(256) << 20;

struct LzmaProperties {
  uint8_t properties = 0x5D;  // (pb * 5 + lp) * 9 + lc: lc 3, lp 0, pb 2
  uint32_t dictionarySize = 1u << 23;
};

LzmaProperties lzmaPropertiesOf(ByteView compressed);
// Refuses data whose header claims more than `limit` bytes (at most kLzmaMaxDecodedSize),
// before decoding; the output grows as the data decodes, never to a size only claimed.
Bytes lzmaDecompress(ByteView compressed, uint64_t limit = kLzmaMaxDecodedSize);
// Compresses with the given properties (keeping a firmware image's own choice, which its
// decompressor was built for) and writes the uncompressed size into the header.
Bytes lzmaCompress(ByteView data, const LzmaProperties& properties = {});

}  // namespace fw
