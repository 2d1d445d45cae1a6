// The SMM services the module calls through the SMST (SMRAM pool, protocol database) and
// SMM Base2.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/smm/SmmCore.h"
#include "text/Hex.h"
#include "uefi/KnownGuids.h"

namespace sim {
namespace {

constexpr uint32_t kAllocateAnyPages = 0, kAllocateMaxAddress = 1, kAllocateAddress = 2;

// "the 248-byte block at 0x7f300020 (allocated by call 4 from ...)", as violations name it;
// "the 2-page range at ..." for pages.
std::string blockText(const SmmCore& core, const PoolBlock& block) {
  std::string text = block.pages ? std::to_string(block.pages) + "-page range at " + text::hex(block.address)
                                 : std::to_string(block.size) + "-byte block at " + text::hex(block.address);
  if (block.allocatedBy) {
    text += " (allocated by call " + std::to_string(block.allocatedBy) + " from " + core.placeText(block.allocatedFrom);
    if (block.freedBy)
      text += ", freed by call " + std::to_string(block.freedBy) + " from " + core.placeText(block.freedFrom);
    text += ")";
  }
  return text;
}

}  // namespace

std::string SmmCore::describeBlock(const PoolBlock& block) const { return blockText(*this, block); }

uint64_t SmmCore::smmAllocatePool(uint32_t poolType, uint64_t size, uint64_t bufferOut) {
  if (poolType != efi::kRuntimeServicesCode && poolType != efi::kRuntimeServicesData) {
    return refuse("pool type " + text::hex(poolType) + " is not SMRAM pool", efi::kInvalidParameter);
  }
  if (bufferOut == 0) return refuse("null buffer pointer", efi::kInvalidParameter);
  const auto address = smramPool_.allocate(size, poolType, servingCall_, site_.returnAddress);
  if (!address) return efi::kOutOfResources;
  const uint64_t redzone = smramPool_.guard().redzone;
  if (redzone) {
    const uint64_t body =
        (std::max<uint64_t>(size, 1) + PoolAllocator::kAlignment - 1) & ~(PoolAllocator::kAlignment - 1);
    fillPool(*address - redzone, redzone, kRedzoneByte);
    fillPool(*address + size, body - size + redzone, kRedzoneByte);
  }
  fillPool(*address, size, kFreshPoolByte);
  serviceMemory().store<uint64_t>(bufferOut, *address);
  return efi::kSuccess;
}

uint64_t SmmCore::smmFreePool(uint64_t buffer) {
  if (const auto earlier = smramPool_.freedBlock(buffer)) {
    return refuse("double free of the " + describeBlock(*earlier), efi::kInvalidParameter);
  }
  if (const PoolSpot spot = smramPool_.spot(buffer); spot.kind == PoolSpot::Kind::Block && spot.block->pages) {
    return refuse(
        "free of " + text::hex(buffer) + ", the " + describeBlock(*spot.block) + " (SmmFreePages frees pages)",
        efi::kInvalidParameter);
  }
  const auto block = smramPool_.free(buffer, servingCall_, site_.returnAddress);
  if (!block) {
    const PoolSpot spot = smramPool_.spot(buffer);
    if (spot.kind == PoolSpot::Kind::Unallocated)
      return refuse("free of " + text::hex(buffer) + ", which was never allocated", efi::kInvalidParameter);
    return refuse("free of " + text::hex(buffer) + ", not the start of the " + describeBlock(*spot.block),
                  efi::kInvalidParameter);
  }
  if (smramPool_.guard().redzone) fillPool(block->address, block->size, kFreedPoolByte);
  smramFrees_.push_back(*block);
  return efi::kSuccess;
}

// Pages come from the same SMRAM range as the pool, each range with a guard page either side.
uint64_t SmmCore::smmAllocatePages(uint32_t type, uint32_t memoryType, uint64_t pages, uint64_t memoryInOut) {
  if (type > kAllocateAddress) return refuse("allocation type " + text::hex(type), efi::kInvalidParameter);
  if (memoryType != efi::kRuntimeServicesCode && memoryType != efi::kRuntimeServicesData) {
    return refuse("memory type " + text::hex(memoryType) + " is not SMRAM", efi::kInvalidParameter);
  }
  if (memoryInOut == 0) return refuse("null memory pointer", efi::kInvalidParameter);
  // The model places ranges itself: a range asked for at a given address is never free.
  if (type == kAllocateAddress) return efi::kNotFound;
  const uint64_t limit = type == kAllocateMaxAddress ? serviceMemory().load<uint64_t>(memoryInOut) : ~uint64_t{0};
  const auto address = smramPool_.allocatePages(pages, memoryType, servingCall_, site_.returnAddress);
  if (!address) return efi::kOutOfResources;
  if (*address + pages * PoolAllocator::kPageSize - 1 > limit) {
    smramPool_.free(*address);
    return efi::kNotFound;
  }
  if (smramPool_.guard().guardPages) {
    fillPool(*address - PoolAllocator::kPageSize, PoolAllocator::kPageSize, kRedzoneByte);
    fillPool(*address + pages * PoolAllocator::kPageSize, PoolAllocator::kPageSize, kRedzoneByte);
  }
  fillPool(*address, pages * PoolAllocator::kPageSize, kFreshPoolByte);
  serviceMemory().store<uint64_t>(memoryInOut, *address);
  return efi::kSuccess;
}

uint64_t SmmCore::smmFreePages(uint64_t memory, uint64_t pages) {
  if (const auto earlier = smramPool_.freedBlock(memory)) {
    return refuse("double free of the " + describeBlock(*earlier), efi::kNotFound);
  }
  const PoolSpot spot = smramPool_.spot(memory);
  if (spot.kind != PoolSpot::Kind::Block || spot.block->address != memory || !spot.block->pages) {
    return refuse(
        "free of " + std::to_string(pages) + " page(s) at " + text::hex(memory) + ", which is no page range's start",
        efi::kNotFound);
  }
  if (spot.block->pages != pages) {
    return refuse("free of " + std::to_string(pages) + " page(s) of the " + describeBlock(*spot.block), efi::kNotFound);
  }
  const auto block = smramPool_.free(memory, servingCall_, site_.returnAddress);
  if (smramPool_.guard().redzone) fillPool(block->address, block->size, kFreedPoolByte);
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
  uint64_t handle = serviceMemory().load<uint64_t>(handleInOut);
  if (handle == 0) {
    handle = kSmmHandleTag | (nextSmmHandle_++ << 4);
    smmHandles_.push_back({handle, {{*protocol, interface}}});
    sealInterface(*protocol, interface);
    serviceMemory().store<uint64_t>(handleInOut, handle);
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
  sealInterface(*protocol, interface);
  return efi::kSuccess;
}

// An installed interface is for the protocol's consumers to read: the module that installed
// it changes it no more.
void SmmCore::sealInterface(const uefi::Guid& protocol, uint64_t interface) {
  smramPool_.seal(interface, "the interface installed as " + uefi::guidName(protocol));
}

uint64_t SmmCore::smmBase2InSmm(uint64_t self, uint64_t inSmramOut) {
  if (self != smmBase2_ || inSmramOut == 0) return refuse("bad This or null result pointer", efi::kInvalidParameter);
  // The SMM core runs the module's entry point inside SMRAM.
  serviceMemory().store<uint8_t>(inSmramOut, 1);
  return efi::kSuccess;
}

uint64_t SmmCore::smmBase2GetSmstLocation(uint64_t self, uint64_t smstOut) {
  if (self != smmBase2_ || smstOut == 0) return refuse("bad This or null result pointer", efi::kInvalidParameter);
  serviceMemory().store<uint64_t>(smstOut, layout_.smstBase);
  return efi::kSuccess;
}

// Answers for the slots that fillSpareSlots() points at the Unexpected entry. Going through
// refuse() leaves a violation behind even if the caller ignores the status.
uint64_t SmmCore::unexpected() {
  return refuse("a service slot the module has no business calling", efi::kUnsupported);
}

// All stale pointers lead to one shared structure, so the text names the latest failure that left
// one.
uint64_t SmmCore::staleCall() {
  return refuse("called through the stale pointer that the failed " + staleFrom_ + " left behind", efi::kUnsupported);
}

}  // namespace sim
