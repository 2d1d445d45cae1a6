// Writing the files a user names (--vcd, --dump-log, --junit): the content goes to
// "<path>.partial" and replaces the path only once it is whole, so a failed write leaves
// no partial file and an earlier file stays as it was.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace emu {

// Throws LoadError "<option> <path>: <why>" (a directory, cannot be written, write failed).
void writeOutputFile(const std::string& path, const std::string& option, const std::function<void(std::ostream&)>& write);

}  // namespace emu
