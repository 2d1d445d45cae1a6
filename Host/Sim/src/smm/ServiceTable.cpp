// The table of services. A row takes its arity and argument widths from the handler's
// parameters, so a handler declared with a uint32_t reads only the low half of its
// register, as a callee of an enum argument must.
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/smm/SmmCore.h"

namespace sim {
namespace {

// Left undefined, so a handler that doesn't return uint64_t or isn't a plain non-const SmmCore
// member fails to compile.
template <class>
struct HandlerShape;

template <class... P>
struct HandlerShape<uint64_t (SmmCore::*)(P...)> {
  static_assert(sizeof...(P) <= std::tuple_size_v<ServiceArgs>, "no service takes more than four arguments");
  static constexpr std::array<uint8_t, 4> kBytes = {static_cast<uint8_t>(sizeof(P))...};

  template <auto Method>
  static uint64_t call(SmmCore& core, const ServiceArgs& args) {
    return [&]<size_t... I>(std::index_sequence<I...>) { return (core.*Method)(static_cast<P>(args[I])...); }
    (std::index_sequence_for<P...>{});
  }
};

template <auto Method>
constexpr ServiceSpec row(Service service, const char* name, ServiceHome home, uint16_t offset,
                          std::span<const uint64_t> faultStatuses, std::optional<uint8_t> pointerOut = std::nullopt) {
  using Shape = HandlerShape<decltype(Method)>;
  // No parameter has size 0, so the first 0 marks the end and its index is the arity.
  unsigned count = 0;
  while (count < Shape::kBytes.size() && Shape::kBytes[count] != 0) ++count;
  return {service, name, home, offset, Shape::kBytes, count, &Shape::template call<Method>, faultStatuses, pointerOut};
}

// What firmware answers when a service fails (the error codes the UEFI and PI definitions of the service list).
constexpr uint64_t kLocateFaults[] = {efi::kNotFound, efi::kInvalidParameter};
constexpr uint64_t kHandleFaults[] = {efi::kUnsupported, efi::kInvalidParameter};
constexpr uint64_t kAllocateFaults[] = {efi::kOutOfResources, efi::kInvalidParameter};
constexpr uint64_t kFreeFaults[] = {efi::kInvalidParameter};
constexpr uint64_t kInstallFaults[] = {efi::kOutOfResources, efi::kInvalidParameter};
constexpr uint64_t kBase2Faults[] = {efi::kInvalidParameter};
constexpr uint64_t kOpenCloseFaults[] = {efi::kDeviceError, efi::kNotStarted};
constexpr uint64_t kLockFaults[] = {efi::kDeviceError};
constexpr uint64_t kPagesFaults[] = {efi::kOutOfResources, efi::kInvalidParameter, efi::kNotFound};
constexpr uint64_t kFreePagesFaults[] = {efi::kNotFound, efi::kInvalidParameter};
constexpr uint64_t kCapabilitiesFaults[] = {efi::kBufferTooSmall, efi::kInvalidParameter};

}  // namespace

std::span<const ServiceSpec> services() {
  using H = ServiceHome;
  using S = Service;
  // Offsets: EFI_BOOT_SERVICES, EFI_SMM_SYSTEM_TABLE2 and the two protocols' layouts (x64).
  static constexpr ServiceSpec kTable[] = {
      row<&SmmCore::locateProtocol>(S::LocateProtocol, "LocateProtocol", H::BootServices, 0x140, kLocateFaults, 2),
      row<&SmmCore::handleProtocol>(S::HandleProtocol, "HandleProtocol", H::BootServices, 0x98, kHandleFaults, 2),
      row<&SmmCore::bootAllocatePool>(S::BootAllocatePool, "BootAllocatePool", H::BootServices, 0x40, kAllocateFaults,
                                      2),
      row<&SmmCore::bootFreePool>(S::BootFreePool, "BootFreePool", H::BootServices, 0x48, kFreeFaults),
      row<&SmmCore::smmAllocatePool>(S::SmmAllocatePool, "SmmAllocatePool", H::Smst, 0x50, kAllocateFaults, 2),
      row<&SmmCore::smmFreePool>(S::SmmFreePool, "SmmFreePool", H::Smst, 0x58, kFreeFaults),
      row<&SmmCore::smmInstallProtocolInterface>(S::SmmInstallProtocolInterface, "SmmInstallProtocolInterface", H::Smst,
                                                 0xA8, kInstallFaults, 0),
      row<&SmmCore::smmBase2InSmm>(S::SmmBase2InSmm, "SmmBase2InSmm", H::SmmBase2, 0x00, kBase2Faults),
      row<&SmmCore::smmBase2GetSmstLocation>(S::SmmBase2GetSmstLocation, "SmmBase2GetSmstLocation", H::SmmBase2, 0x08,
                                             kBase2Faults, 1),
      row<&SmmCore::smmAccess2Open>(S::SmmAccess2Open, "SmmAccess2Open", H::SmmAccess2, 0x00, kOpenCloseFaults),
      row<&SmmCore::smmAccess2Close>(S::SmmAccess2Close, "SmmAccess2Close", H::SmmAccess2, 0x08, kOpenCloseFaults),
      row<&SmmCore::smmAccess2Lock>(S::SmmAccess2Lock, "SmmAccess2Lock", H::SmmAccess2, 0x10, kLockFaults),
      row<&SmmCore::smmAccess2GetCapabilities>(S::SmmAccess2GetCapabilities, "SmmAccess2GetCapabilities", H::SmmAccess2,
                                               0x18, kCapabilitiesFaults),
      row<&SmmCore::smmAllocatePages>(S::SmmAllocatePages, "SmmAllocatePages", H::Smst, 0x60, kPagesFaults, 3),
      row<&SmmCore::smmFreePages>(S::SmmFreePages, "SmmFreePages", H::Smst, 0x68, kFreePagesFaults),
      row<&SmmCore::staleCall>(S::StaleInterface, "StaleInterface", H::StaleInterface, 0, {}),
      row<&SmmCore::unexpected>(S::Unexpected, "Unexpected", H::EverySpareSlot, 0, {}),
  };
  static_assert(std::size(kTable) == kServiceCount);
  return kTable;
}

const ServiceSpec& serviceSpec(Service service) {
  const auto table = services();
  const size_t index = serviceIndex(service);
  // The bound is tested before the row is read. Comparing the row's own service turns a misordered
  // table into an exception instead of a call to the wrong handler.
  if (index >= table.size() || table[index].service != service) {
    throw std::logic_error("service table: no row for service " + std::to_string(index));
  }
  return table[index];
}

// The match is exact and case-sensitive, and an unknown name gives an empty result.
std::optional<Service> serviceFromName(std::string_view name) {
  for (const auto& spec : services()) {
    if (name == spec.name) return spec.service;
  }
  return std::nullopt;
}

// Applies the truncation that call() performs, so the values can be examined as the handler would
// see them. Slots beyond argCount come back as 0, whatever the registers held.
ServiceArgs ServiceSpec::narrow(const ServiceArgs& raw) const {
  ServiceArgs out{};
  for (unsigned i = 0; i < argCount; ++i) {
    // Eight-byte arguments pass unchanged, since a shift by 64 would be undefined. For four bytes
    // the mask is 0xFFFFFFFF, which turns 0x100000005 into 5.
    out[i] = argBytes[i] >= 8 ? raw[i] : raw[i] & ((uint64_t{1} << (8 * argBytes[i])) - 1);
  }
  return out;
}

}  // namespace sim
