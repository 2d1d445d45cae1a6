// Free device answers (--symbolic). Each stands in for what the typical board would say:
// - cmos: a read of CMOS 0x7A..0x7D gives a free byte (the board still sees the read);
// - log-index: a read of the log area's write index gives the free index, or what the path
//   stored there since; a store whose address it decides must stay inside the device's
//   window and off the area's presence word and write index (its bytes are never read back,
//   so they go nowhere);
// - bar0: the path to the log device is set up by earlier firmware with BAR 0 free. Where
//   BAR 0 does not place the window, the bridges' master abort answers a read with all
//   ones; a store there is a finding, as is one the window may not hold;
// - lsr: each poll of a UART's LSR may be answered not ready (0), up to lsrPolls polls in a
//   row, before the board answers. A path that comes back to the same poll with nothing
//   changed is covered by the one it forked from, so a plain wait costs one loop per poll
//   and is proven for any number of polls.
#include "DeviceAnswers.h"

#include <OrvaliskFacts.h>

#include "Executor.h"
#include "text/Hex.h"

namespace prove {

namespace {

constexpr uint16_t kCmosIndex = 0x70, kCmosData = 0x71;
constexpr uint8_t kCmosIndexMask = 0x7F;  // bit 7 masks NMI
constexpr uint8_t kMaskFirst = CMOS_PRINT_LEVEL_MASK_OFFSET;
constexpr std::array<uint16_t, 2> kLsrPorts = {0x3F8 + 5, 0x2F8 + 5};
constexpr uint64_t kNotReady = 0;
// The log device's BAR 0 in configuration space: bus 2 (behind the module's bridge numbers).
constexpr uint64_t kLogBar0Config = sim::PciConfigSpace::kEcamBase + (uint64_t{2} << 20) + 0x10;
constexpr uint64_t kBarBase = ~uint64_t{LOG_WINDOW_SIZE - 1} & 0xFFFFFFFF;

std::string names(const SymbolicDevices& d) {
  std::string out;
  auto add = [&](bool on, const char* name) {
    if (on) out += (out.empty() ? "" : ",") + std::string(name);
  };
  add(d.cmos, "cmos");
  add(d.bar0, "bar0");
  add(d.logIndex, "log-index");
  add(d.lsr, "lsr");
  return out;
}

}  // namespace

DeviceTerms::DeviceTerms(z3::context& ctx)
    : cmos{ctx.bv_const("cmos_7a", 8), ctx.bv_const("cmos_7b", 8), ctx.bv_const("cmos_7c", 8),
           ctx.bv_const("cmos_7d", 8)},
      logIndex(ctx.bv_const("log_write_index", 32)),
      bar0(ctx.bv_const("log_bar0", 32)) {}

std::optional<SymbolicDevices> symbolicDevicesFromList(const std::string& list, std::string* unknown) {
  SymbolicDevices out;
  size_t from = 0;
  while (from <= list.size() && !list.empty()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    const std::string name = list.substr(from, comma - from);
    if (name == "cmos") {
      out.cmos = true;
    } else if (name == "bar0") {
      out.bar0 = true;
    } else if (name == "log-index") {
      out.logIndex = true;
    } else if (name == "lsr") {
      out.lsr = true;
    } else {
      if (unknown) *unknown = name;
      return std::nullopt;
    }
    from = comma + 1;
  }
  return out;
}

std::string symbolicDevicesText(const SymbolicDevices& d) {
  if (!d.any()) return "";
  std::string out = "free device answers: " + names(d);
  if (d.lsr) out += " (up to " + std::to_string(d.lsrPolls) + " polls not ready in a row)";
  return out;
}

bool sameDeviceHistory(const DeviceState& a, const DeviceState& b) {
  return a.bar0Written == b.bar0Written && a.pollAt == b.pollAt && a.pollPort == b.pollPort &&
         a.notReady == b.notReady && a.pollStart == b.pollStart && a.slowUarts == b.slowUarts &&
         a.logIndex.has_value() == b.logIndex.has_value();
}

void mergeDevices(const Terms& t, const Val& chooseA, DeviceState& a, const DeviceState& b) {
  if (a.logIndex && b.logIndex && !sameVal(*a.logIndex, *b.logIndex)) {
    a.logIndex = t.ite(chooseA, *a.logIndex, *b.logIndex);
  }
}

// Whether BAR 0 places the log device's window over [address, address + bytes).
z3::expr Executor::bar0Decodes(const Val& address, unsigned bytes) {
  const z3::expr base = z3::zext(devices_->bar0 & ctx_.bv_val(kBarBase, 32), 32);
  const z3::expr at = t_.expr(t_.zext(address, 64));
  const z3::expr end = at + ctx_.bv_val(bytes, 64);
  return base != ctx_.bv_val(0, 64) && z3::uge(at, base) && z3::ule(end, base + ctx_.bv_val(LOG_WINDOW_SIZE, 64)) &&
         z3::ult(at, end);
}

bool Executor::bar0Free(const State& s) const { return options_.symbolic.bar0 && !s.devices.bar0Written; }

std::optional<uint64_t> Executor::logArea(State& s) {
  boardFor(s);
  const auto base = platform_->logDevice().decodedWindowBase();
  if (!base) return std::nullopt;
  return *base + LOG_AREA_OFFSET;
}

Val Executor::portInValue(State& s, const Decoded& d, uint16_t port, unsigned width, std::vector<State>& forks) {
  const SymbolicDevices& free = options_.symbolic;
  if (free.cmos && port == kCmosData && width == 1) {
    auto index = std::find_if(s.board.rbegin(), s.board.rend(), [](const BoardEvent& e) {
      return e.kind == BoardEvent::PortWrite && e.address == kCmosIndex;
    });
    const unsigned selected = index == s.board.rend() ? 0 : index->value & kCmosIndexMask;
    if (selected >= kMaskFirst && selected < kMaskFirst + CMOS_PRINT_LEVEL_MASK_SIZE) {
      portIn(s, port, width);
      return t_.of(devices_->cmos[selected - kMaskFirst]);
    }
  }
  if (free.lsr && width == 1 && std::find(kLsrPorts.begin(), kLsrPorts.end(), port) != kLsrPorts.end()) {
    return lsrPoll(s, d, port, forks);
  }
  return t_.num(portIn(s, port, width), width * 8);
}

// Whether the flags the poll finds may still be read: the instructions after it, up to
// one that sets all four the interpreter keeps or leaves straight-line code.
bool Executor::flagsLiveAfter(uint64_t at) {
  constexpr uint64_t kTest = X86_EFLAGS_TEST_CF | X86_EFLAGS_TEST_ZF | X86_EFLAGS_TEST_SF | X86_EFLAGS_TEST_OF;
  auto sets = [](uint64_t f, uint64_t modify, uint64_t reset, uint64_t set, uint64_t undefined) {
    return (f & (modify | reset | set | undefined)) != 0;
  };
  for (unsigned i = 0; i < 16; ++i) {
    const Decoded& d = decode(at);
    const uint64_t f = d.x86().eflags;
    if (f & kTest) return true;
    if (sets(f, X86_EFLAGS_MODIFY_CF, X86_EFLAGS_RESET_CF, X86_EFLAGS_SET_CF, X86_EFLAGS_UNDEFINED_CF) &&
        sets(f, X86_EFLAGS_MODIFY_ZF, X86_EFLAGS_RESET_ZF, X86_EFLAGS_SET_ZF, X86_EFLAGS_UNDEFINED_ZF) &&
        sets(f, X86_EFLAGS_MODIFY_SF, X86_EFLAGS_RESET_SF, X86_EFLAGS_SET_SF, X86_EFLAGS_UNDEFINED_SF) &&
        sets(f, X86_EFLAGS_MODIFY_OF, X86_EFLAGS_RESET_OF, X86_EFLAGS_SET_OF, X86_EFLAGS_UNDEFINED_OF)) {
      return false;
    }
    if (d.insn.mnemonic[0] == 'j' || d.insn.id == X86_INS_CALL || d.insn.id == X86_INS_RET) return true;
    at = d.next();
  }
  return true;
}

// The path at a poll is the one it forked from at that poll, in everything the code from
// there may read (the poll's own destination bits excepted, as it overwrites them).
bool Executor::sameAtPoll(const PollMark& then, const State& now, const Decoded& d) {
  const uint32_t live = liveRegisters(d.insn.address);
  const int dest = gprIndex(d.x86().operands[0].reg);
  const unsigned destBits = gprBits(d.x86().operands[0].reg);
  for (unsigned i = 0; i < 16; ++i) {
    if (!(live & (uint32_t{1} << i))) continue;
    if (static_cast<int>(i) == dest) {
      if (destBits >= 32) continue;
      if (!sameVal(t_.extract(then.gpr[i], 63, destBits), t_.extract(now.gpr[i], 63, destBits))) return false;
    } else if (!sameVal(then.gpr[i], now.gpr[i])) {
      return false;
    }
  }
  for (unsigned i = 0; i < 16; ++i) {
    if (!sameVal(then.xmm[i][0], now.xmm[i][0]) || !sameVal(then.xmm[i][1], now.xmm[i][1])) return false;
  }
  if (flagsLiveAfter(d.insn.address) &&
      !(sameVal(then.cf, now.cf) && sameVal(then.zf, now.zf) && sameVal(then.sf, now.sf) && sameVal(then.of, now.of))) {
    return false;
  }
  return then.df == now.df && then.mxcsr == now.mxcsr && then.frames == now.frames &&
         then.outcomes == now.outcomes.size() && then.calls == now.core->calls().size() &&
         then.boardEvents == now.board.size() && then.bar0Written == now.devices.bar0Written &&
         then.logIndex.has_value() == now.devices.logIndex.has_value() &&
         (!then.logIndex || sameVal(*then.logIndex, *now.devices.logIndex)) && then.memory.same(now.memory);
}

Val Executor::lsrPoll(State& s, const Decoded& d, uint16_t port, std::vector<State>& forks) {
  DeviceState& dev = s.devices;
  const uint64_t at = d.insn.address;
  const bool sameWait = dev.pollAt == at && dev.pollPort == port;
  // Compared with the path as it was when that poll was made, before its answer.
  if (sameWait && dev.pollStart) {
    if (sameAtPoll(*dev.pollStart, s, d)) {
      ++counts_.subsumed;
      dev.subsumed = true;
      return t_.num(kNotReady, 8);
    }
  }
  const unsigned notReady = sameWait ? dev.notReady : 0;
  if (notReady < options_.symbolic.lsrPolls) notReadyPoll(s, d, port, notReady + 1, forks);
  resetPoll(dev);
  return t_.num(portIn(s, port, 1), 8);
}

// The not-ready answer, run at once: a plain wait is back at this poll a few instructions
// later and ends there, so no fork waits beside the path (with its own pages and core)
// while the path goes on. One that does anything else is left to the search. It shares
// the core until it makes a call (serviceCall copies it then).
void Executor::notReadyPoll(State& s, const Decoded& d, uint16_t port, unsigned notReady, std::vector<State>& forks) {
  constexpr unsigned kAtOnce = 64;  // instructions
  ++counts_.forks;
  State other = s;
  other.devices.pollAt = d.insn.address;
  other.devices.pollPort = port;
  other.devices.notReady = notReady;
  other.devices.pollStart = std::make_shared<const PollMark>(
      PollMark{other.gpr, other.xmm, other.cf, other.zf, other.sf, other.of, other.df, other.mxcsr, other.frames,
               other.memory, other.board.size(), other.outcomes.size(), other.core->calls().size(),
               other.devices.bar0Written, other.devices.logIndex});
  other.devices.slowUarts |= port == kLsrPorts[0] ? 1u : 2u;
  writeReg(other, d.x86().operands[0].reg, t_.num(kNotReady, 8));
  std::vector<State> more;
  try {
    for (unsigned i = 0; i < kAtOnce && !other.devices.subsumed && more.empty() && other.rip != sentinel_; ++i) {
      step(other, more);
    }
  } catch (const Broken&) {
    s = std::move(other);  // the search reports the path that broke it
    throw;
  }
  for (State& m : more) forks.push_back(std::move(m));
  if (!other.devices.subsumed) forks.push_back(std::move(other));
}

void Executor::resetPoll(DeviceState& dev) {
  dev.pollAt = 0;
  dev.pollPort = 0;
  dev.notReady = 0;
  dev.pollStart = nullptr;
}

// A read the board answered, with the free answer in its place where one applies.
Val Executor::deviceLoad(State& s, uint64_t at, unsigned bytes, const Val& boardValue) {
  const SymbolicDevices& free = options_.symbolic;
  if (!free.any()) return boardValue;
  Val value = boardValue;
  const auto area = logArea(s);
  if (free.logIndex && area && at == *area + LOG_WRITE_INDEX_OFFSET && bytes == 4) {
    value = s.devices.logIndex ? *s.devices.logIndex : t_.of(devices_->logIndex);
  }
  if (bar0Free(s) && platform_->logDevice().rootPort().forwardsMemory(at) &&
      platform_->logDevice().bridge().forwardsMemory(at)) {
    // Where BAR 0 does not place the window, the read ends in a master abort.
    value = t_.of(
        z3::ite(bar0Decodes(t_.num(at, 64), bytes), t_.expr(value), ctx_.bv_val(widthMask(bytes * 8), bytes * 8)));
  }
  return value;
}

// A store the board cannot take as it stands: true when it is handled here.
bool Executor::deviceStore(State& s, const Val& address, const Val& value, unsigned bytes) {
  const SymbolicDevices& free = options_.symbolic;
  if (!free.any()) return false;
  const std::string where = " (at " + text::hex(s.rip) + ")";
  if (!address.sym()) {
    const uint64_t at = address.c;
    if (at == kLogBar0Config) s.devices.bar0Written = true;
    if (bar0Free(s) && platform_->logDevice().rootPort().forwardsMemory(at) &&
        platform_->logDevice().bridge().forwardsMemory(at)) {
      const z3::expr decodes = bar0Decodes(address, bytes);
      if (!implies(s, decodes)) {
        throw Broken{"a store of " + std::to_string(bytes) + " bytes at " + text::hex(at) +
                         ", in the log bridges' window where BAR 0 may not place the device" + where,
                     {!decodes}};
      }
    }
    const auto area = logArea(s);
    if (free.logIndex && area && at == *area + LOG_WRITE_INDEX_OFFSET && bytes == 4) {
      s.devices.logIndex = t_.extract(value, 31, 0);
      return true;
    }
    // A value read through a window BAR 0 may not place, where the path has since learnt
    // that it does (the presence word was not all ones): the board's own answer.
    if (bar0Free(s) && value.sym()) {
      const Val settled = settle(s, value);
      if (!settled.sym()) {
        boardFor(s);
        platform_->machine().mmioWrite(at, bytes, settled.c);
        s.board.push_back({BoardEvent::MmioWrite, bytes, at, settled.c});
        ++boardEvents_;
        return true;
      }
    }
    return false;
  }
  // An address the write index decides: the log's data.
  const auto area = logArea(s);
  if (!free.logIndex || !area) return false;
  const uint64_t window = *area - LOG_AREA_OFFSET;
  const z3::expr at = t_.expr(address);
  const z3::expr end = at + ctx_.bv_val(bytes, 64);
  const z3::expr inside = z3::uge(at, ctx_.bv_val(window, 64)) && z3::ult(at, end) &&
                          z3::ule(end, ctx_.bv_val(window + LOG_WINDOW_SIZE, 64));
  const std::string what = "a store of " + std::to_string(bytes) + " bytes at an address the log's write index decides";
  if (!implies(s, inside)) throw Broken{what + ", outside the log device's window" + where, {!inside}};
  if (bar0Free(s)) {
    const z3::expr decodes = bar0Decodes(address, bytes);
    if (!implies(s, decodes)) throw Broken{what + ", where BAR 0 may not place the device" + where, {!decodes}};
  }
  const z3::expr header = z3::ult(at, ctx_.bv_val(*area + LOG_DATA_OFFSET, 64)) && z3::ugt(end, ctx_.bv_val(*area, 64));
  if (!implies(s, !header)) {
    throw Broken{what + ", over the log area's presence word or write index" + where, {header}};
  }
  return true;
}

}  // namespace prove
