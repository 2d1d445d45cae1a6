#include "HostSmm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#pragma push_macro("NULL")
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#pragma pop_macro("NULL")

namespace testing_support {
namespace {

HostSmm* gCurrent = nullptr;
sim::SmmCore* gCurrentCore = nullptr;

template <class T>
uint64_t addressOf(T* pointer) {
  return reinterpret_cast<uint64_t>(pointer);
}

EFI_STATUS EFIAPI locateProtocolThunk(EFI_GUID* protocol, VOID* registration, VOID** interface) {
  return HostSmm::current().locateProtocol(addressOf(protocol), addressOf(registration), addressOf(interface));
}

EFI_STATUS EFIAPI handleProtocolThunk(EFI_HANDLE handle, EFI_GUID* protocol, VOID** interface) {
  return HostSmm::current().handleProtocol(addressOf(handle), addressOf(protocol), addressOf(interface));
}

EFI_STATUS EFIAPI bootAllocatePoolThunk(EFI_MEMORY_TYPE poolType, UINTN size, VOID** buffer) {
  return HostSmm::current().bootAllocatePool(static_cast<uint64_t>(poolType), size, addressOf(buffer));
}

EFI_STATUS EFIAPI bootFreePoolThunk(VOID* buffer) { return HostSmm::current().bootFreePool(addressOf(buffer)); }

EFI_STATUS EFIAPI smmAllocatePoolThunk(EFI_MEMORY_TYPE poolType, UINTN size, VOID** buffer) {
  return HostSmm::current().smmAllocatePool(static_cast<uint64_t>(poolType), size, addressOf(buffer));
}

EFI_STATUS EFIAPI smmFreePoolThunk(VOID* buffer) { return HostSmm::current().smmFreePool(addressOf(buffer)); }

EFI_STATUS EFIAPI smmInstallProtocolInterfaceThunk(EFI_HANDLE* handle, EFI_GUID* protocol,
                                                   EFI_INTERFACE_TYPE interfaceType, VOID* interface) {
  return HostSmm::current().smmInstallProtocolInterface(addressOf(handle), addressOf(protocol),
                                                        static_cast<uint64_t>(interfaceType), addressOf(interface));
}

EFI_STATUS EFIAPI inSmmThunk(CONST EFI_SMM_BASE2_PROTOCOL* self, BOOLEAN* inSmram) {
  return HostSmm::current().smmBase2InSmm(addressOf(self), addressOf(inSmram));
}

EFI_STATUS EFIAPI getSmstLocationThunk(CONST EFI_SMM_BASE2_PROTOCOL* self, EFI_SMM_SYSTEM_TABLE2** smst) {
  return HostSmm::current().smmBase2GetSmstLocation(addressOf(self), addressOf(smst));
}

EFI_STATUS EFIAPI openThunk(EFI_SMM_ACCESS2_PROTOCOL* self) { return HostSmm::current().smmAccess2Open(addressOf(self)); }
EFI_STATUS EFIAPI closeThunk(EFI_SMM_ACCESS2_PROTOCOL* self) {
  return HostSmm::current().smmAccess2Close(addressOf(self));
}
EFI_STATUS EFIAPI lockThunk(EFI_SMM_ACCESS2_PROTOCOL* self) { return HostSmm::current().smmAccess2Lock(addressOf(self)); }

EFI_STATUS EFIAPI getCapabilitiesThunk(CONST EFI_SMM_ACCESS2_PROTOCOL* self, UINTN* size, EFI_SMRAM_DESCRIPTOR* map) {
  return HostSmm::current().smmAccess2GetCapabilities(addressOf(self), addressOf(size), addressOf(map));
}

// Any other slot: the module calls it with whatever it believes the arguments are.
EFI_STATUS EFIAPI unexpectedThunk() { return HostSmm::current().unexpected(); }

template <class F>
uint64_t entry(F function) {
  return reinterpret_cast<uint64_t>(function);
}

}  // namespace

sim::ServiceEntries hostServiceEntries() {
  sim::ServiceEntries entries;
  entries.locateProtocol = entry(&locateProtocolThunk);
  entries.handleProtocol = entry(&handleProtocolThunk);
  entries.bootAllocatePool = entry(&bootAllocatePoolThunk);
  entries.bootFreePool = entry(&bootFreePoolThunk);
  entries.smmAllocatePool = entry(&smmAllocatePoolThunk);
  entries.smmFreePool = entry(&smmFreePoolThunk);
  entries.smmInstallProtocolInterface = entry(&smmInstallProtocolInterfaceThunk);
  entries.smmBase2InSmm = entry(&inSmmThunk);
  entries.smmBase2GetSmstLocation = entry(&getSmstLocationThunk);
  entries.smmAccess2Open = entry(&openThunk);
  entries.smmAccess2Close = entry(&closeThunk);
  entries.smmAccess2Lock = entry(&lockThunk);
  entries.smmAccess2GetCapabilities = entry(&getCapabilitiesThunk);
  entries.unexpected = entry(&unexpectedThunk);
  return entries;
}

void HostSmm::FreeArena::operator()(uint8_t* arena) const { std::free(arena); }

HostSmm::HostSmm(sim::SmmCoreConfig config) {
  if (gCurrent != nullptr) throw std::logic_error("HostSmm: only one may live at a time");
  constexpr size_t kArenaBytes = kBootBytes + kSmramBytes;
  auto* arena = static_cast<uint8_t*>(std::aligned_alloc(4096, kArenaBytes));
  if (arena == nullptr) throw std::bad_alloc();
  std::memset(arena, 0, kArenaBytes);
  arena_.reset(arena);

  uint64_t base = reinterpret_cast<uint64_t>(arena);
  sim::SmmLayout layout{};
  layout.bootBase = base;
  layout.bootSize = kBootBytes;
  layout.smramBase = base + kBootBytes;
  layout.smramSize = kSmramBytes;
  layout.smstBase = layout.smramBase;
  layout.poolBase = layout.smramBase + kSmstPageBytes;
  layout.poolSize = kSmramBytes - kSmstPageBytes;
  core_ = std::make_unique<sim::SmmCore>(memory_, layout, std::move(config));
  core_->build(hostServiceEntries());
  gCurrent = this;
  gCurrentCore = core_.get();
}

HostSmm::~HostSmm() {
  gCurrent = nullptr;
  gCurrentCore = nullptr;
}

sim::SmmCore& HostSmm::current() {
  if (gCurrentCore == nullptr) {
    std::fprintf(stderr, "HostSmm: a service was called with no SMM core in place\n");
    std::abort();
  }
  return *gCurrentCore;
}

}  // namespace testing_support
