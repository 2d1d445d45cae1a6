// The yardstick for the emulator's cost: a bare Unicorn engine doing about the work of
// one load and nothing else. It maps the same guest RAM (8 MiB of SMRAM, 4 MiB of
// boot-services memory, a code page), runs a chain of distinct translation blocks in a
// loop until it has executed about the given number of instructions and blocks, with one
// block hook counting them, and prints what it ran. No device model, no service stubs,
// no report: what the emulator costs beyond this is its own.
//
// The defaults are the typical load's figures; bench runs pass each scenario's.
#include <unicorn/unicorn.h>

#include <CommandLine.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint64_t kSmramBase = 0x7F000000, kSmramSize = 0x00800000;
constexpr uint64_t kBootBase = 0x10000000, kBootSize = 0x00400000;
constexpr uint64_t kCodeBase = 0x0E000000;
constexpr uint64_t kBlockBytes = 64;  // every block starts at a multiple of this

struct Workload {
  uint64_t instructions = 1677;
  uint64_t blocks = 630;
  uint64_t distinct = 115;  // different blocks the loop runs through (translations)
};

// A block: fillers (a store into SMRAM, an add, alternately), then `jmp` to the next
// block; the last one counts the loop down instead and jumps back to the first.
struct Chain {
  std::vector<uint8_t> code;
  std::vector<unsigned> sizes;  // instructions per block
};

// Block sizes spread so that their mean is instructions / blocks.
Chain chainCode(unsigned distinct, uint64_t instructions, uint64_t blocks) {
  Chain chain;
  std::vector<uint8_t>& code = chain.code;
  auto rel32 = [&](int64_t target) {
    const int64_t from = static_cast<int64_t>(code.size()) + 4;
    const auto rel = static_cast<int32_t>(target - from);
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(static_cast<uint32_t>(rel) >> (8 * i)));
  };
  for (unsigned block = 0; block < distinct; ++block) {
    code.resize(block * kBlockBytes, 0x90);
    const bool last = block + 1 == distinct;
    const auto upTo = [&](uint64_t n) { return std::clamp<uint64_t>(n * instructions / blocks, 2 * n, 12 * n); };
    const auto size = static_cast<unsigned>(upTo(block + 1) - upTo(block));
    chain.sizes.push_back(size);
    const unsigned fillers = size - (last ? 2 : 1);
    for (unsigned i = 0; i < fillers; ++i) {
      if (i % 2 == 0) code.insert(code.end(), {0x48, 0x89, 0x07});  // mov [rdi], rax
      else code.insert(code.end(), {0x48, 0x83, 0xC0, 0x01});      // add rax, 1
    }
    if (last) {
      code.insert(code.end(), {0x48, 0xFF, 0xC9, 0x0F, 0x85});  // dec rcx; jnz first
      rel32(0);
    } else {
      code.push_back(0xE9);  // jmp next
      rel32(static_cast<int64_t>((block + 1) * kBlockBytes));
    }
  }
  code.push_back(0xF4);  // hlt: where the run ends
  return chain;
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    std::fprintf(stderr, "unicorn_baseline: %s: %s\n", what, uc_strerror(err));
    std::exit(2);
  }
}

void countBlock(uc_engine*, uint64_t, uint32_t, void* user) { ++*static_cast<uint64_t*>(user); }

}  // namespace

int main(int argc, char** argv) {
  Workload work;
  cli::Command app{"unicorn_baseline", "A bare Unicorn engine running about the given instructions and blocks, one block hook."};
  app.option("--instructions", work.instructions, "instructions to run").positive();
  app.option("--blocks", work.blocks, "translation blocks to run").positive();
  app.option("--distinct", work.distinct, "different blocks among them").range(1, 4096);
  if (auto exit = app.parse(argc, argv)) return *exit;

  const unsigned distinct = static_cast<unsigned>(std::min(work.distinct, work.blocks));
  // The loop runs `loops` times through the chain, the first time from a later block,
  // so that exactly `blocks` blocks run.
  const uint64_t loops = (work.blocks + distinct - 1) / distinct;
  const uint64_t skipped = loops * distinct - work.blocks;
  const Chain chain = chainCode(distinct, work.instructions, work.blocks);
  const std::vector<uint8_t>& code = chain.code;

  uc_engine* uc = nullptr;
  check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "open");
  check(uc_mem_map(uc, kSmramBase, kSmramSize, UC_PROT_READ | UC_PROT_WRITE), "map SMRAM");
  check(uc_mem_map(uc, kBootBase, kBootSize, UC_PROT_READ), "map boot-services memory");
  const uint64_t codeSize = (code.size() + 0xFFF) & ~uint64_t{0xFFF};
  check(uc_mem_map(uc, kCodeBase, codeSize, UC_PROT_READ | UC_PROT_EXEC), "map code");
  check(uc_mem_write(uc, kCodeBase, code.data(), code.size()), "write code");
  uint64_t blocks = 0;
  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&countBlock), &blocks, 1, 0), "block hook");
  const uint64_t rdi = kSmramBase + 0x1000, rcx = loops;
  check(uc_reg_write(uc, UC_X86_REG_RDI, &rdi), "RDI");
  check(uc_reg_write(uc, UC_X86_REG_RCX, &rcx), "RCX");
  check(uc_emu_start(uc, kCodeBase + skipped * kBlockBytes, kCodeBase + code.size() - 1, 0, 0), "run");
  uc_close(uc);

  uint64_t instructions = 0;
  for (unsigned block = 0; block < distinct; ++block) {
    instructions += chain.sizes[block] * (loops - (block < skipped ? 1 : 0));
  }
  std::printf("blocks %llu (%u distinct), instructions %llu\n", static_cast<unsigned long long>(blocks), distinct,
              static_cast<unsigned long long>(instructions));
  return 0;
}
