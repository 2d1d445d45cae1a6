// The memory-log reader: any dump is decoded or refused with a reason; a decoded log
// holds exactly the bytes below the write index, unscrambled.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "memlog/MemoryLogReader.h"

namespace {

[[noreturn]] void broken(const char* why) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", why);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the scramble mask, the rest is the dump.
  if (size == 0) return 0;
  const uint8_t mask = data[0];
  const std::span<const uint8_t> area(data + 1, size - 1);
  const memlog::DecodeResult result = memlog::decodeMemoryLog(area, mask);
  if (!result) {
    if (result.error.empty()) broken("refused without a reason");
    return 0;
  }
  const memlog::MemoryLog& log = *result.log;
  const size_t used = std::min<size_t>(log.writeIndex, memlog::kDataAreaSize);
  if (log.text.size() != used) broken("text length differs from the write index");
  if (log.full != (log.writeIndex >= memlog::kDataAreaSize)) broken("full flag disagrees with the write index");
  for (size_t i = 0; i < used; ++i) {
    if (static_cast<uint8_t>(log.text[i] ^ mask) != area[memlog::kDataOffset + i]) broken("a byte decoded wrongly");
  }
  return 0;
}
