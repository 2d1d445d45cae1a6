// Byte access to the memory the module sees, by address: host memory in host tests
// (addresses are host pointers), guest memory in the emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sim {

class Memory {
 public:
  virtual ~Memory() = default;
  virtual void read(uint64_t address, void* out, size_t size) const = 0;
  virtual void write(uint64_t address, const void* data, size_t size) = 0;

  template <class T>
  T load(uint64_t address) const {
    T value;
    read(address, &value, sizeof value);
    return value;
  }
  template <class T>
  void store(uint64_t address, const T& value) {
    write(address, &value, sizeof value);
  }
  std::vector<uint8_t> bytes(uint64_t address, size_t size) const {
    std::vector<uint8_t> out(size);
    if (size) read(address, out.data(), size);
    return out;
  }
};

// Addresses are this process's own pointers.
class HostMemory : public Memory {
 public:
  void read(uint64_t address, void* out, size_t size) const override {
    std::memcpy(out, reinterpret_cast<const void*>(address), size);
  }
  void write(uint64_t address, const void* data, size_t size) override {
    std::memcpy(reinterpret_cast<void*>(address), data, size);
  }
};

}  // namespace sim
