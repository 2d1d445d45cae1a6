// The SMM core and the DXE environment around the module, modelled in addresses: the
// UEFI system table with boot and runtime services and a configuration table, the SMM
// system table, SMM Base2 and SMM Access2, a Loaded Image protocol, the HOB list, an
// SMRAM pool and an SMM protocol database. Every service is reached through call() with
// the raw 64-bit arguments of the call, so host thunks and emulator stubs marshal the
// same way; the services themselves are listed in sim/smm/Services.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/Memory.h"
#include "sim/smm/Efi.h"
#include "sim/smm/PoolAllocator.h"
#include "sim/smm/Services.h"
#include "uefi/Guid.h"

namespace sim {

// At its `call`-th call (1-based) the service answers `status`: an error (or EFI_SUCCESS)
// without doing anything else; a warning after doing its work, in place of its success.
// With `staleOut` an error still writes its pointer out-parameter, as some firmware does:
// with the address of a stale interface whose every slot is the StaleInterface service,
// so a caller that uses the pointer after the failure shows.
struct Fault {
  Service service;
  unsigned call;
  uint64_t status;
  bool staleOut = false;
  // For whoever judges the run: the load need not reach this call (a fault that never
  // fires otherwise means the run did not test what it meant to).
  bool mayNotFire = false;
};

// Where the model may put things. Addresses are absolute (host pointers in host tests,
// guest addresses in the emulator). The pool lies inside SMRAM.
struct SmmLayout {
  uint64_t bootBase, bootSize;    // boot-services memory: tables, protocols, HOB list
  uint64_t smramBase, smramSize;  // what SMM Access2 reports as the one SMRAM range
  uint64_t poolBase, poolSize;    // SMRAM pool, inside [smramBase, smramBase + smramSize)
  uint64_t smstBase;              // inside SMRAM, outside the pool: the SMST (0xF0 bytes)
};

struct ConfigurationEntry {
  uefi::Guid guid;
  uint64_t table;
};

struct SmmCoreConfig {
  uint32_t systemTableRevision = (2u << 16) | 70;  // UEFI 2.7
  bool smmBase2Present = true;
  bool smmAccess2Present = true;
  bool hobListInConfigurationTable = true;
  bool bootServicesInSystemTable = true;  // false: the system table's BootServices is null
  std::vector<uint8_t> hobList;           // bytes from HobBuilder; empty: a lone end-of-list record
  std::vector<Fault> faults;
  // Configuration-table entries placed before the HOB-list entry, in this order.
  std::vector<ConfigurationEntry> otherConfigurationTables;
  // The SMRAM pool as a heap guard keeps it (redzones, a quarantine, written bytes known).
  bool poolGuard = true;
  // What the firmware leaves in the Loaded Image protocol.
  uint64_t loadedImageUnload = 0;
  uint64_t imageBase = 0, imageSize = 0;
};

struct InstalledProtocol {
  uefi::Guid guid;
  uint64_t interface;
};

struct HandleRecord {
  uint64_t handle;
  std::vector<InstalledProtocol> protocols;  // in installation order
};

// Where a call came from, as the caller of SmmCore::call knows it (all 0 when it does not):
// the return address the call was made with, and the board's time and number of recorded
// accesses at the call, which place it among them.
struct CallSite {
  uint64_t returnAddress = 0;
  uint64_t timeNs = 0;
  uint64_t accessIndex = 0;
};

struct ServiceCall {
  Service service;
  std::vector<uint64_t> args;  // as the handler read them (its arity, each at its width)
  uint64_t status;
  bool faulted;
  CallSite site;
  // What the service left in its pointer out-parameter (the buffer, the interface), when
  // it served the call and the argument was not null.
  std::optional<uint64_t> out;
};

// What the guarded pool holds in the bytes it does not hand out, so that a dump shows them.
inline constexpr uint8_t kFreshPoolByte = 0xAF;       // a new block: not zero, so a reader of unwritten bytes shows
inline constexpr uint8_t kRedzoneByte = 0xFD;         // the redzones either side of a block
inline constexpr uint8_t kFreedPoolByte = 0xDF;       // a freed block in quarantine
inline constexpr uint64_t kPoolRedzone = 32;          // bytes each side of a block
inline constexpr uint64_t kPoolQuarantine = 1 << 20;  // at most; a quarter of a smaller pool

class SmmCore {
 public:
  SmmCore(Memory& memory, SmmLayout layout, SmmCoreConfig config);

  // Lays out every table and protocol structure in memory with the given entries.
  void build(const ServiceEntries& entries);

