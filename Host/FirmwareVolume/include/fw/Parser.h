// Reads a firmware image (flash image, firmware volume or single firmware file) into the
// model, checking what the PI specification lets a reader check: signatures, header and
// data checksums, sizes that stay inside their container, decompression. Any fault is an
// Error whose one-line message says where.
#pragma once

#include <cstdint>
#include <string>

#include "fw/Model.h"

namespace fw {

// Volumes inside files and encapsulation sections inside sections, counted together:
// OVMF's images nest two deep (a volume in an LZMA section); a deeper image is refused
// rather than followed down the stack.
inline constexpr int kMaxNesting = 16;
// What all of an image's compressed sections may decode to together (OVMF: about 16 MiB).
inline constexpr uint64_t kMaxDecodedTotal = uint64_t(256) << 20;

Image parseImage(Bytes bytes);
// One firmware file, exactly as long as its header says (a .ffs file).
File parseFirmwareFile(ByteView bytes);

}  // namespace fw
