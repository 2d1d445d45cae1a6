// The SMM core and the DXE environment around the module, modelled in addresses: the
// UEFI system table with boot and runtime services and a configuration table, the SMM
// system table, SMM Base2 and SMM Access2, a Loaded Image protocol, the HOB list, an
// SMRAM pool and an SMM protocol database. Every service is a method taking the raw
// 64-bit arguments of the call, so host thunks and emulator stubs marshal the same way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/Guid.h"
#include "sim/Memory.h"

namespace sim {

enum class Service {
  LocateProtocol,
  HandleProtocol,
  BootAllocatePool,
  BootFreePool,
  SmmAllocatePool,
  SmmFreePool,
  SmmInstallProtocolInterface,
  SmmBase2InSmm,
  SmmBase2GetSmstLocation,
  SmmAccess2Open,
  SmmAccess2Close,
  SmmAccess2Lock,
  SmmAccess2GetCapabilities,
  Unexpected,  // any other slot of the tables
};
const char* serviceName(Service service);
std::optional<Service> serviceFromName(const std::string& name);

// The service fails with `status` at its `call`-th call (1-based), doing nothing else.
struct Fault {
  Service service;
  unsigned call;
  uint64_t status;
};

// Where the model may put things. Addresses are absolute (host pointers in host tests,
// guest addresses in the emulator). The pool lies inside SMRAM.
struct SmmLayout {
  uint64_t bootBase, bootSize;    // boot-services memory: tables, protocols, HOB list
  uint64_t smramBase, smramSize;  // what SMM Access2 reports as the one SMRAM range
  uint64_t poolBase, poolSize;    // SMRAM pool, inside [smramBase, smramBase + smramSize)
  uint64_t smstBase;              // inside SMRAM, outside the pool: the SMST (0xF0 bytes)
};

// Entry addresses to put into the tables' service slots (host thunk addresses or
// emulator stub addresses), one per service; `unexpected` fills every other slot.
struct ServiceEntries {
  uint64_t locateProtocol = 0, handleProtocol = 0, bootAllocatePool = 0, bootFreePool = 0;
  uint64_t smmAllocatePool = 0, smmFreePool = 0, smmInstallProtocolInterface = 0;
  uint64_t smmBase2InSmm = 0, smmBase2GetSmstLocation = 0;
  uint64_t smmAccess2Open = 0, smmAccess2Close = 0, smmAccess2Lock = 0, smmAccess2GetCapabilities = 0;
  uint64_t unexpected = 0;
};

struct SmmCoreConfig {
  uint32_t systemTableRevision = (2u << 16) | 70;  // UEFI 2.7
  bool smmBase2Present = true;
  bool smmAccess2Present = true;
  bool hobListInConfigurationTable = true;
  std::vector<uint8_t> hobList;  // bytes from HobBuilder
  std::vector<Fault> faults;
};

struct PoolBlock {
  uint64_t address;
  uint64_t size;
  uint32_t poolType;
};

struct InstalledProtocol {
  Guid guid;
  uint64_t interface;
};

struct HandleRecord {
  uint64_t handle;
  std::vector<InstalledProtocol> protocols;  // in installation order
};

struct ServiceCall {
  Service service;
  std::vector<uint64_t> args;
  uint64_t status;
  bool faulted;
};

class SmmCore {
 public:
  SmmCore(Memory& memory, SmmLayout layout, SmmCoreConfig config);

  // Lays out every table and protocol structure in memory with the given entries.
  void build(const ServiceEntries& entries);

  uint64_t systemTable() const { return systemTable_; }
  uint64_t imageHandle() const { return imageHandle_; }
  uint64_t loadedImage() const { return loadedImage_; }  // its Unload field is at +0x58
  uint64_t smst() const { return layout_.smstBase; }
  uint64_t hobList() const { return hobList_; }
  const SmmLayout& layout() const { return layout_; }

  // Services: raw arguments in, EFI_STATUS out.
  uint64_t locateProtocol(uint64_t guid, uint64_t registration, uint64_t interfaceOut);
  uint64_t handleProtocol(uint64_t handle, uint64_t guid, uint64_t interfaceOut);
  uint64_t bootAllocatePool(uint64_t poolType, uint64_t size, uint64_t bufferOut);
  uint64_t bootFreePool(uint64_t buffer);
  uint64_t smmAllocatePool(uint64_t poolType, uint64_t size, uint64_t bufferOut);
  uint64_t smmFreePool(uint64_t buffer);
  uint64_t smmInstallProtocolInterface(uint64_t handleInOut, uint64_t guid, uint64_t interfaceType, uint64_t interface);
  uint64_t smmBase2InSmm(uint64_t self, uint64_t inSmramOut);
  uint64_t smmBase2GetSmstLocation(uint64_t self, uint64_t smstOut);
  uint64_t smmAccess2Open(uint64_t self);
  uint64_t smmAccess2Close(uint64_t self);
  uint64_t smmAccess2Lock(uint64_t self);
  uint64_t smmAccess2GetCapabilities(uint64_t self, uint64_t sizeInOut, uint64_t map);
  // A call through a slot the module has no business calling: recorded, EFI_UNSUPPORTED.
  uint64_t unexpected();

  // What the run left behind.
  std::vector<PoolBlock> liveSmramPool() const;
  const std::vector<PoolBlock>& smramFrees() const { return smramFrees_; }
  std::vector<HandleRecord> handles() const;
  const std::vector<ServiceCall>& calls() const { return calls_; }
  unsigned callCount(Service service) const;
  // Refused frees (unknown or already freed buffers) and other misuse, as text.
  const std::vector<std::string>& violations() const { return violations_; }

 private:
  // ... implementation state
  bool faultFor(Service service, uint64_t& status);
  uint64_t record(Service service, std::vector<uint64_t> args, uint64_t status, bool faulted = false);

  Memory& memory_;
  SmmLayout layout_;
  SmmCoreConfig config_;
  uint64_t systemTable_ = 0, imageHandle_ = 0, loadedImage_ = 0, hobList_ = 0;
  uint64_t smmBase2_ = 0, smmAccess2_ = 0;
  std::map<Service, unsigned> callCounts_;
  std::vector<ServiceCall> calls_;
  std::vector<std::string> violations_;
  std::vector<PoolBlock> smramFrees_;
};

}  // namespace sim