  // One call of a service: recorded, failed if a fault says so, else served.
  uint64_t call(Service service, const ServiceArgs& args, CallSite site = {});
  // How messages name a return address ("0x7f101234 (Foo+0x12) at Foo (Foo.c:42)"); unset,
  // they give the bare address.
  void setPlaceNamer(std::function<std::string(uint64_t)> namer) { placeNamer_ = std::move(namer); }
  std::string placeText(uint64_t address) const;
  // "248-byte block at 0x7f300020 (allocated by call 4 from ...)".
  std::string describeBlock(const PoolBlock& block) const;

  uint64_t systemTable() const { return systemTable_; }
  uint64_t imageHandle() const { return imageHandle_; }
  uint64_t loadedImage() const { return loadedImage_; }  // its Unload field is at +0x58
  uint64_t smst() const { return layout_.smstBase; }
  static constexpr uint64_t kSmstBytes = 0xF0;
  uint64_t hobList() const { return hobList_; }
  // The end of what build() carved from boot-services memory; the boot pool lies above.
  uint64_t bootTablesEnd() const { return bootNext_; }
  const SmmLayout& layout() const { return layout_; }

  // What the run left behind.
  std::vector<PoolBlock> liveSmramPool() const { return smramPool_.live(); }
  const PoolAllocator& smramPool() const { return smramPool_; }
  // The guest wrote these bytes (a guarded pool tells written bytes from unwritten ones).
  void noteGuestWrite(uint64_t address, uint64_t size) { smramPool_.markWritten(address, size); }
  const std::vector<PoolBlock>& smramFrees() const { return smramFrees_; }
  // The SMM protocol database (what SmmInstallProtocolInterface built), in creation order.
  std::vector<HandleRecord> handles() const { return smmHandles_; }
  // The calls in order, faulted ones included; a refused call carries its error status.
  // Only the first kCallsKept are kept (callCount() counts every one), so a guest that
  // calls a service in a loop does not grow the log with the time it loops.
  static constexpr size_t kCallsKept = 4096;
  const std::vector<ServiceCall>& calls() const { return calls_; }
  // An injected EFI_SUCCESS answered a call without serving it: the module may then read
  // bytes it was told were written (a map never filled).
  bool unservedSuccess() const { return unservedSuccess_; }
  // The configured faults whose call never came, in the order they were given.
  std::vector<Fault> unfiredFaults() const;
  // A fault decided on only as its call comes (a search over outcomes): it joins the
  // configured ones and answers the call it names like them.
  void addFault(const Fault& fault);
  unsigned callCount(Service service) const { return callCounts_[serviceIndex(service)]; }
  // Refused frees (unknown or already freed buffers), every other refusal of a misuse
  // (bad arguments, an unknown registration key) and every call of an unexpected slot:
  // the first kViolationsKept of them, and the count of all.
  static constexpr size_t kViolationsKept = 256;
  const std::vector<std::string>& violations() const { return violations_; }
  uint64_t violationCount() const { return violationCount_; }
  // Bytes live in the SMRAM pool now, and the most that was ever live at once.
  uint64_t smramPoolInUse() const { return smramPool_.inUse(); }
  uint64_t smramPoolPeak() const { return smramPool_.peak(); }
  std::vector<PoolBlock> liveBootPool() const { return bootPool_.live(); }

  uint64_t bootServices() const { return bootServices_; }
  uint64_t runtimeServices() const { return runtimeServices_; }
  uint64_t configurationTable() const { return configurationTable_; }
  uint64_t staleInterface() const { return staleInterface_; }  // what a stale out-parameter holds
  uint64_t smmBase2() const { return smmBase2_; }              // 0 when configured absent
  uint64_t smmAccess2() const { return smmAccess2_; }          // 0 when configured absent

  // SMM handles are opaque values with no memory behind them (a module that dereferenced
  // one would fault); they carry this tag in their top bits.
  static constexpr uint64_t kSmmHandleTag = 0x5348000000000000ull;

 private:
  // The table rows name the handlers below.
  friend std::span<const ServiceSpec> services();

