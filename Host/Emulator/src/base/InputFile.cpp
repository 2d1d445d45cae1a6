#include "emu/base/InputFile.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "emu/base/LoadError.h"
#include "text/Printable.h"

namespace emu {

std::vector<uint8_t> readInputFile(const std::string& path, std::string_view what, uint64_t maxSize) {
  namespace fs = std::filesystem;
  const std::string named = text::printable(path);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) throw LoadError(fmt::format("cannot open {} {}", what, named));
  auto refuse = [&](std::string_view why) { return LoadError(fmt::format("cannot read {} {}: {}", what, named, why)); };
  if (fs::is_directory(status)) throw refuse("a directory, not a file");
  if (!fs::is_regular_file(status)) throw refuse("not a regular file");
  const uintmax_t size = fs::file_size(path, error);
  if (error) throw refuse(error.message());
  if (size > maxSize) throw refuse(fmt::format("{} bytes, more than the {} such a file may have", size, maxSize));

  std::ifstream in(path, std::ios::binary);
  if (!in) throw LoadError(fmt::format("cannot open {} {}", what, named));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<uintmax_t>(in.gcount()) != size) throw refuse("the file changed or ended while it was read");
  return bytes;
}

}  // namespace emu
