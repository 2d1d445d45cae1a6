// The multi-stream file a PDB is: numbered streams, each a list of fixed-size blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdb {

// What is wrong with the file, in a few words ("stream 3 runs past the file").
struct MsfError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Little-endian fields of a stream, bounds-checked: reading past the end throws MsfError.
class ByteReader {
 public:
  ByteReader(const std::vector<uint8_t>& bytes, const char* what) : bytes_(bytes), what_(what) {}
  template <typename T>
  T read(size_t at) const {
    T value;
    check(at, sizeof value);
    std::memcpy(&value, bytes_.data() + at, sizeof value);
    return value;
  }
  // The NUL-terminated string at `at`.
  std::string string(size_t at) const;
  void check(size_t at, size_t size) const;
  size_t size() const { return bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  const char* what_;
};

class Msf {
 public:
  // Reads the superblock and the stream directory; throws MsfError.
  explicit Msf(const std::string& path);
  ~Msf();
  Msf(const Msf&) = delete;
  Msf& operator=(const Msf&) = delete;

  size_t streamCount() const { return streams_.size(); }
  // The first `limit` bytes of stream `index` (all of it by default); throws MsfError for
  // a stream the directory does not list.
  std::vector<uint8_t> stream(uint32_t index, size_t limit = SIZE_MAX) const;

 private:
  struct Stream {
    uint32_t size = 0;
    std::vector<uint32_t> blocks;
  };
  std::vector<uint8_t> readBlocks(const std::vector<uint32_t>& blocks, size_t size) const;

  int fd_ = -1;
  uint32_t blockSize_ = 0, blockCount_ = 0;
  std::vector<Stream> streams_;
};

}  // namespace pdb
