// Reads a firmware image (flash image, firmware volume or single firmware file) into the
// model, checking what the PI specification lets a reader check: signatures, header and
// data checksums, sizes that stay inside their container, decompression. Any fault is an
// Error whose one-line message says where.
#pragma once

#include <string>

#include "fw/Model.h"

namespace fw {

Image parseImage(Bytes bytes);
// One firmware file, exactly as long as its header says (a .ffs file).
File parseFirmwareFile(ByteView bytes);

}  // namespace fw
