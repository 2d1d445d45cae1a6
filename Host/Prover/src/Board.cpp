// The board and the SMM core behind the paths. One board serves every path: before a
// path touches it, the board is put back as built and the path's own accesses are made
// again, so each path sees the board its history made. Service calls go to the path's own
// copy of the core model, answered as the chosen outcome says.
#include <algorithm>
#include <array>
#include "text/Hex.h"

#include "Executor.h"
#include "sim/board/BoardMemory.h"
#include "sim/board/MemoryWindows.h"
#include "sim/smm/Efi.h"

namespace prove {

namespace layout = sim::board_memory;

namespace {

// The ports the module documents, with the widths it uses them at.
struct PortRange {
  uint16_t first, last;
  unsigned width;
};
constexpr std::array<PortRange, 9> kPorts = {{
    {0x3F8, 0x3FF, 1},  // first UART
    {0x2F8, 0x2FF, 1},  // second UART
    {0x70, 0x71, 1},    // CMOS index and data
    {0x4E, 0x4F, 1},    // Super I/O index and data
    {0xCF8, 0xCF8, 4},  // PCI configuration address
    {0xCFC, 0xCFC, 4},  // PCI configuration data
    {0xCB0, 0xCB0, 1},  // post codes
    {0xE8, 0xE8, 4},    // markers
    {0x84, 0x84, 1},    // delay reads
}};

bool documentedPort(uint16_t port, unsigned width) {
  return std::any_of(kPorts.begin(), kPorts.end(),
                     [&](const PortRange& r) { return port >= r.first && port <= r.last && width == r.width; });
}

}  // namespace

void Executor::boardFor(State& s) {
  if (boardOwner_ == &s && boardEvents_ == s.board.size()) return;
  platform_->reset();
  sim::Machine& m = platform_->machine();
  for (const BoardEvent& e : s.board) {
    switch (e.kind) {
      case BoardEvent::PortRead:
        m.portRead(static_cast<uint16_t>(e.address), e.width);
        break;
      case BoardEvent::PortWrite:
        m.portWrite(static_cast<uint16_t>(e.address), e.width, e.value);
        break;
      case BoardEvent::MmioRead:
        m.mmioRead(e.address, e.width);
        break;
      case BoardEvent::MmioWrite:
        m.mmioWrite(e.address, e.width, e.value);
        break;
      case BoardEvent::MsrRead:
        m.readMsr(static_cast<uint32_t>(e.address));
        break;
      case BoardEvent::Breakpoint:
        m.breakpoint(e.address);
        break;
    }
  }
  boardOwner_ = &s;
  boardEvents_ = s.board.size();
}

uint64_t Executor::portIn(State& s, uint16_t port, unsigned width) {
  if (!documentedPort(port, width)) {
    throw Broken{"a " + std::to_string(width) + "-byte read of port " + text::hex(port) +
                     ", not one the module uses (at " + text::hex(s.rip) + ")",
                 {}};
  }
  boardFor(s);
  const uint64_t value = platform_->machine().portRead(port, width);
  s.board.push_back({BoardEvent::PortRead, width, port, value});
  ++boardEvents_;
  return value;
}

void Executor::portOut(State& s, uint16_t port, unsigned width, uint64_t value) {
  if (!documentedPort(port, width)) {
    throw Broken{"a " + std::to_string(width) + "-byte write of port " + text::hex(port) +
                     ", not one the module uses (at " + text::hex(s.rip) + ")",
                 {}};
  }
  boardFor(s);
  platform_->machine().portWrite(port, width, value);
  s.board.push_back({BoardEvent::PortWrite, width, port, value});
  ++boardEvents_;
}

std::optional<sim::MemoryWindow> Executor::window(State& s, uint64_t address) {
  boardFor(s);
  return sim::decodedWindowAt(*platform_, address);
}

uint64_t Executor::concreteArg(const State& s, unsigned reg, const char* what) const {
  if (s.gpr[reg].sym()) throw Broken{std::string("a service argument (") + what + ") depends on the HOB list", {}};
  return s.gpr[reg].c;
}

// The outcomes a call may have under the chosen class: served; each error status (left
// with a stale pointer too, where the service hands one back); for the symbolic class,
// every error status named, and the warnings with the served call (below). The symbolic
// class fails one call per path: the module goes on past a failed constructor call and
// prints the status's name, so paths that failed differently never meet again, and every
// combination would be some 60 outcomes to the power of the calls.
namespace {

std::vector<sim::Fault> outcomesOf(Services services, const sim::ServiceSpec& spec, unsigned call, bool failed) {
  std::vector<sim::Fault> out;
  if (services == Services::Ok || spec.service == sim::Service::StaleInterface ||
      spec.service == sim::Service::Unexpected || (services == Services::Symbolic && failed)) {
    return out;
  }
  std::vector<uint64_t> statuses;
  if (services == Services::Classes) {
    if (!spec.faultStatuses.empty()) statuses.push_back(spec.faultStatuses.front());
  } else {
    for (const auto& named : sim::efi::statuses()) {
      if (sim::efi::isError(named.value)) statuses.push_back(named.value);
    }
  }
  for (uint64_t status : statuses) {
    out.push_back({spec.service, call, status, false});
    if (spec.pointerOut && sim::efi::isError(status)) out.push_back({spec.service, call, status, true});
  }
  return out;
}

}  // namespace

// A warning comes after the work is done, as success does: the core serves the call and
// the status is left free among success and every warning named, on one path. A path
// whose branches tell them apart forks there; one that only tests for an error (the
// module's way) stays one path for all of them.
Val Executor::servedOrWarning(State& s, const sim::ServiceSpec& spec, unsigned call) {
  const z3::expr status = ctx_.bv_const((std::string("status_") + spec.name + "_" + std::to_string(call)).c_str(), 64);
  z3::expr among = status == ctx_.bv_val(sim::efi::kSuccess, 64);
  for (const auto& named : sim::efi::statuses()) {
    if (named.value != sim::efi::kSuccess && !sim::efi::isError(named.value)) {
      among = among || status == ctx_.bv_val(named.value, 64);
    }
  }
  s.condition.push_back(among);
  s.freeStatuses.push_back({spec.service, call, status});
  return t_.of(status);
}

// Every call on the path served, and success for each whose status was left free: the
// path stands for the load in which every service worked (among others).
bool Executor::everyCallServed(const State& s) {
  if (!s.outcomes.empty()) return false;
  if (s.freeStatuses.empty()) return true;
  std::vector<z3::expr> success;
  for (const auto& free : s.freeStatuses) success.push_back(free.status == ctx_.bv_val(sim::efi::kSuccess, 64));
  return feasible(s, success);
}

void Executor::serviceCall(State& s, sim::Service service, std::vector<State>& forks) {
  const sim::ServiceSpec& spec = sim::serviceSpec(service);
  // Only the registers the service reads are its arguments; the rest may hold anything.
  static constexpr unsigned kArgRegs[4] = {1, 2, 8, 9};
  static constexpr const char* kArgNames[4] = {"RCX", "RDX", "R8", "R9"};
  sim::ServiceArgs args{};
  for (unsigned i = 0; i < spec.argCount; ++i) args[i] = concreteArg(s, kArgRegs[i], kArgNames[i]);
  const unsigned call = s.core->callCount(service) + 1;
  auto finish = [&](State& st, std::optional<sim::Fault> fault) {
    // A path may share its core with one it was copied from (a not-ready LSR poll's).
    if (st.core.use_count() > 1) st.core = std::make_shared<sim::SmmCore>(*st.core);
    if (fault) {
      st.core->addFault(*fault);
      st.outcomes.push_back({*fault, std::string(spec.name) + " call " + std::to_string(call) + ": " +
                                         sim::efi::statusName(fault->status) +
                                         (fault->staleOut ? ", stale pointer left" : "")});
    }
    pathMemory_.use(&st.memory);
    const uint64_t status = st.core->call(service, args);
    st.gpr[0] = t_.num(status, 64);
    if (!fault && status == sim::efi::kSuccess && options_.services == Services::Symbolic &&
        spec.service != sim::Service::StaleInterface && spec.service != sim::Service::Unexpected) {
      st.gpr[0] = servedOrWarning(st, spec, call);
    }
    const Val back = load(st, st.gpr[4], 8);
    if (back.sym()) throw Broken{"a return address that depends on the HOB list", {}};
    st.gpr[4] = t_.num(st.gpr[4].c + 8, 64);
    st.rip = back.c;
    // What the callee may clobber is left as the call found it; the module relies on none of it.
  };
  for (const sim::Fault& fault : outcomesOf(options_.services, spec, call, !s.outcomes.empty())) {
    ++counts_.forks;
    State other = s.fork();
    finish(other, fault);
    forks.push_back(std::move(other));
  }
  finish(s, std::nullopt);
}

}  // namespace prove
