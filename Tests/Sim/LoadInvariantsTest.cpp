// The load invariants the fault matrix and the fuzz targets judge by, against loads acted
// out call by call on the SMM core model: a failed load that keeps what it allocated is
// caught, the copy whose installation failed is allowed, and what the module does passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HostSmm.h"
#include "sim/smm/LoadInvariants.h"
#include "uefi/KnownGuids.h"

namespace {

using sim::Service;
namespace efi = sim::efi;

constexpr uint64_t kRangeCopy = 32, kBlockCopy = 248;

// One load to act out and the verdict expected for it. The number in a fault counts the calls of
// that service: {SmmAllocatePool, 2, ...} lets the first allocation, the range copy, through and
// fails the second, the block copy.
struct Load {
  const char* name;
  std::vector<sim::Fault> faults;
  // Acts the load out against the core; returns the status the entry point returns.
  std::function<uint64_t(sim::SmmCore&)> act;
  // Compared as a whole string, so the number of blocks and the wording both count.
  std::string broken;  // "" when the load is sound
};

// Arguments reach the core as plain integers, and the third is the address where it stores the new
// block's address. buffer must therefore be a live variable for the length of the call.
uint64_t allocate(sim::SmmCore& core, uint64_t size, uint64_t& buffer) {
  return core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, size, reinterpret_cast<uint64_t>(&buffer)});
}

// A handle of 0 asks for a new one, and the 0 in the third place is the native interface type.
uint64_t install(sim::SmmCore& core, uint64_t& handle, const uefi::Guid& guid, uint64_t interface) {
  return core.call(Service::SmmInstallProtocolInterface,
                   {reinterpret_cast<uint64_t>(&handle), reinterpret_cast<uint64_t>(&guid), 0, interface});
}

TEST(LoadInvariantsTest, AFailedLoadLeavesOnlyWhatItCouldNotGiveBack) {
  // Static, so the lambdas can name it without a capture and its address stays valid for as long
  // as a core may refer to it.
  static const uefi::Guid block1 = uefi::guids::dataBlock1Protocol();
  const Load loads[] = {
      {"the block copy fails and the range copy goes back",
       {{Service::SmmAllocatePool, 2, efi::kOutOfResources}},
       [](sim::SmmCore& core) {
         uint64_t range = 0, copy = 0;
         allocate(core, kRangeCopy, range);
         // The status is kept before the free, because the entry point has to return the failure
         // and not the outcome of the clean-up.
         const uint64_t status = allocate(core, kBlockCopy, copy);
         core.call(Service::SmmFreePool, {range});
         return status;
       },
       ""},
      {"the block copy fails and the range copy stays",
       {{Service::SmmAllocatePool, 2, efi::kOutOfResources}},
       [](sim::SmmCore& core) {
         uint64_t range = 0, copy = 0;
         allocate(core, kRangeCopy, range);
         // Returning at once leaves the range copy allocated: one block, as the expected text
         // says.
         return allocate(core, kBlockCopy, copy);
       },
       "a failed load left 1 SMRAM pool block(s) allocated besides the installed copies"},
      {"the installation fails: its copy stays, the range copy goes back",
       {{Service::SmmInstallProtocolInterface, 1, efi::kInvalidParameter}},
       [](sim::SmmCore& core) {
         uint64_t range = 0, copy = 0, handle = 0;
         allocate(core, kRangeCopy, range);
         allocate(core, kBlockCopy, copy);
         // The copy is not freed after the failed installation, and this is the one block the
         // check tolerates.
         const uint64_t status = install(core, handle, block1, copy);
         core.call(Service::SmmFreePool, {range});
         return status;
       },
       ""},
      {"the installation fails and both stay",
       {{Service::SmmInstallProtocolInterface, 1, efi::kInvalidParameter}},
       [](sim::SmmCore& core) {
         uint64_t range = 0, copy = 0, handle = 0;
         allocate(core, kRangeCopy, range);
         allocate(core, kBlockCopy, copy);
         // Here the range copy stays too. Two blocks are left, and the message counts both.
         return install(core, handle, block1, copy);
       },
       "a failed load left 2 SMRAM pool block(s) allocated besides the installed copies and the copy it failed to "
       "install"},
      {"the free of the range copy fails: it stays",
       {{Service::SmmAllocatePool, 2, efi::kOutOfResources}, {Service::SmmFreePool, 1, efi::kInvalidParameter}},
       [](sim::SmmCore& core) {
         uint64_t range = 0, copy = 0;
         allocate(core, kRangeCopy, range);
         const uint64_t status = allocate(core, kBlockCopy, copy);
         // The load does try to give the block back, but the injected fault refuses it. The block
         // stays allocated and the load still counts as sound.
         core.call(Service::SmmFreePool, {range});
         return status;
       },
       ""},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(load.name);
    sim::SmmCoreConfig config;
    config.faults = load.faults;
    // A new host for each load, built after the faults are in the configuration, so call counts
    // and pool blocks start from nothing.
    testing_support::HostSmm host(config);
    const uint64_t status = load.act(host.core());
    EXPECT_EQ(sim::checkLoad(config, host.core(), host.memory(), status), load.broken);
  }
}

}  // namespace
