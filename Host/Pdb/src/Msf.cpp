#include "Msf.h"
#include "RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pdb {

bool isRegularFile(const std::string& path, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return true;
  const bool exists = std::filesystem::exists(path, ec);
  if (error) *error = path + (exists ? ": not a regular file" : ": no such file");
  return false;
}

namespace {

constexpr char kMagic[] =
    "Microsoft C/C++ MSF 7.00\r\n\x1a"
    "DS\0\0";
constexpr size_t kMagicSize = 32;
constexpr size_t kSuperBlockSize = kMagicSize + 6 * sizeof(uint32_t);
constexpr uint32_t kNilStream = 0xFFFFFFFF;  // a stream the directory lists without blocks

uint32_t blocksFor(uint64_t size, uint32_t blockSize) {
  return static_cast<uint32_t>((size + blockSize - 1) / blockSize);
}

}  // namespace

std::string ByteReader::string(size_t at) const {
  check(at, 1);
  const auto* start = bytes_.data() + at;
  const auto* end = std::find(start, bytes_.data() + bytes_.size(), uint8_t{0});
  if (end == bytes_.data() + bytes_.size()) throw MsfError(std::string(what_) + " ends inside a name");
  return std::string(start, end);
}

void ByteReader::check(size_t at, size_t size) const {
  if (at > bytes_.size() || size > bytes_.size() - at) throw MsfError(std::string(what_) + " is cut short");
}

Msf::Msf(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw MsfError("cannot be opened");
  std::vector<uint8_t> super(kSuperBlockSize);
  if (::pread(fd_, super.data(), super.size(), 0) != static_cast<ssize_t>(super.size()) ||
      std::memcmp(super.data(), kMagic, kMagicSize) != 0)
    throw MsfError("no MSF 7.00 superblock");
  const ByteReader header(super, "the superblock");
  blockSize_ = header.read<uint32_t>(kMagicSize);
  blockCount_ = header.read<uint32_t>(kMagicSize + 8);
  const uint32_t directorySize = header.read<uint32_t>(kMagicSize + 12);
  const uint32_t blockMapBlock = header.read<uint32_t>(kMagicSize + 20);
  if (blockSize_ < 512 || blockSize_ > 65536 || (blockSize_ & (blockSize_ - 1)) != 0)
    throw MsfError("a block size of " + std::to_string(blockSize_) + " bytes");
  // The block map lists the directory's blocks; the directory lists every stream's.
  const uint32_t directoryBlocks = blocksFor(directorySize, blockSize_);
  if (directoryBlocks > blockSize_ / sizeof(uint32_t)) throw MsfError("a stream directory too big for its map");
  const std::vector<uint8_t> map = readBlocks({blockMapBlock}, directoryBlocks * sizeof(uint32_t));
  std::vector<uint32_t> directoryList(directoryBlocks);
  std::memcpy(directoryList.data(), map.data(), map.size());
  const std::vector<uint8_t> directory = readBlocks(directoryList, directorySize);
  const ByteReader reader(directory, "the stream directory");
  const uint32_t count = reader.read<uint32_t>(0);
  reader.check(4, uint64_t{count} * 4);
  streams_.resize(count);
  size_t at = 4 + size_t{count} * 4;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = reader.read<uint32_t>(4 + size_t{i} * 4);
    Stream& stream = streams_[i];
    stream.size = size == kNilStream ? 0 : size;
    stream.blocks.resize(blocksFor(stream.size, blockSize_));
    for (uint32_t& block : stream.blocks) {
      block = reader.read<uint32_t>(at);
      at += 4;
    }
  }
}

Msf::~Msf() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<uint8_t> Msf::stream(uint32_t index, size_t limit) const {
  if (index >= streams_.size()) throw MsfError("no stream " + std::to_string(index));
  const Stream& stream = streams_[index];
  const size_t size = std::min<size_t>(stream.size, limit);
  return readBlocks({stream.blocks.begin(), stream.blocks.begin() + blocksFor(size, blockSize_)}, size);
}

std::vector<uint8_t> Msf::readBlocks(const std::vector<uint32_t>& blocks, size_t size) const {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0, at = 0; at < size; ++i, at += blockSize_) {
    if (blocks[i] >= blockCount_) throw MsfError("a block past the file's last");
    const size_t length = std::min<size_t>(blockSize_, size - at);
    const off_t offset = static_cast<off_t>(blocks[i]) * blockSize_;
    if (::pread(fd_, bytes.data() + at, length, offset) != static_cast<ssize_t>(length))
      throw MsfError("a block past the end of the file");
  }
  return bytes;
}

}  // namespace pdb
