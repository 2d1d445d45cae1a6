// Reads a fuzz input front to back. Past the end every read yields zeros, so any prefix of
// an input is itself a valid input (the empty one included), and a mutation that cuts an
// input short changes only the fields it cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fuzz {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t remaining() const { return data_.size() - offset_; }
  bool empty() const { return remaining() == 0; }

  uint8_t u8() { return offset_ < data_.size() ? data_[offset_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }
  uint64_t u64() { return u32() | static_cast<uint64_t>(u32()) << 32; }

  // Up to `count` bytes, fewer when the input ends first.
  std::vector<uint8_t> bytes(size_t count) {
    const size_t take = count < remaining() ? count : remaining();
    std::vector<uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                             data_.begin() + static_cast<std::ptrdiff_t>(offset_ + take));
    offset_ += take;
    return out;
  }

 private:
  std::span<const uint8_t> data_;
  size_t offset_ = 0;
};

}  // namespace fuzz
