// The services the SMM core model offers the module, as one table: each row names the
// service, says which structure holds its entry and at what offset, how its arguments are
// read, the handler that serves it and the error statuses real firmware may answer it
// with (what fault injection offers). The tables the model lays out, the host thunks, the
// emulator's stubs, fault injection and the report all walk this one table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace sim {

class SmmCore;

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
  SmmAllocatePages,
  SmmFreePages,
  StaleInterface,  // any slot of the stale interface a failing call may leave behind
  Unexpected,      // any other slot of the tables
};
inline constexpr size_t kServiceCount = static_cast<size_t>(Service::Unexpected) + 1;
constexpr size_t serviceIndex(Service service) { return static_cast<size_t>(service); }

// The structure whose slot holds a service's entry.
enum class ServiceHome : uint8_t {
  BootServices,    // EFI_BOOT_SERVICES
  Smst,            // EFI_SMM_SYSTEM_TABLE2
  SmmBase2,        // EFI_SMM_BASE2_PROTOCOL
  SmmAccess2,      // EFI_SMM_ACCESS2_PROTOCOL
  StaleInterface,  // every slot of the structure a stale out-parameter points to
  EverySpareSlot,  // every slot no other service fills
};

// The raw argument registers of a call (RCX, RDX, R8, R9 in the Microsoft x64 convention;
// no service takes more than four).
using ServiceArgs = std::array<uint64_t, 4>;

struct ServiceSpec {
  Service service;
  const char* name;  // as scenarios and the report spell it
  ServiceHome home;
  uint16_t offset;  // of the slot in its home
  // Bytes of each argument the handler reads (a 32-bit enum leaves the register's upper
  // half undefined); the count is the service's arity.
  std::array<uint8_t, 4> argBytes;
  unsigned argCount;
  uint64_t (*handler)(SmmCore& core, const ServiceArgs& args);
  std::span<const uint64_t> faultStatuses;
  // The argument through which the service hands back a pointer (an interface, a buffer,
  // a handle, the SMST), or none: where a failing call may leave a stale one.
  std::optional<uint8_t> pointerOut;

  // The arguments as the handler reads them: each cut to its width, unused ones 0.
  ServiceArgs narrow(const ServiceArgs& raw) const;
};

// Every service in enum order, Unexpected last.
std::span<const ServiceSpec> services();
const ServiceSpec& serviceSpec(Service service);
inline const char* serviceName(Service service) { return serviceSpec(service).name; }
std::optional<Service> serviceFromName(std::string_view name);

// Entry addresses to put into the service slots (host thunks or emulator stubs), by
// serviceIndex(); the Unexpected entry fills every other slot.
using ServiceEntries = std::array<uint64_t, kServiceCount>;

}  // namespace sim
