// The SMM services the module calls through the SMST (SMRAM pool, protocol database) and
// SMM Base2.
#include <vector>

#include "sim/smm/SmmCore.h"
#include "text/Hex.h"
#include "uefi/KnownGuids.h"

namespace sim {
namespace {
constexpr uint8_t kFreshPoolByte = 0xAF;  // new blocks are not zero: a reader of unwritten bytes shows
}  // namespace

uint64_t SmmCore::smmAllocatePool(uint32_t poolType, uint64_t size, uint64_t bufferOut) {
  if (poolType != efi::kRuntimeServicesCode && poolType != efi::kRuntimeServicesData) {
    return refuse("pool type " + text::hex(poolType) + " is not SMRAM pool", efi::kInvalidParameter);
  }
  if (bufferOut == 0) return refuse("null buffer pointer", efi::kInvalidParameter);
  const auto address = smramPool_.allocate(size, poolType);
  if (!address) return efi::kOutOfResources;
  std::vector<uint8_t> fresh(size, kFreshPoolByte);
  if (size) memory_.write(*address, fresh.data(), size);
  memory_.store<uint64_t>(bufferOut, *address);
  return efi::kSuccess;
}

uint64_t SmmCore::smmFreePool(uint64_t buffer) {
  const bool again = smramPool_.wasFreed(buffer);
  const auto block = smramPool_.free(buffer);
  if (!block)
    return refuse((again ? "double free of " : "unknown buffer ") + text::hex(buffer), efi::kInvalidParameter);
  smramFrees_.push_back(*block);
  return efi::kSuccess;
}

uint64_t SmmCore::smmInstallProtocolInterface(uint64_t handleInOut, uint64_t guid, uint32_t interfaceType,
                                              uint64_t interface) {
  if (handleInOut == 0) return refuse("null handle pointer", efi::kInvalidParameter);
  const auto protocol = readGuid(guid);
  if (!protocol) return refuse("null protocol GUID", efi::kInvalidParameter);
  if (interfaceType != 0) {
    return refuse("interface type " + text::hex(interfaceType) + " is not native", efi::kInvalidParameter);
  }
  uint64_t handle = memory_.load<uint64_t>(handleInOut);
  if (handle == 0) {
    handle = kSmmHandleTag | (nextSmmHandle_++ << 4);
    smmHandles_.push_back({handle, {{*protocol, interface}}});
    memory_.store<uint64_t>(handleInOut, handle);
    return efi::kSuccess;
  }
  HandleRecord* record = findSmmHandle(handle);
  if (!record) return refuse("handle " + text::hex(handle) + " was never created", efi::kInvalidParameter);
  for (const auto& installed : record->protocols) {
    if (installed.guid == *protocol) {
      return refuse(uefi::guidName(*protocol) + " is already on handle " + text::hex(handle), efi::kInvalidParameter);
    }
  }
  record->protocols.push_back({*protocol, interface});
  return efi::kSuccess;
}

uint64_t SmmCore::smmBase2InSmm(uint64_t self, uint64_t inSmramOut) {
  if (self != smmBase2_ || inSmramOut == 0) return refuse("bad This or null result pointer", efi::kInvalidParameter);
  // The SMM core runs the module's entry point inside SMRAM.
  memory_.store<uint8_t>(inSmramOut, 1);
  return efi::kSuccess;
}

uint64_t SmmCore::smmBase2GetSmstLocation(uint64_t self, uint64_t smstOut) {
  if (self != smmBase2_ || smstOut == 0) return refuse("bad This or null result pointer", efi::kInvalidParameter);
  memory_.store<uint64_t>(smstOut, layout_.smstBase);
  return efi::kSuccess;
}

uint64_t SmmCore::unexpected() {
  return refuse("a service slot the module has no business calling", efi::kUnsupported);
}

uint64_t SmmCore::staleCall() {
  return refuse("called through the stale pointer that the failed " + staleFrom_ + " left behind", efi::kUnsupported);
}

}  // namespace sim
