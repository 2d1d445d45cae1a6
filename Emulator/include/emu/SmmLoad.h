// One load of a driver image the way an SMM core does it, on a fresh simulated board:
// check and relocate the image into SMRAM, lay out the DXE and SMM tables, call
// _ModuleEntryPoint with the image handle and the system table, and keep everything the
// run left behind for the report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/GuestMachine.h"
#include "emu/PeImage.h"
#include "emu/SymbolMap.h"
#include "sim/Platform.h"
#include "sim/SmmCore.h"

namespace emu {

// The guest's memory map.
namespace layout {
constexpr uint64_t kSmramBase = 0x7F000000, kSmramSize = 0x00800000;
constexpr uint64_t kGuardPage = kSmramBase, kGuardSize = 0x1000;  // unmapped, below the stack
constexpr uint64_t kStackBase = kGuardPage + kGuardSize, kStackSize = 0x10000;
constexpr uint64_t kImageBase = 0x7F100000, kImageMaxSize = 0x00100000;
constexpr uint64_t kSmstBase = 0x7F200000;
constexpr uint64_t kPoolBase = 0x7F300000, kPoolSize = kSmramBase + kSmramSize - kPoolBase;
constexpr uint64_t kBootBase = 0x10000000, kBootSize = 0x00400000;  // read-only for the module
constexpr uint64_t kStubBase = 0x0E000000, kStubSize = 0x1000;
constexpr uint64_t kEcamBase = 0x80000000, kEcamSize = 0x10000000;
constexpr uint64_t kLogWindowBase = 0x91000000, kLogWindowSize = 0x01000000;
constexpr uint64_t kSidebandSize = 0x01000000;
constexpr uint8_t kStackFill = 0xA5;  // what an untouched stack byte holds
}  // namespace layout

struct LoadOptions {
  std::string imagePath;
  std::string mapPath;  // empty: no symbols
  sim::PlatformConfig platform;
  sim::SmmCoreConfig smmCore;
  uint64_t instructionBudget = 5'000'000;
};

class SmmLoad {
 public:
  // Reads and checks the image (and map); throws LoadError naming what is wrong.
  explicit SmmLoad(LoadOptions options);
  ~SmmLoad();

  // Runs the entry point once.
  const Stop& run();

  const LoadOptions& options() const { return options_; }
  const Stop& stop() const { return stop_; }
  bool returned() const { return stop_.kind == StopKind::Returned; }
  uint64_t status() const { return status_; }  // RAX at the return

  sim::Platform& platform() { return *platform_; }
  const sim::Platform& platform() const { return *platform_; }
  sim::SmmCore& core() { return *core_; }
  const sim::SmmCore& core() const { return *core_; }
  const PeImage& image() const { return image_; }
  const std::optional<SymbolMap>& symbols() const { return symbols_; }
  uint64_t imageBase() const { return layout::kImageBase; }
  size_t rdmsrSites() const { return rdmsrSites_; }

  uint64_t instructions() const { return guest_->instructions(); }
  // Bytes of stack below the entry point's frame that the run ever wrote.
  uint64_t stackHighWater() const;
  std::vector<uint8_t> guestBytes(uint64_t address, size_t size) const { return guest_->bytes(address, size); }
  std::string where(uint64_t address) const { return guest_->where(address); }

 private:
  void mapMemory();
  void loadImage();
  void installStubs();
  uint64_t stubAddress(sim::Service service) const;

  LoadOptions options_;
  PeImage image_;
  std::optional<SymbolMap> symbols_;
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<GuestMachine> guest_;
  std::unique_ptr<sim::SmmCore> core_;
  Stop stop_;
  uint64_t status_ = 0;
  size_t rdmsrSites_ = 0;
};

}  // namespace emu
