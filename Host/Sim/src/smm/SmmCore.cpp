// The core's bookkeeping: where a call goes, the call log, fault injection, and the
// lookups the services share.
#include "sim/smm/SmmCore.h"

#include "text/Hex.h"

#include <algorithm>
#include <stdexcept>

namespace sim {
namespace {

// Compares differences instead of end addresses, so no sum can overflow. The first two tests also
// keep the subtractions in the third from wrapping. With an outer range of 0x1000 bytes at 0x1000,
// a block of 0x800 at 0x1800 just fits (0x800 <= 0x800), and one byte more fails.
bool inside(uint64_t base, uint64_t size, uint64_t outerBase, uint64_t outerSize) {
  return base >= outerBase && size <= outerSize && base - outerBase <= outerSize - size;
}

}  // namespace

SmmCore::SmmCore(Memory& memory, SmmLayout layout, SmmCoreConfig config)
    : guest_(memory), layout_(layout), config_(std::move(config)) {
  if (!inside(layout_.poolBase, layout_.poolSize, layout_.smramBase, layout_.smramSize) ||
      !inside(layout_.smstBase, kSmstBytes, layout_.smramBase, layout_.smramSize)) {
    throw std::invalid_argument("SmmLayout: the pool and the SMST must lie inside SMRAM");
  }
  const bool smstInPool =
      layout_.smstBase < layout_.poolBase + layout_.poolSize && layout_.poolBase < layout_.smstBase + kSmstBytes;
  if (smstInPool) throw std::invalid_argument("SmmLayout: the SMST overlaps the pool");
  PoolGuard guard;
  if (config_.poolGuard) guard = {kPoolRedzone, std::min<uint64_t>(kPoolQuarantine, layout_.poolSize / 4), true};
  smramPool_ = PoolAllocator(layout_.poolBase, layout_.poolSize, guard);
  faultFired_.assign(config_.faults.size(), false);
}

std::vector<Fault> SmmCore::unfiredFaults() const {
  std::vector<Fault> unfired;
  for (size_t i = 0; i < config_.faults.size(); ++i) {
    if (!faultFired_[i]) unfired.push_back(config_.faults[i]);
  }
  return unfired;
}

void SmmCore::addFault(const Fault& fault) {
  config_.faults.push_back(fault);
  faultFired_.push_back(false);
}

uint64_t SmmCore::call(Service service, const ServiceArgs& raw, CallSite site) {
  const ServiceSpec& spec = serviceSpec(service);
  const ServiceArgs args = spec.narrow(raw);
  std::vector<uint64_t> logged(args.begin(), args.begin() + spec.argCount);
  const unsigned count = ++callCounts_[serviceIndex(service)];
  ++callNumber_;
  const Fault* fault = nullptr;
  for (size_t i = 0; i < config_.faults.size(); ++i) {
    const Fault& candidate = config_.faults[i];
    if (candidate.service == service && candidate.call == count) {
      fault = &candidate;
      faultFired_[i] = true;
    }
  }
  // An error (or a bare success) answers the call unserved; a warning reports a call that
  // was carried out, so the service does its work and the warning replaces its success.
  const bool warning = fault && fault->status != efi::kSuccess && !efi::isError(fault->status);
  const bool kept = calls_.size() < kCallsKept;
  if (fault && !warning) {
    if (fault->status == efi::kSuccess) unservedSuccess_ = true;
    if (fault->staleOut) leaveStalePointer(spec, args, count);
    if (kept) calls_.push_back({service, std::move(logged), fault->status, true, site, std::nullopt});
    return fault->status;
  }
  // Recorded before the handler runs, so a call that re-enters the model keeps its order.
  const size_t index = calls_.size();
  if (kept) calls_.push_back({service, std::move(logged), 0, warning, site, std::nullopt});
  const Service outer = serving_;
  const CallSite outerSite = site_;
  const unsigned outerCall = servingCall_;
  serving_ = service;
  site_ = site;
  servingCall_ = callNumber_;
  uint64_t status = spec.handler(*this, args);
  serving_ = outer;
  site_ = outerSite;
  servingCall_ = outerCall;
  if (warning && !efi::isError(status)) status = fault->status;
  if (kept) {
    calls_[index].status = status;
    if (!efi::isError(status) && spec.pointerOut && args[*spec.pointerOut] != 0) {
      try {
        calls_[index].out = guest_.load<uint64_t>(args[*spec.pointerOut]);
      } catch (...) {
        // An out-parameter the caller cannot read back either: the log leaves it out.
      }
    }
  }
  return status;
}

std::string SmmCore::placeText(uint64_t address) const {
  return placeNamer_ ? placeNamer_(address) : text::hex(address);
}

void SmmCore::fillPool(uint64_t address, uint64_t size, uint8_t value) {
  if (!size) return;
  const std::vector<uint8_t> bytes(size, value);
  guest_.write(address, bytes.data(), size);
}

void SmmCore::leaveStalePointer(const ServiceSpec& spec, const ServiceArgs& args, unsigned call) {
  if (!spec.pointerOut || args[*spec.pointerOut] == 0) return;
  serviceMemory().store<uint64_t>(args[*spec.pointerOut], staleInterface_);
  staleFrom_ = std::string(spec.name) + " call " + std::to_string(call);
}

uint64_t SmmCore::refuse(const std::string& why, uint64_t status) {
  if (violationCount_++ < kViolationsKept) {
    std::string text = std::string(serviceName(serving_)) + ": " + why;
    if (site_.returnAddress) text += " (called from " + placeText(site_.returnAddress) + ")";
    violations_.push_back(std::move(text));
  }
  return status;
}

std::optional<uefi::Guid> SmmCore::readGuid(uint64_t address) const {
  if (address == 0) return std::nullopt;
  uefi::Guid guid;
  guest_.read(address, guid.bytes.data(), guid.bytes.size());
  return guid;
}

// The first match in list order wins. On a miss the result is null and interface keeps its old
// value.
const HandleRecord* SmmCore::findBootProtocol(const uefi::Guid& guid, uint64_t& interface) const {
  for (const auto& record : bootHandles_) {
    for (const auto& protocol : record.protocols) {
      if (protocol.guid == guid) {
        interface = protocol.interface;
        return &record;
      }
    }
  }
  return nullptr;
}

// Gives a mutable record because smmInstallProtocolInterface appends protocols to it in place.
HandleRecord* SmmCore::findSmmHandle(uint64_t handle) {
  for (auto& record : smmHandles_) {
    if (record.handle == handle) return &record;
  }
  return nullptr;
}

}  // namespace sim
