/*
 * Formats numbers as 0x-prefixed uppercase hexadecimal and loads whole files, throwing Error on
 * failure.
 */
#include "fw/Bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fw {

std::string hex(uint64_t value) {
  // The longest value needs 19 bytes: the prefix, 16 digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": " + std::strerror(errno));
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(path + ": read failed");
  return bytes;
}

}  // namespace fw
