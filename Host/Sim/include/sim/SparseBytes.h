// A large byte array that costs memory only where it has been written: fixed-size pages
// allocated on the first write, every other byte reading 0. For device memory a run
// mostly leaves untouched (the 4 MiB log area).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace sim {

class SparseBytes {
 public:
  static constexpr size_t kPageSize = 4096;

  explicit SparseBytes(size_t size) : size_(size), pages_((size + kPageSize - 1) / kPageSize) {}
  // A copy holds the same bytes, in pages of its own: a page the copy already has is
  // written over, one the source lacks is let go.
  SparseBytes(const SparseBytes& other) : size_(other.size_), pages_(other.pages_.size()) { copyPages(other); }
  SparseBytes& operator=(const SparseBytes& other) {
    if (this == &other) return *this;
    if (pages_.size() != other.pages_.size()) *this = SparseBytes(other.size_);
    size_ = other.size_;
    copyPages(other);
    return *this;
  }
  SparseBytes(SparseBytes&&) = default;
  SparseBytes& operator=(SparseBytes&&) = default;

  size_t size() const { return size_; }

  uint8_t get(size_t offset) const {
    const auto& page = pages_[offset / kPageSize];
    return page ? (*page)[offset % kPageSize] : 0;
  }
  void set(size_t offset, uint8_t value) {
    auto& page = pages_[offset / kPageSize];
    if (!page) {
      if (value == 0) return;
      page = std::make_unique<Page>();
      page->fill(0);
      written_.push_back(static_cast<uint32_t>(offset / kPageSize));
    }
    (*page)[offset % kPageSize] = value;
  }

  // Bytes [offset, offset + count), which must lie inside.
  std::vector<uint8_t> slice(size_t offset, size_t count) const {
    std::vector<uint8_t> out(count);
    read(offset, out.data(), count);
    return out;
  }
  void write(size_t offset, const void* data, size_t count) {
    for (size_t i = 0; i < count; ++i) set(offset + i, static_cast<const uint8_t*>(data)[i]);
  }
  // Page by page: an untouched page reads as zeros without being allocated.
  void read(size_t offset, void* out, size_t count) const {
    auto* to = static_cast<uint8_t*>(out);
    while (count) {
      const size_t within = offset % kPageSize, chunk = std::min(count, kPageSize - within);
      const auto& page = pages_[offset / kPageSize];
      if (page)
        std::memcpy(to, page->data() + within, chunk);
      else
        std::memset(to, 0, chunk);
      to += chunk, offset += chunk, count -= chunk;
    }
  }

 private:
  using Page = std::array<uint8_t, kPageSize>;
  // Page by page of those either side has (both the same size).
  void copyPages(const SparseBytes& other) {
    for (uint32_t index : written_) {
      if (!other.pages_[index]) pages_[index].reset();
    }
    for (uint32_t index : other.written_) {
      if (!pages_[index]) pages_[index] = std::make_unique<Page>();
      *pages_[index] = *other.pages_[index];
    }
    written_ = other.written_;
  }
  size_t size_;
  std::vector<std::unique_ptr<Page>> pages_;
  std::vector<uint32_t> written_;  // the pages allocated, in the order they were
};

}  // namespace sim
