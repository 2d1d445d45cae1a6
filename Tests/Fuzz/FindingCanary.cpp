// A libFuzzer target with one planted fault, for the test of scripts/fuzz-findings.sh: an
// input that starts with "BOOM" breaks its invariant as the real targets report theirs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "BOOM", 4) == 0) {
    std::fprintf(stderr, "fuzz invariant broken: the canary's input starts with BOOM (%zu bytes)\n", size);
    std::abort();
  }
  return 0;
}
