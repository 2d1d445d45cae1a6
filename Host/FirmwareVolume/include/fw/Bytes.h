// Byte buffers and the little-endian field access every firmware structure uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/Hex.h"

namespace fw {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// A malformed input or a request that cannot be met; the message is one line.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline uint64_t readLe(ByteView bytes, size_t offset, size_t width) {
  if (offset > bytes.size() || width > bytes.size() - offset) throw Error("read past the end of the data");
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t(bytes[offset + i]) << (8 * i);
  return value;
}
inline uint8_t read8(ByteView b, size_t o) { return uint8_t(readLe(b, o, 1)); }
inline uint16_t read16(ByteView b, size_t o) { return uint16_t(readLe(b, o, 2)); }
inline uint32_t read24(ByteView b, size_t o) { return uint32_t(readLe(b, o, 3)); }
inline uint32_t read32(ByteView b, size_t o) { return uint32_t(readLe(b, o, 4)); }
inline uint64_t read64(ByteView b, size_t o) { return readLe(b, o, 8); }

inline void writeLe(std::span<uint8_t> bytes, size_t offset, uint64_t value, size_t width) {
  if (offset > bytes.size() || width > bytes.size() - offset) throw Error("write past the end of the data");
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

inline void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The 8-bit sum of a byte range (FFS checksums make it zero).
inline uint8_t sum8(ByteView bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum;
}

// "0x1A2B", as the firmware writes numbers.
using text::hexUpper;

// The largest file the tool reads: flash parts hold 64 MiB at most.
inline constexpr uint64_t kMaxInputSize = uint64_t(512) << 20;

// Reads a whole regular file; errors name the file.
Bytes readFile(const std::string& path);

}  // namespace fw
