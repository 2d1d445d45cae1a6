// Which registers hold a value the code at an address may still read: backward data flow
// over the instructions reachable from it within a bound (calls follow the convention:
// they read the argument registers and clobber the volatile ones; a return reads RAX and
// the callee-saved registers; anything past the bound or an indirect jump reads all).
// Paths merge only in the registers that are live; a dead one keeps either side's value.
#include <map>
#include <vector>

#include "Executor.h"
#include "sim/board/BoardMemory.h"

namespace prove {

namespace layout = sim::board_memory;

namespace {

using Mask = uint32_t;  // bit i: GPR i
constexpr Mask kAll = 0xFFFF;
constexpr Mask bit(unsigned i) { return Mask{1} << i; }
constexpr Mask kArgs = bit(1) | bit(2) | bit(8) | bit(9) | bit(4);
constexpr Mask kVolatile = bit(0) | bit(1) | bit(2) | bit(8) | bit(9) | bit(10) | bit(11);
constexpr Mask kReturn = bit(0) | bit(3) | bit(4) | bit(5) | bit(6) | bit(7) | bit(12) | bit(13) | bit(14) | bit(15);
constexpr unsigned kBound = 256;

}  // namespace

uint32_t Executor::liveRegisters(uint64_t address) {
  auto cached = liveness_.find(address);
  if (cached != liveness_.end()) return cached->second;
  struct Node {
    Mask use = 0, def = 0;
    bool open = false;  // its successors are unknown or beyond the bound: everything is live after it
    std::vector<uint64_t> next;
  };
  std::map<uint64_t, Node> nodes;
  std::vector<uint64_t> work = {address};
  while (!work.empty()) {
    const uint64_t at = work.back();
    work.pop_back();
    if (nodes.count(at)) continue;
    Node& n = nodes[at];
    if (nodes.size() > kBound) {
      n.open = true;
      continue;
    }
    const Decoded* d = nullptr;
    try {
      d = &decode(at);
    } catch (const Broken&) {
      n.open = true;
      continue;
    }
    cs_regs read, written;
    uint8_t readCount = 0, writtenCount = 0;
    if (cs_regs_access(capstone_, &d->insn, read, &readCount, written, &writtenCount) != CS_ERR_OK) {
      n.open = true;
      continue;
    }
    for (uint8_t i = 0; i < readCount; ++i) {
      const int reg = gprIndex(read[i]);
      if (reg >= 0) n.use |= bit(static_cast<unsigned>(reg));
    }
    for (uint8_t i = 0; i < writtenCount; ++i) {
      const int reg = gprIndex(written[i]);
      if (reg < 0) continue;
      // A write of 8 or 16 bits keeps the rest: it reads the register too.
      if (gprBits(written[i]) < 32) n.use |= bit(static_cast<unsigned>(reg));
      n.def |= bit(static_cast<unsigned>(reg));
    }
    const cs_x86& x = d->x86();
    const unsigned id = d->insn.id;
    // XOR or SUB of a register with itself only writes it (the zeroing idiom).
    if ((id == X86_INS_XOR || id == X86_INS_SUB) && x.op_count == 2 && x.operands[0].type == X86_OP_REG &&
        x.operands[1].type == X86_OP_REG && x.operands[0].reg == x.operands[1].reg) {
      const int reg = gprIndex(x.operands[0].reg);
      if (reg >= 0) n.use &= ~bit(static_cast<unsigned>(reg));
    }
    const bool direct = x.op_count == 1 && x.operands[0].type == X86_OP_IMM;
    if (id == X86_INS_RET) {
      n.use |= kReturn;
    } else if (id == X86_INS_CALL) {
      n.use |= kArgs;
      n.def |= kVolatile;
      n.next.push_back(d->next());
    } else if (id == X86_INS_JMP) {
      if (direct) {
        n.next.push_back(static_cast<uint64_t>(x.operands[0].imm));
      } else {
        n.open = true;
      }
    } else if (d->insn.mnemonic[0] == 'j') {
      n.next.push_back(static_cast<uint64_t>(x.operands[0].imm));
      n.next.push_back(d->next());
    } else {
      n.next.push_back(d->next());
    }
    for (uint64_t next : n.next) work.push_back(next);
  }
  std::map<uint64_t, Mask> in;
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& [at, n] : nodes) {
      Mask out = n.open ? kAll : 0;
      for (uint64_t next : n.next) {
        auto it = in.find(next);
        out |= it == in.end() ? (nodes.count(next) ? 0 : kAll) : it->second;
      }
      const Mask value = n.use | (out & ~n.def);
      Mask& slot = in[at];
      if (slot != value) {
        slot = value;
        changed = true;
      }
    }
  }
  const Mask live = in[address] | bit(4);
  liveness_[address] = live;
  return live;
}

// Every backward jump of the image's code, by a linear sweep of its executable sections
// (compiler output: the code is contiguous and its padding decodes). A byte that does not
// decode is stepped over; a loop missed that way is only a loop not summarised.
std::map<uint64_t, uint64_t> Executor::staticLoops() {
  std::map<uint64_t, uint64_t> loops;
  for (const auto& section : image_.sections()) {
    if (!section.executable()) continue;
    const uint64_t begin = layout::kImageBase + section.virtualAddress;
    for (uint64_t at = begin; at < begin + section.virtualSize;) {
      const Decoded* d = nullptr;
      try {
        d = &decode(at);
      } catch (const Broken&) {
        ++at;
        continue;
      }
      const cs_x86& x = d->x86();
      const bool jump = d->insn.id == X86_INS_JMP || d->insn.mnemonic[0] == 'j';
      if (jump && x.op_count == 1 && x.operands[0].type == X86_OP_IMM) {
        const auto to = static_cast<uint64_t>(x.operands[0].imm);
        if (to <= at) loops[to] = std::max(loops[to], at);
      }
      at = d->next();
    }
  }
  return loops;
}

bool Executor::returnsWithin(uint64_t from, uint64_t to) {
  for (uint64_t at = from; at <= to;) {
    const Decoded& d = decode(at);
    if (d.insn.id == X86_INS_RET) return true;
    at = d.next();
  }
  return false;
}

}  // namespace prove