  // Boot services.
  uint64_t locateProtocol(uint64_t guid, uint64_t registration, uint64_t interfaceOut);
  uint64_t handleProtocol(uint64_t handle, uint64_t guid, uint64_t interfaceOut);
  uint64_t bootAllocatePool(uint32_t poolType, uint64_t size, uint64_t bufferOut);
  uint64_t bootFreePool(uint64_t buffer);
  // SMM services and SMM Base2.
  uint64_t smmAllocatePool(uint32_t poolType, uint64_t size, uint64_t bufferOut);
  uint64_t smmFreePool(uint64_t buffer);
  uint64_t smmAllocatePages(uint32_t type, uint32_t memoryType, uint64_t pages, uint64_t memoryInOut);
  uint64_t smmFreePages(uint64_t memory, uint64_t pages);
  uint64_t smmInstallProtocolInterface(uint64_t handleInOut, uint64_t guid, uint32_t interfaceType, uint64_t interface);
  uint64_t smmBase2InSmm(uint64_t self, uint64_t inSmramOut);
  uint64_t smmBase2GetSmstLocation(uint64_t self, uint64_t smstOut);
  // SMM Access2.
  uint64_t smmAccess2Open(uint64_t self);
  uint64_t smmAccess2Close(uint64_t self);
  uint64_t smmAccess2Lock(uint64_t self);
  uint64_t smmAccess2GetCapabilities(uint64_t self, uint64_t sizeInOut, uint64_t map);
  // A call through a slot the module has no business calling: recorded, EFI_UNSUPPORTED.
  uint64_t unexpected();
  // A call through the stale interface a failed call left behind: the same.
  uint64_t staleCall();
  void leaveStalePointer(const ServiceSpec& spec, const ServiceArgs& args, unsigned call);

  // Records a misuse under the service being served and answers with status.
  uint64_t refuse(const std::string& why, uint64_t status);
  uint64_t carveBoot(uint64_t size);
  void buildSystemTable(const ServiceEntries& entries);
  void buildSmst(const ServiceEntries& entries);
  void buildProtocols(const ServiceEntries& entries);
  // The entries of the services whose home is the structure at `base`, into their slots.
  void placeServices(uint64_t base, ServiceHome home, const ServiceEntries& entries);
  // The Unexpected entry into every slot of [first, end) of the structure at `base`.
  void fillSpareSlots(uint64_t base, uint64_t first, uint64_t end, const ServiceEntries& entries);
  void sealTable(uint64_t table);  // header CRC32
  std::optional<uefi::Guid> readGuid(uint64_t address) const;
  const HandleRecord* findBootProtocol(const uefi::Guid& guid, uint64_t& interface) const;
  HandleRecord* findSmmHandle(uint64_t handle);
  void sealInterface(const uefi::Guid& protocol, uint64_t interface);
  uint64_t smramRegionState() const;

  // The guest's memory as the services see it: what they write into a pool block counts
  // as written. Made for each use, so that a copy of the core marks its own pool.
  class ServiceMemory : public Memory {
   public:
    ServiceMemory(Memory& inner, PoolAllocator& pool) : inner_(inner), pool_(pool) {}
    void read(uint64_t address, void* out, size_t size) const override { inner_.read(address, out, size); }
    void write(uint64_t address, const void* data, size_t size) override {
      inner_.write(address, data, size);
      pool_.markWritten(address, size);
    }

   private:
    Memory& inner_;
    PoolAllocator& pool_;
  };
  void fillPool(uint64_t address, uint64_t size, uint8_t value);

  Memory& guest_;
  SmmLayout layout_;
  SmmCoreConfig config_;
  uint64_t systemTable_ = 0, imageHandle_ = 0, loadedImage_ = 0, hobList_ = 0;
  uint64_t bootServices_ = 0, runtimeServices_ = 0, configurationTable_ = 0, vendor_ = 0;
  uint64_t smmBase2_ = 0, smmAccess2_ = 0, platformHandle_ = 0, staleInterface_ = 0;
  std::string staleFrom_;  // the failed call that last left the stale interface behind
  uint64_t bootNext_ = 0;
  bool smramOpen_ = false, smramLocked_ = false;
  PoolAllocator smramPool_, bootPool_;
  ServiceMemory serviceMemory() { return {guest_, smramPool_}; }
  std::function<std::string(uint64_t)> placeNamer_;
  CallSite site_;             // of the call being served
  unsigned callNumber_ = 0;   // every call so far
  unsigned servingCall_ = 0;  // the number of the call being served (1-based, as in calls())
  std::vector<HandleRecord> bootHandles_;
  std::vector<HandleRecord> smmHandles_;
  uint64_t nextSmmHandle_ = 1;
  Service serving_ = Service::Unexpected;  // the service whose handler runs now
  std::array<unsigned, kServiceCount> callCounts_{};
  std::vector<ServiceCall> calls_;
  std::vector<bool> faultFired_;  // by position in config_.faults
  bool unservedSuccess_ = false;
  std::vector<std::string> violations_;
  uint64_t violationCount_ = 0;
  std::vector<PoolBlock> smramFrees_;
};

}  // namespace sim
