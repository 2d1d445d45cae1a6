#include "fw/Bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fw {

Bytes readFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) throw Error(path + ": " + error.message());
  if (fs::is_directory(status)) throw Error(path + ": a directory, not a file");
  if (!fs::is_regular_file(status)) throw Error(path + ": not a regular file");
  const uintmax_t size = fs::file_size(path, error);
  if (error) throw Error(path + ": " + error.message());
  if (size > kMaxInputSize)
    throw Error(path + ": " + hexUpper(size) + " bytes, more than the " + hexUpper(kMaxInputSize) +
                " a firmware file may have");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": " + std::strerror(errno));
  Bytes bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<uintmax_t>(in.gcount()) != size) throw Error(path + ": the file changed or ended while it was read");
  return bytes;
}

}  // namespace fw
