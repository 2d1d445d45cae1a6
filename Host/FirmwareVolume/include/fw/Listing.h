// The text `orvalisk-fw list` prints: every volume (nested ones indented under the file
// that holds them) with its size and free space, and every file with GUID, type, size and
// user-interface name; with `sections`, each file's sections too.
#pragma once

#include <string>

#include "fw/Model.h"

namespace fw {

std::string listImage(const Image& image, bool sections = false);

}  // namespace fw
