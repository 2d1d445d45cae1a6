// The module's own sources built for the host, entered the way the SMM core enters the
// image, on the same boards, HOB lists and faults as the image target: here the
// sanitizers see every byte the module itself reads and writes.
#include <cstdint>
#include <string>

#include "HostPlatform.h"
#include "HostSmm.h"
#include "Support/LoadCase.h"
#include "sim/board/Platform.h"
#include "sim/smm/LoadInvariants.h"

extern "C" {
extern UINT32 mPrintLevelCache;
extern BOOLEAN mPrintLevelCacheValid;
}

namespace {

// Far more accesses than any load that ends makes; past it the machine names the device
// the module waits on and aborts.
constexpr uint64_t kAccessBudget = 5'000'000;

// Everything the previous load left in the module's globals.
void freshModule() {
  testing_support::resetModuleGlobals();
  mPrintLevelCache = 0;
  mPrintLevelCacheValid = FALSE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // No stuck UART: the host build cannot be stopped inside a wait without end.
  const fuzz::LoadCase load = fuzz::decodeLoadCase({data, size}, false);
  freshModule();
  sim::Platform platform(load.platform);
  platform.machine().setAccessBudget(kAccessBudget);
  testing_support::HostPlatformBinding binding(platform);
  testing_support::HostSmm smm(load.smmCore);
  const EFI_STATUS status = testing_support::runEntryPoint(smm);
  if (std::string why = sim::checkLoad(load.smmCore, smm.core(), smm.memory(), status); !why.empty()) {
    fuzz::failInvariant(why, load);
  }
  freshModule();
  return 0;
}
