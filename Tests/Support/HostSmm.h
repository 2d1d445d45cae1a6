// Runs the host build of the module against a sim::SmmCore: an arena of host memory laid
// out as boot-services memory and SMRAM, host functions with the services' signatures in
// every table slot, and the calls that start the module and clear its globals between
// runs. One HostSmm may live at a time (the service functions find it through a global).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/smm/SmmCore.h"

#pragma push_macro("NULL")
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#pragma pop_macro("NULL")

// Globals private to the module's libraries, reset between runs.
extern "C" {
extern VOID* mHobList;
extern EFI_SMRAM_DESCRIPTOR* mSmramRanges;
extern UINTN mSmramRangeCount;
extern EFI_STATUS mEntryStatus;
// The module's debug library caches the print-level mask; a test module built with
// another debug library has no such cache, hence weak.
extern UINT32 mPrintLevelCache __attribute__((weak));
extern BOOLEAN mPrintLevelCacheValid __attribute__((weak));
}

namespace testing_support {

// Addresses of the host functions that forward each service to the current HostSmm's core.
sim::ServiceEntries hostServiceEntries();

class HostSmm {
 public:
  static constexpr size_t kBootBytes = 512 * 1024;
  static constexpr size_t kSmramBytes = 512 * 1024;
  static constexpr size_t kSmstPageBytes = 4096;  // SMST at the base of SMRAM, the pool above it

  explicit HostSmm(sim::SmmCoreConfig config = {});
  ~HostSmm();
  HostSmm(const HostSmm&) = delete;
  HostSmm& operator=(const HostSmm&) = delete;

  sim::SmmCore& core() { return *core_; }
  const sim::SmmCore& core() const { return *core_; }
  sim::Memory& memory() { return memory_; }

  EFI_HANDLE imageHandle() const { return reinterpret_cast<EFI_HANDLE>(core_->imageHandle()); }
  EFI_SYSTEM_TABLE* systemTable() const { return reinterpret_cast<EFI_SYSTEM_TABLE*>(core_->systemTable()); }
  EFI_LOADED_IMAGE_PROTOCOL* loadedImage() const {
    return reinterpret_cast<EFI_LOADED_IMAGE_PROTOCOL*>(core_->loadedImage());
  }
  bool inSmram(uint64_t address) const {
    const auto& layout = core_->layout();
    return address >= layout.smramBase && address - layout.smramBase < layout.smramSize;
  }

  // The core serving the service functions now; aborts when none lives.
  static sim::SmmCore& current();

 private:
  struct FreeArena {
    void operator()(uint8_t* arena) const;
  };
  std::unique_ptr<uint8_t, FreeArena> arena_;
  sim::HostMemory memory_;
  std::unique_ptr<sim::SmmCore> core_;
};

// Inline, so that each test executable binds to the host module it links.
inline void resetModuleGlobals() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gSmst = nullptr;
  gRT = nullptr;
  mHobList = nullptr;
  mSmramRanges = nullptr;
  mSmramRangeCount = 0;
  mEntryStatus = 0;
  if (&mPrintLevelCache != nullptr) mPrintLevelCache = 0;
  if (&mPrintLevelCacheValid != nullptr) mPrintLevelCacheValid = FALSE;
}

// The SMM core's call of the image entry point.
inline EFI_STATUS runEntryPoint(HostSmm& smm) { return _ModuleEntryPoint(smm.imageHandle(), smm.systemTable()); }

}  // namespace testing_support
