// Reads a firmware image (flash image, firmware volume or single firmware file) into the
// model, checking what the PI specification lets a reader check: signatures, header and
// data checksums, sizes that stay inside their container, decompression. A fault is an
// Error whose one-line message says where, or, in a lenient parse, noted where it lies.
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

// Strict refuses the whole image at its first fault (what an insert needs: it rebuilds
// what it reads). Lenient keeps everything it can read, marks each malformed structure with
// its fault (`fault` in the model) and goes on past it wherever the structure's size still
// says where the next one starts (what a listing of a damaged dump needs). Either way an
// input with no volume and no firmware file in it is an Error.
enum class Parse { Strict, Lenient };

Image parseImage(Bytes bytes, Parse mode = Parse::Strict);
// How many structures a lenient parse marked as malformed, nested ones included.
size_t faultCount(const Image& image);
// One firmware file, exactly as long as its header says (a .ffs file).
File parseFirmwareFile(ByteView bytes);

}  // namespace fw
