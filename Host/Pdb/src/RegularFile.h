// The check both PDB readers make before opening a file (kept apart from Msf.h, which the
// LLVM-based reader, built without RTTI, does not include).
#pragma once

#include <string>

namespace pdb {

// Whether `path` names a regular file; where it does not, *error (when given) says
// "PATH: no such file" or "PATH: not a regular file".
bool isRegularFile(const std::string& path, std::string* error);

}  // namespace pdb
