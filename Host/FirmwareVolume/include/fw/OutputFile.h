// Writes an output file whole or not at all: the bytes go to a temporary file beside the
// target, which is renamed over it only once everything is on disk.
#pragma once

#include <string>

#include "fw/Bytes.h"

namespace fw {

void writeFileAtomically(const std::string& path, ByteView bytes);

}  // namespace fw
