/*
 * Writes through a sibling file named after the target plus ".partial", renamed over the target
 * only when complete, so a failed write leaves an existing target untouched.
 */
#include "emu/base/OutputFile.h"

#include <filesystem>
#include <fstream>

#include "emu/base/LoadError.h"

namespace emu {

void writeOutputFile(const std::string& path, const std::string& option, const std::function<void(std::ostream&)>& write) {
  const std::filesystem::path target(path);
  std::error_code error;
  if (std::filesystem::is_directory(target, error)) throw LoadError(option + " " + path + ": is a directory");
  const std::filesystem::path partial = target.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw LoadError(option + " " + path + ": cannot be written");
    write(out);
    // Forces buffered bytes out, so that a full disk shows in the stream's state before the
    // rename.
    out.flush();
    if (!out) {
      // Closed first, since some systems refuse to remove an open file.
      out.close();
      std::filesystem::remove(partial, error);
      throw LoadError(option + " " + path + ": write failed");
    }
  }
  std::filesystem::rename(partial, target, error);
  if (error) {
    std::filesystem::remove(partial, error);
    throw LoadError(option + " " + path + ": cannot be written");
  }
}

}  // namespace emu
