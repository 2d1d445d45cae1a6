// The listing as JSON (`orvalisk-fw list --json`), for scripts and for comparing with other
// tools: the same tree as the text listing, every offset, size and attribute a hex string
// ("0x1A2B", so 64-bit values survive any JSON reader), every GUID in registry form, and a
// missing name or text null. Offsets of what lies inside a compressed section are offsets
// into its decompressed data, as in the text listing.
#pragma once

#include <string>

#include "fw/Model.h"

namespace fw {

std::string listImageJson(const Image& image);

}  // namespace fw
