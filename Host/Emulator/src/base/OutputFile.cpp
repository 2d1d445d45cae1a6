#include "emu/base/OutputFile.h"

#include <sstream>

#include "emu/base/LoadError.h"
#include "files/OutputFile.h"

namespace emu {

void writeOutputFile(const std::string& path, const std::string& option,
                     const std::function<void(std::ostream&)>& write) {
  std::ostringstream text;
  write(text);
  try {
    files::writeOutputFile(path, text.view());
  } catch (const files::OutputError& error) {
    throw LoadError(option + " " + error.what());
  }
}

}  // namespace emu
