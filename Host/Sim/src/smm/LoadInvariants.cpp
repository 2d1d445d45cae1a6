#include "sim/smm/LoadInvariants.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "sim/ModuleFacts.h"
#include "sim/smm/Efi.h"
#include "sim/smm/HobLayout.h"
#include "text/Hex.h"

namespace sim {
namespace {

const std::array<DataBlock, 3>& dataBlocks() { return kDataBlocks; }

using efi::kNotFound;
using efi::kOutOfResources;
using efi::kSuccess;
using text::hexUpper;

bool isError(uint64_t status) { return (status & efi::kErrorBit) != 0; }

// The data the module must find for a block: the first GUID HOB of that name before the
// end of the list, if it is long enough to hold the block (a shorter one counts as none).
std::optional<std::vector<uint8_t>> blockSource(const SmmCoreConfig& given, const DataBlock& block) {
  auto data = hob::firstGuidData(given.hobList, block.hob);
  if (!data || data->size() < block.size) return std::nullopt;
  data->resize(block.size);
  return data;
}

struct Installed {
  size_t block;  // index into dataBlocks()
  uint64_t handle, interface;
};

// A fault that answered its call unserved: an error, or a success with nothing done. An
// injected warning comes after the service did its work, and the module goes on as it
// would after a success, so it leaves the outcome as it was.
bool unservedFaultHit(const SmmCoreConfig& given, const SmmCore& core, std::optional<Service> service = std::nullopt) {
  return std::any_of(given.faults.begin(), given.faults.end(), [&](const Fault& fault) {
    const bool unserved = fault.status == kSuccess || isError(fault.status);
    return unserved && core.callCount(fault.service) >= fault.call && (!service || fault.service == *service);
  });
}

// The protocol database as blocks in installation order; "" or why it cannot be read so.
std::string readDatabase(const SmmCore& core, std::vector<Installed>& out) {
  for (const auto& handle : core.handles()) {
    for (const auto& protocol : handle.protocols) {
      const auto& blocks = dataBlocks();
      auto it =
          std::find_if(blocks.begin(), blocks.end(), [&](const DataBlock& b) { return b.protocol == protocol.guid; });
      if (it == blocks.end()) return "a protocol the module does not publish: " + protocol.guid.str();
      out.push_back({static_cast<size_t>(it - blocks.begin()), handle.handle, protocol.interface});
    }
  }
  return "";
}

std::string checkDatabase(const SmmCoreConfig& given, const SmmCore& core, const Memory& memory,
                          const std::vector<Installed>& installed) {
  const auto live = core.liveSmramPool();
  for (size_t i = 0; i < installed.size(); ++i) {
    const Installed& entry = installed[i];
    const DataBlock& block = dataBlocks()[entry.block];
    const std::string name = "block " + std::to_string(entry.block + 1);
    if (i > 0 && installed[i - 1].block >= entry.block) return name + " installed out of order or twice";
    auto it = std::find_if(live.begin(), live.end(), [&](const PoolBlock& p) { return p.address == entry.interface; });
    if (it == live.end()) return name + "'s interface " + hexUpper(entry.interface) + " is not a live SMRAM pool block";
    if (it->size != block.size) return name + "'s copy is " + std::to_string(it->size) + " bytes";
    if (it->poolType != efi::kRuntimeServicesData)
      return name + "'s copy has pool type " + std::to_string(it->poolType);
    const auto source = blockSource(given, block);
    if (!source) return name + " installed without a HOB that holds it";
    if (memory.bytes(entry.interface, block.size) != *source) return name + "'s copy differs from its HOB's data";
  }
  auto at = [&](size_t block) -> const Installed* {
    for (const auto& entry : installed) {
      if (entry.block == block) return &entry;
    }
    return nullptr;
  };
  if (at(0) && at(1) && at(0)->handle != at(1)->handle) return "blocks 1 and 2 on different handles";
  if (at(2) && ((at(0) && at(0)->handle == at(2)->handle) || (at(1) && at(1)->handle == at(2)->handle))) {
    return "block 3 shares a handle";
  }
  return "";
}

// Fault-free loads: the outcome follows from the HOB list and the protocols present.
std::string checkExact(const SmmCoreConfig& given, const SmmCore& core, uint64_t status,
                       const std::vector<Installed>& installed) {
  const bool canAllocate = given.smmBase2Present && given.smmAccess2Present && given.bootServicesInSystemTable;
  uint64_t expected = kSuccess;
  size_t published = 0;
  for (const DataBlock& block : dataBlocks()) {
    const bool found = given.hobListInConfigurationTable && blockSource(given, block).has_value();
    if (!found)
      expected = kNotFound;
    else if (!canAllocate)
      expected = kOutOfResources;
    if (expected != kSuccess) break;
    ++published;
  }
  if (status != expected) return "returned " + hexUpper(status) + ", expected " + hexUpper(expected);
  if (installed.size() != published) {
    return std::to_string(installed.size()) + " blocks installed, expected " + std::to_string(published);
  }
  if (expected == kSuccess && core.handles().size() != 2)
    return "success on " + std::to_string(core.handles().size()) + " handles";
  // Success keeps the SMRAM range copy; a failed load has freed it.
  const size_t keep = installed.size() + (expected == kSuccess ? 1 : 0);
  if (core.liveSmramPool().size() != keep) {
    return std::to_string(core.liveSmramPool().size()) + " SMRAM pool blocks live, expected " + std::to_string(keep);
  }
  return "";
}

// A failed load frees the SMRAM range copy. The one copy whose installation failed stays
// allocated (a copy, once made, is never freed), nothing else does; a free the fault
// refused keeps its block as well.
std::string checkFailedLoadPool(const SmmCoreConfig& given, const SmmCore& core, uint64_t status,
                                const std::vector<Installed>& installed) {
  if (!isError(status) || unservedFaultHit(given, core, Service::SmmFreePool)) return "";
  const size_t stray = core.liveSmramPool().size() - installed.size();  // every installed copy is live
  const size_t allowed = unservedFaultHit(given, core, Service::SmmInstallProtocolInterface) ? 1 : 0;
  if (stray <= allowed) return "";
  return "a failed load left " + std::to_string(stray) + " SMRAM pool block(s) allocated besides the installed copies" +
         (allowed ? " and the copy it failed to install" : "");
}

bool statusAllowed(const SmmCoreConfig& given, uint64_t status) {
  if (status == kSuccess || status == kNotFound || status == kOutOfResources) return true;
  // An installation's error is handed back as it came.
  return std::any_of(given.faults.begin(), given.faults.end(), [&](const Fault& fault) {
    return fault.service == Service::SmmInstallProtocolInterface && fault.status == status && isError(status);
  });
}

}  // namespace

std::string checkLoad(const SmmCoreConfig& given, const SmmCore& core, const Memory& memory, uint64_t status) {
  if (!core.violations().empty()) return "SMM core refused a call: " + core.violations().front();
  if (!statusAllowed(given, status)) return "returned " + hexUpper(status) + ", not a status the module returns here";
  std::vector<Installed> installed;
  if (std::string why = readDatabase(core, installed); !why.empty()) return why;
  if (std::string why = checkDatabase(given, core, memory, installed); !why.empty()) return why;
  if (!unservedFaultHit(given, core)) return checkExact(given, core, status, installed);
  // Only an installation answered with a bare success leaves a block out of a success.
  if (status == kSuccess && !unservedFaultHit(given, core, Service::SmmInstallProtocolInterface) &&
      installed.size() != 3) {
    return "success with " + std::to_string(installed.size()) + " blocks installed";
  }
  return checkFailedLoadPool(given, core, status, installed);
}

}  // namespace sim
