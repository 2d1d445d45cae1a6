// The boot services the module calls before it lives in SMRAM: protocol lookup and the
// boot-services pool.
#include <algorithm>

#include "sim/smm/SmmCore.h"
#include "text/Hex.h"

namespace sim {

uint64_t SmmCore::locateProtocol(uint64_t guid, uint64_t registration, uint64_t interfaceOut) {
  const auto wanted = readGuid(guid);
  if (!wanted) return refuse("null protocol GUID", efi::kInvalidParameter);
  if (interfaceOut == 0) return refuse("null interface pointer", efi::kInvalidParameter);
  // No notification was ever registered, so no registration key can be valid.
  if (registration != 0) {
    serviceMemory().store<uint64_t>(interfaceOut, 0);
    return refuse("registration key " + text::hex(registration) + " was never handed out", efi::kNotFound);
  }
  uint64_t interface = 0;
  if (!findBootProtocol(*wanted, interface)) {
    serviceMemory().store<uint64_t>(interfaceOut, 0);
    return efi::kNotFound;
  }
  serviceMemory().store<uint64_t>(interfaceOut, interface);
  return efi::kSuccess;
}

uint64_t SmmCore::handleProtocol(uint64_t handle, uint64_t guid, uint64_t interfaceOut) {
  const auto wanted = readGuid(guid);
  if (!wanted) return refuse("null protocol GUID", efi::kInvalidParameter);
  if (interfaceOut == 0) return refuse("null interface pointer", efi::kInvalidParameter);
  serviceMemory().store<uint64_t>(interfaceOut, 0);
  const auto record =
      std::find_if(bootHandles_.begin(), bootHandles_.end(), [&](const HandleRecord& r) { return r.handle == handle; });
  if (record == bootHandles_.end()) return refuse("unknown handle " + text::hex(handle), efi::kInvalidParameter);
  for (const auto& protocol : record->protocols) {
    if (protocol.guid == *wanted) {
      serviceMemory().store<uint64_t>(interfaceOut, protocol.interface);
      return efi::kSuccess;
    }
  }
  return efi::kUnsupported;
}

uint64_t SmmCore::bootAllocatePool(uint32_t poolType, uint64_t size, uint64_t bufferOut) {
  const bool validType =
      (poolType < efi::kMaxMemoryType && poolType != efi::kConventionalMemory && poolType != efi::kPersistentMemory) ||
      poolType >= efi::kOemReservedFirst;
  if (!validType) return refuse("pool type " + text::hex(poolType), efi::kInvalidParameter);
  if (bufferOut == 0) return refuse("null buffer pointer", efi::kInvalidParameter);
  const auto address = bootPool_.allocate(size, poolType);
  if (!address) return efi::kOutOfResources;
  serviceMemory().store<uint64_t>(bufferOut, *address);
  return efi::kSuccess;
}

uint64_t SmmCore::bootFreePool(uint64_t buffer) {
  const bool again = bootPool_.wasFreed(buffer);
  if (bootPool_.free(buffer)) return efi::kSuccess;
  const bool inSmram = buffer >= layout_.smramBase && buffer - layout_.smramBase < layout_.smramSize;
  return refuse((again     ? "double free of "
                 : inSmram ? "SMRAM buffer "
                           : "unknown buffer ") +
                    text::hex(buffer),
                efi::kInvalidParameter);
}

}  // namespace sim
