// SMM Access2: the one SMRAM range, its open and lock state. A locked SMRAM stays closed
// until reset; only a closed one can be locked.
#include "SmmStructures.h"
#include "sim/smm/SmmCore.h"

namespace sim {

namespace st = structures;

// The open or closed bit is chosen first and the others are ORed on, so a closed and locked range
// reports closed, locked and cacheable together.
uint64_t SmmCore::smramRegionState() const {
  return (smramOpen_ ? efi::kSmramOpen : efi::kSmramClosed) | (smramLocked_ ? efi::kSmramLocked : 0) |
         efi::kSmramCacheable;
}

uint64_t SmmCore::smmAccess2Open(uint64_t self) {
  if (self != smmAccess2_) return refuse("bad This", efi::kInvalidParameter);
  if (smramLocked_) return efi::kDeviceError;
  smramOpen_ = true;
  serviceMemory().store<uint8_t>(smmAccess2_ + st::kSmmAccess2OpenState, 1);
  return efi::kSuccess;
}

uint64_t SmmCore::smmAccess2Close(uint64_t self) {
  if (self != smmAccess2_) return refuse("bad This", efi::kInvalidParameter);
  smramOpen_ = false;
  serviceMemory().store<uint8_t>(smmAccess2_ + st::kSmmAccess2OpenState, 0);
  return efi::kSuccess;
}

uint64_t SmmCore::smmAccess2Lock(uint64_t self) {
  if (self != smmAccess2_) return refuse("bad This", efi::kInvalidParameter);
  if (smramOpen_) return efi::kDeviceError;
  smramLocked_ = true;
  serviceMemory().store<uint8_t>(smmAccess2_ + st::kSmmAccess2LockState, 1);
  return efi::kSuccess;
}

uint64_t SmmCore::smmAccess2GetCapabilities(uint64_t self, uint64_t sizeInOut, uint64_t map) {
  if (self != smmAccess2_) return refuse("bad This", efi::kInvalidParameter);
  if (sizeInOut == 0) return refuse("null size pointer", efi::kInvalidParameter);
  const uint64_t given = serviceMemory().load<uint64_t>(sizeInOut);
  serviceMemory().store<uint64_t>(sizeInOut, st::kSmramDescriptorBytes);
  if (given < st::kSmramDescriptorBytes) return efi::kBufferTooSmall;
  if (map == 0) return refuse("null map with a non-zero size", efi::kInvalidParameter);
  const uint64_t descriptor[4] = {layout_.smramBase, layout_.smramBase, layout_.smramSize, smramRegionState()};
  serviceMemory().write(map, descriptor, sizeof descriptor);
  // The copy of the SMRAM ranges is read from then on, never written.
  smramPool_.seal(map, "the SMRAM map GetCapabilities filled");
  return efi::kSuccess;
}

}  // namespace sim
