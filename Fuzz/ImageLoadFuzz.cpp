// The real image, loaded and run on the emulator the way the SMM core runs it, on a
// board, HOB list and fault schedule chosen by the input. Any stop other than the
// entry point's return (a bad access, a write outside SMRAM, a pool overrun or underrun, a
// use after free, a write into the SMST, a hang), a read of pool bytes nothing wrote, and
// any broken invariant of what the load left behind, is a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Support/GuestFeedback.h"
#include "Support/ImageBudget.h"
#include "Support/LoadCase.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/LoadInvariants.h"
#include "sim/smm/LoadInvariants.h"

namespace {

// The guest's memory as the checks read it.
class GuestView : public sim::Memory {
 public:
  explicit GuestView(const emu::SmmLoad& load) : load_(load) {}
  void read(uint64_t address, void* out, size_t size) const override {
    const std::vector<uint8_t> bytes = load_.guestBytes(address, size);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(out));
  }
  void write(uint64_t, const void*, size_t) override { std::abort(); }  // the checks only read

 private:
  const emu::SmmLoad& load_;
};

// The variable's file, else the file of that name beside the executable (where a cluster
// fuzzer's build puts it, see .clusterfuzzlite/build.sh), else the build's own.
std::string imagePath(const char* name, const char* fallback) {
  const char* path = std::getenv(name);
  if (path && *path) return path;
  std::error_code error;
  const std::filesystem::path beside =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / std::filesystem::path(fallback).filename();
  return !error && std::filesystem::is_regular_file(beside, error) ? beside.string() : fallback;
}

// One engine for many inputs: each load starts from the engine's snapshot, as a fresh
// one would. Inputs that take new paths, or are counted again instruction by instruction,
// keep translating code, and Unicorn empties its code buffer only once the buffer is full:
// on 2.1.1 one engine grows to some 1.2 GB that way (a campaign of 2,000,000 inputs on one
// engine, with no crash), and on 2.0.1 tens of thousands of loads in, its block chaining had
// followed a freed block (a crash in tb_set_jmp_target, with no input to blame). A new
// engine every so many inputs keeps a process at tens of megabytes and far below either.
// A bad image is no finding of the input: it stops the campaign at once.
constexpr unsigned kInputsPerEngine = 10'000;

emu::LoadEngine& engineForInput() {
  static std::unique_ptr<emu::LoadEngine> shared;
  static unsigned inputs = 0;
  if (shared && ++inputs < kInputsPerEngine) return *shared;
  inputs = 0;
  shared.reset();
  try {
    shared = std::make_unique<emu::LoadEngine>(imagePath("ORVALISK_FUZZ_IMAGE", ORVALISK_FUZZ_IMAGE),
                                               imagePath("ORVALISK_FUZZ_MAP", ORVALISK_FUZZ_MAP));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz-image_load: %s\n", error.what());
    std::exit(2);
  }
  return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::LoadCase load = fuzz::decodeLoadCase({data, size}, true);
  emu::LoadOptions options;
  options.platform = load.platform;
  options.smmCore = load.smmCore;
  options.instructionBudget = fuzz::imageBudget(load);
  // A load is judged by how it stopped and what it left, never by its trace: the latest
  // access is all the engine needs (whether a device claimed an MMIO access). Every access
  // is still counted and timed; a poll run ahead then writes one record, not one for every
  // record a longer trace would keep (on a slow UART, most of what a load cost).
  options.traceRecordsKept = 1;
  emu::LoadEngine& engine = engineForInput();
  options.blocks = fuzz::guestFeedback(engine.image(), imagePath("ORVALISK_FUZZ_PDB", ORVALISK_FUZZ_PDB));

  std::optional<emu::SmmLoad> run;
  try {
    run.emplace(engine, options);
  } catch (const std::exception& error) {
    fuzz::failInvariant(std::string("the load was refused: ") + error.what(), load);
  }
  const emu::Stop& stop = run->run();
  // A stuck transmitter is waited on without end, as the module is built to.
  if (stop.kind == emu::StopKind::Budget && load.anyUartStuck()) return 0;
  if (stop.kind != emu::StopKind::Returned) {
    fuzz::failInvariant(std::string(emu::stopKindName(stop.kind)) + ": " + stop.message, load);
  }
  if (!run->guardViolations().empty()) fuzz::failInvariant("guard violation after the return", load);
  if (const auto reads = emu::uninitialisedReadsJudged(*run); !reads.empty()) fuzz::failInvariant(reads.front(), load);
  const GuestView memory(*run);
  if (std::string why = sim::checkLoad(load.smmCore, run->core(), memory, run->status()); !why.empty()) {
    fuzz::failInvariant(why, load);
  }
  return 0;
}
