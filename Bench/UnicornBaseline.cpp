// The yardstick for the emulator's cost: a bare Unicorn engine doing the work of one load
// and nothing else. It maps the same guest RAM (8 MiB of SMRAM, 4 MiB of boot-services
// memory, a code page), translates as many distinct blocks holding as many instructions
// as the load translates, and runs as many blocks and instructions as the load runs, with
// one block hook counting them; then it prints what it ran. The blocks are a cold chain,
// each run once, then a hot loop, the way a load runs most of its code once and loops in
// a few places. No device model, no service stubs, no report: what the emulator costs
// beyond this is its own.
//
// The defaults are the typical load's figures; bench runs pass each scenario's.
//
// --warm N: the bare warm limit, what a load on a shared engine could cost at best. The
// same engine runs the chain N more times after the first, each from the state before it:
// the registers from a saved context and the page the chain stores into copied back with
// memcpy. It prints the time one such run takes.
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include "cli/CommandLine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/OutputFile.h"

namespace {

constexpr uint64_t kSmramBase = 0x7F000000, kSmramSize = 0x00800000;
constexpr uint64_t kBootBase = 0x10000000, kBootSize = 0x00400000;
constexpr uint64_t kCodeBase = 0x0E000000;

struct Workload {
  uint64_t instructions = 1703;
  uint64_t blocks = 636;
  uint64_t distinct = 121;                // different blocks (translations)
  uint64_t translatedInstructions = 514;  // the instructions in them
};

// A block: fillers (a store into SMRAM, an add, alternately), then `jmp` to the next
// block; the last one counts the loop down instead and jumps back to the first hot block.
struct Chain {
  std::vector<uint8_t> code;
  uint64_t hotStart = 0;                  // offset of the first block of the loop
  uint64_t loops = 1;                     // times round the loop (RCX)
  uint64_t blocks = 0, instructions = 0;  // what a run executes
};

// `count` block sizes of at least two instructions adding up to about `total`.
std::vector<unsigned> spread(uint64_t count, uint64_t total) {
  std::vector<unsigned> sizes;
  for (uint64_t n = 0; n < count; ++n) {
    const auto upTo = [&](uint64_t k) { return std::max<uint64_t>(k * total / count, 2 * k); };
    sizes.push_back(static_cast<unsigned>(std::min<uint64_t>(upTo(n + 1) - upTo(n), 16)));
  }
  return sizes;
}

// Cold blocks run once, hot blocks `loops` times: with c + h = distinct blocks of
// C + H = translated instructions, c + h * loops = blocks and C + H * loops = instructions.
Chain chainCode(const Workload& work) {
  const uint64_t distinct = std::max<uint64_t>(1, std::min(work.distinct, work.blocks));
  const uint64_t translated =
      std::clamp(work.translatedInstructions, 2 * distinct, std::max(work.instructions, 2 * distinct));
  uint64_t hot = 0, loops = 1;
  if (work.blocks > distinct) {
    hot = std::clamp<uint64_t>(distinct / 10, 1, distinct);
    loops = 1 + (work.blocks - distinct + hot - 1) / hot;
  }
  const uint64_t rest = work.instructions > translated ? work.instructions - translated : 0;
  const uint64_t hotInstructions = hot ? std::max<uint64_t>((rest + (loops - 1) / 2) / (loops - 1), 2 * hot) : 0;
  std::vector<unsigned> sizes = spread(distinct - hot, translated > hotInstructions ? translated - hotInstructions : 0);
  const std::vector<unsigned> hotSizes = spread(hot, hotInstructions);
  sizes.insert(sizes.end(), hotSizes.begin(), hotSizes.end());

  Chain chain;
  chain.loops = loops;
  std::vector<uint8_t>& code = chain.code;
  auto rel32 = [&](int64_t target) {
    const int64_t from = static_cast<int64_t>(code.size()) + 4;
    const auto rel = static_cast<uint32_t>(static_cast<int32_t>(target - from));
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(rel >> (8 * i)));
  };
  for (size_t block = 0; block < sizes.size(); ++block) {
    const bool isHot = block >= distinct - hot, last = block + 1 == sizes.size();
    if (block == distinct - hot) chain.hotStart = code.size();
    const unsigned size = sizes[block];
    chain.blocks += isHot ? loops : 1;
    chain.instructions += uint64_t{size} * (isHot ? loops : 1);
    const unsigned fillers = size - (last && hot ? 2 : 1);
    for (unsigned i = 0; i < fillers; ++i) {
      if (i % 2 == 0)
        code.insert(code.end(), {0x48, 0x89, 0x07});  // mov [rdi], rax
      else
        code.insert(code.end(), {0x48, 0x83, 0xC0, 0x01});  // add rax, 1
    }
    if (last && hot) {
      code.insert(code.end(), {0x48, 0xFF, 0xC9, 0x0F, 0x85});  // dec rcx; jnz first hot block
      rel32(static_cast<int64_t>(chain.hotStart));
    } else {
      code.push_back(0xE9);  // jmp next
      rel32(static_cast<int64_t>(code.size()) + 4);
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

// `runs` more runs of the chain from the state `saved` and `page` hold (the chain's one
// page of stores, at `host`): seconds per run, by the clock, as engine_bench times a warm
// load. The run ends at the chain's HLT (the exit address is off, so Unicorn translates
// nothing again between runs).
double warmRuns(uc_engine* uc, uc_context* saved, uint8_t* host, const std::vector<uint8_t>& page, uint64_t runs) {
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < runs; ++i) {
    std::memcpy(host, page.data(), page.size());
    check(uc_context_restore(uc, saved), "context restore");
    check(uc_emu_start(uc, kCodeBase, 0, 0, 0), "run");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(runs);
}

}  // namespace

int main(int argc, char** argv) {
  files::StandardOutput output;  // a benchmark whose figures went nowhere fails
  Workload work;
  cli::Command app{"unicorn_baseline",
                   "A bare Unicorn engine running about the given instructions and blocks, one block hook."};
  app.option("--instructions", work.instructions, "instructions to run").positive();
  app.option("--blocks", work.blocks, "translation blocks to run").positive();
  app.option("--distinct", work.distinct, "different blocks among them").range(1, 65536);
  app.option("--translated-instructions", work.translatedInstructions, "instructions in those").positive();
  uint64_t warm = 0;
  app.option("--warm", warm, "runs on the same engine after the first, each from a restored state").range(0, 1 << 30);
  if (auto exit = app.parse(argc, argv)) return *exit;

  const Chain chain = chainCode(work);
  const std::vector<uint8_t>& code = chain.code;

  uc_engine* uc = nullptr;
  check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "open");
  // Warm, SMRAM is host memory of the benchmark's own, so that a run's restore is a memcpy.
  void* smram = nullptr;
  if (warm) {
    smram = mmap(nullptr, kSmramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (smram == MAP_FAILED) check(UC_ERR_NOMEM, "SMRAM's host memory");
    check(uc_mem_map_ptr(uc, kSmramBase, kSmramSize, UC_PROT_READ | UC_PROT_WRITE, smram), "map SMRAM");
    check(uc_ctl_exits_enable(uc), "exits");
  } else {
    check(uc_mem_map(uc, kSmramBase, kSmramSize, UC_PROT_READ | UC_PROT_WRITE), "map SMRAM");
  }
  check(uc_mem_map(uc, kBootBase, kBootSize, UC_PROT_READ), "map boot-services memory");
  const uint64_t codeSize = (code.size() + 0xFFF) & ~uint64_t{0xFFF};
  check(uc_mem_map(uc, kCodeBase, codeSize, UC_PROT_READ | UC_PROT_EXEC), "map code");
  check(uc_mem_write(uc, kCodeBase, code.data(), code.size()), "write code");
  uint64_t blocks = 0;
  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&countBlock), &blocks, 1, 0), "block hook");
  const uint64_t rdi = kSmramBase + 0x1000, rcx = chain.loops;
  check(uc_reg_write(uc, UC_X86_REG_RDI, &rdi), "RDI");
  check(uc_reg_write(uc, UC_X86_REG_RCX, &rcx), "RCX");
  double perRun = 0;
  if (warm) {
    uc_context* saved = nullptr;
    check(uc_context_alloc(uc, &saved), "context alloc");
    check(uc_context_save(uc, saved), "context save");
    auto* stored = static_cast<uint8_t*>(smram) + (rdi - kSmramBase);
    const std::vector<uint8_t> page(stored, stored + 0x1000);
    check(uc_emu_start(uc, kCodeBase, 0, 0, 0), "run");
    const uint64_t first = blocks;  // what the hook counted of the first run
    perRun = warmRuns(uc, saved, stored, page, warm);
    blocks = first;
    uc_context_free(saved);
  } else {
    check(uc_emu_start(uc, kCodeBase, kCodeBase + code.size() - 1, 0, 0), "run");
  }
  uc_close(uc);
  if (smram) munmap(smram, kSmramSize);

  std::printf("blocks %llu (%llu counted by the hook), instructions %llu\n",
              static_cast<unsigned long long>(chain.blocks), static_cast<unsigned long long>(blocks),
              static_cast<unsigned long long>(chain.instructions));
  if (warm) std::printf("warm: %.2f us per run (%llu runs)\n", perRun * 1e6, static_cast<unsigned long long>(warm));
  if (auto failure = output.finish()) {
    std::fprintf(stderr, "unicorn_baseline: error: %s\n", failure->c_str());
    return 2;
  }
  return 0;
}
