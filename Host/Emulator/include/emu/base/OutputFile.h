// Writing the files a user names (--vcd, --dump-log, --junit) through files::writeOutputFile:
// whole or not at all, a device or a link never replaced, a file's mode kept.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace emu {

// Throws LoadError "<option> <path>: <why>" (a directory, cannot be written, write failed).
void writeOutputFile(const std::string& path, const std::string& option,
                     const std::function<void(std::ostream&)>& write);

}  // namespace emu
