#include "HostSmm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace testing_support {
namespace {

HostSmm* gCurrent = nullptr;
sim::SmmCore* gCurrentCore = nullptr;

// Every service slot holds a thunk of this one shape: whatever a service's own signature,
// its arguments are pointers and integers that travel in the first four argument
// registers, which is all the thunk reads; the service table cuts each to its width.
// Clang's function-type check (-fsanitize=function) would flag every such call, so the
// thunks carry no type signature for it to compare.
#if defined(__clang__)
#define ORVALISK_ANY_SIGNATURE __attribute__((no_sanitize("function")))
#else
#define ORVALISK_ANY_SIGNATURE
#endif
template <size_t Index>
ORVALISK_ANY_SIGNATURE EFI_STATUS EFIAPI serviceThunk(UINT64 a0, UINT64 a1, UINT64 a2, UINT64 a3) {
  return HostSmm::current().call(static_cast<sim::Service>(Index), {a0, a1, a2, a3});
}

template <size_t... Index>
sim::ServiceEntries thunks(std::index_sequence<Index...>) {
  return {reinterpret_cast<uint64_t>(&serviceThunk<Index>)...};
}

}  // namespace

sim::ServiceEntries hostServiceEntries() { return thunks(std::make_index_sequence<sim::kServiceCount>{}); }

void HostSmm::FreeArena::operator()(uint8_t* arena) const { std::free(arena); }

HostSmm::HostSmm(sim::SmmCoreConfig config) {
  if (gCurrent != nullptr) throw std::logic_error("HostSmm: only one may live at a time");
  constexpr size_t kArenaBytes = kBootBytes + kSmramBytes;
  auto* arena = static_cast<uint8_t*>(std::aligned_alloc(4096, kArenaBytes));
  if (arena == nullptr) throw std::bad_alloc();
  std::memset(arena, 0, kArenaBytes);
  arena_.reset(arena);

  uint64_t base = reinterpret_cast<uint64_t>(arena);
  sim::SmmLayout layout{};
  layout.bootBase = base;
  layout.bootSize = kBootBytes;
  layout.smramBase = base + kBootBytes;
  layout.smramSize = kSmramBytes;
  layout.smstBase = layout.smramBase;
  layout.poolBase = layout.smramBase + kSmstPageBytes;
  layout.poolSize = kSmramBytes - kSmstPageBytes;
  core_ = std::make_unique<sim::SmmCore>(memory_, layout, std::move(config));
  core_->build(hostServiceEntries());
  gCurrent = this;
  gCurrentCore = core_.get();
}

HostSmm::~HostSmm() {
  gCurrent = nullptr;
  gCurrentCore = nullptr;
}

sim::SmmCore& HostSmm::current() {
  if (gCurrentCore == nullptr) {
    std::fprintf(stderr, "HostSmm: a service was called with no SMM core in place\n");
    std::abort();
  }
  return *gCurrentCore;
}

}  // namespace testing_support
