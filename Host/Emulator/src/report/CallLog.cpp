#include "emu/report/CallLog.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "emu/base/EfiStatus.h"
#include "emu/base/Text.h"
#include "emu/load/SmmLoad.h"
#include "uefi/KnownGuids.h"

namespace emu {

namespace {

enum class Arg { Guid, Size, MemoryType, Pointer, Handle, Value };

struct ArgShape {
  const char* name;
  Arg kind;
};

// Each service's parameters as its declaration names them (This for a protocol member).
struct Declaration {
  sim::Service service;
  std::array<ArgShape, 4> args;
};

constexpr Declaration kDeclarations[] = {
    {sim::Service::LocateProtocol,
     {{{"Protocol", Arg::Guid}, {"Registration", Arg::Pointer}, {"Interface", Arg::Pointer}}}},
    {sim::Service::HandleProtocol, {{{"Handle", Arg::Handle}, {"Protocol", Arg::Guid}, {"Interface", Arg::Pointer}}}},
    {sim::Service::BootAllocatePool, {{{"PoolType", Arg::MemoryType}, {"Size", Arg::Size}, {"Buffer", Arg::Pointer}}}},
    {sim::Service::BootFreePool, {{{"Buffer", Arg::Pointer}}}},
    {sim::Service::SmmAllocatePool, {{{"PoolType", Arg::MemoryType}, {"Size", Arg::Size}, {"Buffer", Arg::Pointer}}}},
    {sim::Service::SmmFreePool, {{{"Buffer", Arg::Pointer}}}},
    {sim::Service::SmmAllocatePages,
     {{{"Type", Arg::Value}, {"MemoryType", Arg::MemoryType}, {"Pages", Arg::Size}, {"Memory", Arg::Pointer}}}},
    {sim::Service::SmmFreePages, {{{"Memory", Arg::Pointer}, {"Pages", Arg::Size}}}},
    {sim::Service::SmmInstallProtocolInterface,
     {{{"Handle", Arg::Pointer}, {"Protocol", Arg::Guid}, {"InterfaceType", Arg::Value}, {"Interface", Arg::Pointer}}}},
    {sim::Service::SmmBase2InSmm, {{{"This", Arg::Pointer}, {"InSmram", Arg::Pointer}}}},
    {sim::Service::SmmBase2GetSmstLocation, {{{"This", Arg::Pointer}, {"Smst", Arg::Pointer}}}},
    {sim::Service::SmmAccess2Open, {{{"This", Arg::Pointer}}}},
    {sim::Service::SmmAccess2Close, {{{"This", Arg::Pointer}}}},
    {sim::Service::SmmAccess2Lock, {{{"This", Arg::Pointer}}}},
    {sim::Service::SmmAccess2GetCapabilities,
     {{{"This", Arg::Pointer}, {"SmramMapSize", Arg::Pointer}, {"SmramMap", Arg::Pointer}}}},
};

const Declaration* declarationOf(sim::Service service) {
  for (const auto& d : kDeclarations) {
    if (d.service == service) return &d;
  }
  return nullptr;
}

// The slot's table and member name as the platform's headers spell them.
struct Home {
  const char* kind;
  const char* table;
};

Home homeOf(sim::ServiceHome home) {
  switch (home) {
    case sim::ServiceHome::BootServices:
      return {"boot-service", "EFI_BOOT_SERVICES"};
    case sim::ServiceHome::Smst:
      return {"smst", "EFI_SMM_SYSTEM_TABLE2"};
    case sim::ServiceHome::SmmBase2:
      return {"protocol", "EFI_SMM_BASE2_PROTOCOL"};
    case sim::ServiceHome::SmmAccess2:
      return {"protocol", "EFI_SMM_ACCESS2_PROTOCOL"};
    case sim::ServiceHome::StaleInterface:
      return {"stale-interface", "the stale interface a failed call left behind"};
    case sim::ServiceHome::EverySpareSlot:
      break;
  }
  return {"unexpected-slot", "a spare slot of the tables"};
}

// The member's name: the service's name without its table's prefix.
std::string memberName(const sim::ServiceSpec& spec) {
  std::string name = spec.name;
  for (const char* prefix : {"SmmBase2", "SmmAccess2", "Boot"}) {
    const std::string p = prefix;
    if (name.size() > p.size() && name.compare(0, p.size(), p) == 0 && spec.home != sim::ServiceHome::Smst) {
      return name.substr(p.size());
    }
  }
  return name;
}

std::string memoryTypeName(uint64_t type) {
  static constexpr const char* kNames[] = {"EfiReservedMemoryType",
                                           "EfiLoaderCode",
                                           "EfiLoaderData",
                                           "EfiBootServicesCode",
                                           "EfiBootServicesData",
                                           "EfiRuntimeServicesCode",
                                           "EfiRuntimeServicesData",
                                           "EfiConventionalMemory",
                                           "EfiUnusableMemory",
                                           "EfiACPIReclaimMemory",
                                           "EfiACPIMemoryNVS",
                                           "EfiMemoryMappedIO",
                                           "EfiMemoryMappedIOPortSpace",
                                           "EfiPalCode",
                                           "EfiPersistentMemory",
                                           "EfiUnacceptedMemoryType"};
  return type < std::size(kNames) ? kNames[type] : hex(type);
}

// "0x7f300080 in the 248-byte pool block at 0x7f300080", "0x7f10a0b8 (mSmramRanges) in image .data".
std::string pointerText(const SmmLoad& load, uint64_t address) {
  if (address == 0) return "NULL";
  const sim::PoolAllocator& pool = load.core().smramPool();
  const uint64_t poolBase = layout::kPoolBase;
  if (address >= poolBase && address - poolBase < layout::kPoolSize) {
    const sim::PoolSpot spot = pool.spot(address);
    switch (spot.kind) {
      case sim::PoolSpot::Kind::Block:
        if (spot.block->pages) {
          return fmt::format("{:#x} in the {}-page range at {:#x}", address, spot.block->pages, spot.block->address);
        }
        return fmt::format("{:#x} in the {}-byte pool block at {:#x}", address, spot.block->size, spot.block->address);
      case sim::PoolSpot::Kind::Freed:
        return fmt::format("{:#x} in the freed {}-byte pool block at {:#x}", address, spot.block->size,
                           spot.block->address);
      default:
        return fmt::format("{:#x} in SMRAM pool", address);
    }
  }
  const std::string symbol = load.symbols() ? load.symbols()->describe(address) : std::string();
  return hex(address) + (symbol.empty() ? "" : " (" + symbol + ")") + " in " + load.guest().regionName(address);
}

std::string guidText(const SmmLoad& load, uint64_t address) {
  if (address == 0) return "NULL";
  try {
    uefi::Guid guid;
    const std::vector<uint8_t> bytes = load.guestBytes(address, guid.bytes.size());
    std::copy(bytes.begin(), bytes.end(), guid.bytes.begin());
    return uefi::guidName(guid);
  } catch (const GuestFault&) {
    return hex(address) + " (unreadable)";
  }
}

std::string argumentText(const SmmLoad& load, Arg kind, uint64_t value) {
  switch (kind) {
    case Arg::Guid:
      return guidText(load, value);
    case Arg::Size:
      return std::to_string(value);
    case Arg::MemoryType:
      return memoryTypeName(value);
    case Arg::Pointer:
      return pointerText(load, value);
    case Arg::Handle:
    case Arg::Value:
      break;
  }
  return hex(value);
}

}  // namespace

std::vector<CallFacts> callLog(const SmmLoad& load) {
  std::vector<CallFacts> log;
  std::unordered_map<uint64_t, Place> callers;
  unsigned number = 0;
  for (const sim::ServiceCall& call : load.core().calls()) {
    const sim::ServiceSpec& spec = sim::serviceSpec(call.service);
    const Home home = homeOf(spec.home);
    CallFacts facts{++number, spec.name,   home.kind,        {},
                    {},       call.status, call.faulted,     call.out,
                    {},       {},          call.site.timeNs, call.site.accessIndex};
    facts.slot = spec.home == sim::ServiceHome::StaleInterface || spec.home == sim::ServiceHome::EverySpareSlot
                     ? home.table
                     : fmt::format("{}.{} (+{:#x})", home.table, memberName(spec), spec.offset);
    const Declaration* declaration = declarationOf(call.service);
    for (size_t i = 0; i < call.args.size(); ++i) {
      const ArgShape shape = declaration ? declaration->args[i] : ArgShape{"", Arg::Value};
      const uint64_t value = call.args[i];
      const bool pointer = shape.kind == Arg::Pointer;
      facts.arguments.push_back({shape.name ? shape.name : "", value, argumentText(load, shape.kind, value),
                                 pointer ? (value ? hex(value) : "NULL") : argumentText(load, shape.kind, value)});
    }
    if (call.out) facts.outText = pointerText(load, *call.out);
    auto it = callers.find(call.site.returnAddress);
    if (it == callers.end())
      it = callers.emplace(call.site.returnAddress, load.callerPlace(call.site.returnAddress)).first;
    facts.caller = it->second;
    log.push_back(std::move(facts));
  }
  return log;
}

std::string callSignature(const CallFacts& call, bool brief) {
  std::string text = call.service + "(";
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    const CallArgument& a = call.arguments[i];
    text += (i ? ", " : "") + (brief ? a.brief : a.name + "=" + a.text);
  }
  return text + ")";
}

std::string callResult(const CallFacts& call, bool brief) {
  std::string text = statusName(call.status);
  if (call.faulted) text += " (injected)";
  if (call.out) text += ", handed back " + (brief ? hex(*call.out) : call.outText);
  return text;
}

}  // namespace emu
