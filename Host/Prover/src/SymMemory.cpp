#include "SymMemory.h"

namespace prove {

Val SymMemory::readByte(const Terms& t, uint64_t address) const {
  auto it = pages_.find(address & ~(kPage - 1));
  if (it == pages_.end()) return t.num(0, 8);
  const auto offset = static_cast<uint16_t>(address & (kPage - 1));
  if (!it->second->terms.empty()) {
    auto term = it->second->terms.find(offset);
    if (term != it->second->terms.end()) return Val{8, 0, term->second};
  }
  return t.num(it->second->bytes[offset], 8);
}

SymMemory::Page& SymMemory::writable(uint64_t page) {
  auto& slot = pages_[page];
  if (!slot) {
    slot = std::make_shared<Page>();
  } else if (slot.use_count() > 1) {
    slot = std::make_shared<Page>(*slot);
  }
  return *slot;
}

void SymMemory::writeByte(uint64_t address, const Val& byte) {
  Page& page = writable(address & ~(kPage - 1));
  const auto offset = static_cast<uint16_t>(address & (kPage - 1));
  if (byte.sym()) {
    page.terms.insert_or_assign(offset, *byte.e);
  } else {
    page.bytes[offset] = static_cast<uint8_t>(byte.c);
    if (!page.terms.empty()) page.terms.erase(offset);
  }
}

bool SymMemory::readConcrete(uint64_t address, uint8_t* out, size_t size) const {
  for (size_t i = 0; i < size; ++i) {
    const uint64_t at = address + i;
    auto it = pages_.find(at & ~(kPage - 1));
    if (it == pages_.end()) {
      out[i] = 0;
      continue;
    }
    const auto offset = static_cast<uint16_t>(at & (kPage - 1));
    if (it->second->terms.count(offset)) return false;
    out[i] = it->second->bytes[offset];
  }
  return true;
}

void SymMemory::writeConcrete(uint64_t address, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint64_t at = address + i;
    Page& page = writable(at & ~(kPage - 1));
    const auto offset = static_cast<uint16_t>(at & (kPage - 1));
    page.bytes[offset] = data[i];
    if (!page.terms.empty()) page.terms.erase(offset);
  }
}

bool SymMemory::same(const SymMemory& other) const {
  if (pages_.size() != other.pages_.size()) return false;
  for (auto a = pages_.begin(), b = other.pages_.begin(); a != pages_.end(); ++a, ++b) {
    if (a->first != b->first) return false;
    if (a->second == b->second) continue;
    if (a->second->bytes != b->second->bytes || a->second->terms.size() != b->second->terms.size()) return false;
    for (const auto& [offset, term] : a->second->terms) {
      auto it = b->second->terms.find(offset);
      if (it == b->second->terms.end() || !z3::eq(it->second, term)) return false;
    }
  }
  return true;
}

}  // namespace prove

namespace prove {

SymMemory SymMemory::merged(const Terms& t, const Val& chooseA, const SymMemory& a, const SymMemory& b) {
  SymMemory out = a;
  std::map<uint64_t, bool> pages;
  for (const auto& [page, _] : a.pages_) pages[page] = true;
  for (const auto& [page, _] : b.pages_) pages[page] = true;
  for (const auto& [page, _] : pages) {
    auto pa = a.pages_.find(page), pb = b.pages_.find(page);
    if (pa != a.pages_.end() && pb != b.pages_.end() && pa->second == pb->second) continue;
    for (uint64_t offset = 0; offset < kPage; ++offset) {
      const Val x = a.readByte(t, page + offset), y = b.readByte(t, page + offset);
      if (!x.sym() && !y.sym() && x.c == y.c) continue;
      if (x.sym() && y.sym() && z3::eq(*x.e, *y.e)) continue;
      out.writeByte(page + offset, t.ite(chooseA, x, y));
    }
  }
  return out;
}

}  // namespace prove
