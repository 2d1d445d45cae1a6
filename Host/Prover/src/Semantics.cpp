// What each instruction of the subset does. The image is enumerated once (see
// docs/proof.md for the list); anything else stops the path as a finding, never silently.
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "Executor.h"
#include "sim/board/BoardMemory.h"

namespace prove {

namespace layout = sim::board_memory;

namespace {

// NOLINTNEXTLINE(readability-identifier-naming): the processor's condition names
enum Cond : unsigned { kE, kNE, kB, kAE, kA, kBE, kS, kNS };

std::optional<Cond> conditionOf(unsigned id) {
  switch (id) {
    case X86_INS_JE:
    case X86_INS_CMOVE:
    case X86_INS_SETE:
      return kE;
    case X86_INS_JNE:
    case X86_INS_CMOVNE:
    case X86_INS_SETNE:
      return kNE;
    case X86_INS_JB:
    case X86_INS_CMOVB:
    case X86_INS_SETB:
      return kB;
    case X86_INS_JAE:
    case X86_INS_CMOVAE:
    case X86_INS_SETAE:
      return kAE;
    case X86_INS_JA:
    case X86_INS_CMOVA:
    case X86_INS_SETA:
      return kA;
    case X86_INS_JBE:
    case X86_INS_CMOVBE:
    case X86_INS_SETBE:
      return kBE;
    case X86_INS_JS:
    case X86_INS_CMOVS:
    case X86_INS_SETS:
      return kS;
    case X86_INS_JNS:
    case X86_INS_CMOVNS:
    case X86_INS_SETNS:
      return kNS;
    default:
      return std::nullopt;
  }
}

}  // namespace

Val Executor::condition(const State& s, unsigned c) const {
  switch (c) {
    case kE:
      return s.zf;
    case kNE:
      return t_.not1(s.zf);
    case kB:
      return s.cf;
    case kAE:
      return t_.not1(s.cf);
    case kA:
      return t_.and1(t_.not1(s.cf), t_.not1(s.zf));
    case kBE:
      return t_.or1(s.cf, s.zf);
    case kS:
      return s.sf;
    case kNS:
      return t_.not1(s.sf);
  }
  throw std::logic_error("condition");
}

void Executor::setLogicFlags(State& s, const Val& r) {
  s.cf = s.of = t_.num(0, 1);
  s.zf = t_.eq(r, t_.num(0, r.bits));
  s.sf = t_.bit(r, r.bits - 1);
}

void Executor::setArithFlags(State& s, const Val& a, const Val& b, const Val& r, bool subtract) {
  const unsigned top = r.bits - 1;
  s.zf = t_.eq(r, t_.num(0, r.bits));
  s.sf = t_.bit(r, top);
  const Val sa = t_.bit(a, top), sb = t_.bit(b, top), sr = t_.bit(r, top);
  if (subtract) {
    s.cf = t_.ult(a, b);
    s.of = t_.and1(t_.bxor(sa, sb), t_.bxor(sa, sr));
  } else {
    s.cf = t_.ult(r, a);
    s.of = t_.and1(t_.not1(t_.bxor(sa, sb)), t_.bxor(sa, sr));
  }
}

void Executor::jumpedBack(uint64_t from, uint64_t to) {
  uint64_t& furthest = loops_[to];
  furthest = std::max(furthest, from);
}

bool Executor::isMergePoint(const State& s) {
  if (s.rip < layout::kImageBase || s.rip - layout::kImageBase >= imageBytes_.size()) return false;
  auto loop = loops_.find(s.rip);
  if (loop != loops_.end()) {
    auto site = listReadSites_.lower_bound(loop->first);
    if (site != listReadSites_.end() && *site <= loop->second) return true;
  }
  if (callTargets_.count(s.rip)) return true;
  auto known = decoded_.find(s.rip);
  return known != decoded_.end() && known->second->insn.id == X86_INS_RET && !s.frames.empty() &&
         listReaders_.count(s.frames.back());
}

Executor::Step Executor::step(State& s, std::vector<State>& forks) {
  if (s.rip == sentinel_) return Step::Returned;
  if (s.rip >= layout::kStubBase && s.rip < layout::kStubBase + sim::kServiceCount) {
    serviceCall(s, static_cast<sim::Service>(s.rip - layout::kStubBase), forks);
    return Step::Running;
  }
  if (++s.instructions > options_.pathBudget) {
    throw Broken{"the path ran " + std::to_string(options_.pathBudget) + " instructions without returning (a hang)",
                 {}};
  }
  ++counts_.instructions;
  const Decoded& d = decode(s.rip);
  execute(s, d, forks);
  return s.devices.subsumed ? Step::Subsumed : Step::Running;
}

void Executor::execute(State& s, const Decoded& d, std::vector<State>& forks) {
  const cs_x86& x = d.x86();
  const unsigned id = d.insn.id;
  const uint64_t next = d.next();
  auto bits0 = [&] { return unsigned(x.operands[0].size) * 8; };
  auto rsp = [&]() -> uint64_t {
    if (s.gpr[4].sym()) throw Broken{"RSP depends on the HOB list at " + d.text(), {}};
    return s.gpr[4].c;
  };
  auto push = [&](const Val& v) {
    const uint64_t at = rsp() - 8;
    store(s, t_.num(at, 64), v, 8);
    s.gpr[4] = t_.num(at, 64);
  };
  auto pop = [&]() {
    const uint64_t at = rsp();
    Val v = load(s, t_.num(at, 64), 8);
    s.gpr[4] = t_.num(at + 8, 64);
    return v;
  };
  auto target = [&](const Val& v) {
    if (v.sym()) throw Broken{"a jump target that depends on the HOB list at " + d.text(), {}};
    return v.c;
  };
  s.rip = next;
  if (auto c = conditionOf(id)) {
    const Val cond = condition(s, *c);
    if (std::string_view(d.insn.mnemonic).starts_with("cmov")) {
      const Val src = readOperand(s, d, 1);
      const Val dst = readOperand(s, d, 0);
      writeOperand(s, d, 0, t_.ite(cond, src, dst));
    } else if (d.insn.mnemonic[0] == 's') {
      writeOperand(s, d, 0, t_.zext(cond, 8));
    } else if (branch(s, cond, forks)) {
      s.rip = static_cast<uint64_t>(x.operands[0].imm);
      if (s.rip <= d.insn.address) jumpedBack(d.insn.address, s.rip);
    } else if (static_cast<uint64_t>(x.operands[0].imm) <= d.insn.address) {
      jumpedBack(d.insn.address, static_cast<uint64_t>(x.operands[0].imm));
    }
    return;
  }
  switch (id) {
    case X86_INS_NOP:
    case X86_INS_ENDBR64:
      return;
    case X86_INS_MOV:
    case X86_INS_MOVABS:
      writeOperand(s, d, 0, readOperand(s, d, 1, bits0()));
      return;
    case X86_INS_MOVZX:
      writeOperand(s, d, 0, t_.zext(readOperand(s, d, 1), bits0()));
      return;
    case X86_INS_MOVSX:
    case X86_INS_MOVSXD:
      writeOperand(s, d, 0, t_.sext(readOperand(s, d, 1), bits0()));
      return;
    case X86_INS_LEA:
      writeOperand(s, d, 0, t_.zext(effectiveAddress(s, d, 1), bits0()));
      return;
    case X86_INS_PUSH:
      push(t_.zext(readOperand(s, d, 0, 64), 64));
      return;
    case X86_INS_POP:
      writeOperand(s, d, 0, pop());
      return;
    case X86_INS_CALL: {
      const uint64_t to = target(readOperand(s, d, 0, 64));
      push(t_.num(next, 64));
      s.rip = to;
      s.frames.push_back(to);
      if (s.condition.size() > 1) callTargets_.insert(to);
      return;
    }
    case X86_INS_RET:
      s.rip = target(pop());
      if (!s.frames.empty()) s.frames.pop_back();
      return;
    case X86_INS_JMP:
      s.rip = target(readOperand(s, d, 0, 64));
      if (s.rip <= d.insn.address) jumpedBack(d.insn.address, s.rip);
      return;
    case X86_INS_ADD:
    case X86_INS_SUB:
    case X86_INS_CMP: {
      const Val a = readOperand(s, d, 0), b = t_.zext(readOperand(s, d, 1, bits0()), bits0());
      const bool subtract = id != X86_INS_ADD;
      const Val r = subtract ? t_.sub(a, b) : t_.add(a, b);
      setArithFlags(s, a, b, r, subtract);
      if (id != X86_INS_CMP) writeOperand(s, d, 0, r);
      return;
    }
    case X86_INS_AND:
    case X86_INS_OR:
    case X86_INS_XOR:
    case X86_INS_TEST: {
      const Val a = readOperand(s, d, 0), b = t_.zext(readOperand(s, d, 1, bits0()), bits0());
      const Val r = id == X86_INS_OR ? t_.bor(a, b) : id == X86_INS_XOR ? t_.bxor(a, b) : t_.band(a, b);
      setLogicFlags(s, r);
      if (id != X86_INS_TEST) writeOperand(s, d, 0, r);
      return;
    }
    case X86_INS_INC:
    case X86_INS_DEC: {
      const Val a = readOperand(s, d, 0), one = t_.num(1, a.bits), carry = s.cf;
      const Val r = id == X86_INS_INC ? t_.add(a, one) : t_.sub(a, one);
      setArithFlags(s, a, one, r, id == X86_INS_DEC);
      s.cf = carry;
      writeOperand(s, d, 0, r);
      return;
    }
    case X86_INS_NEG: {
      const Val a = readOperand(s, d, 0), zero = t_.num(0, a.bits), r = t_.neg(a);
      setArithFlags(s, zero, a, r, true);
      writeOperand(s, d, 0, r);
      return;
    }
    case X86_INS_NOT:
      writeOperand(s, d, 0, t_.bnot(readOperand(s, d, 0)));
      return;
    case X86_INS_SHL:
    case X86_INS_SHR: {
      const Val a = readOperand(s, d, 0);
      const Val countVal = x.op_count > 1 ? readOperand(s, d, 1, 8) : t_.num(1, 8);
      if (countVal.sym()) throw Broken{"a shift count that depends on the HOB list at " + d.text(), {}};
      const unsigned count = static_cast<unsigned>(countVal.c & (a.bits == 64 ? 63 : 31));
      if (count == 0) return;
      const Val r = id == X86_INS_SHL ? t_.shl(a, count) : t_.lshr(a, count);
      const Val lastOut = id == X86_INS_SHL ? (count <= a.bits ? t_.bit(a, a.bits - count) : t_.num(0, 1))
                                            : (count <= a.bits ? t_.bit(a, count - 1) : t_.num(0, 1));
      setLogicFlags(s, r);
      s.cf = lastOut;
      s.of = id == X86_INS_SHL ? t_.bxor(t_.bit(r, r.bits - 1), lastOut) : t_.bit(a, a.bits - 1);
      writeOperand(s, d, 0, r);
      return;
    }
    case X86_INS_BT:
    case X86_INS_BTR: {
      const Val a = readOperand(s, d, 0), index = readOperand(s, d, 1);
      if (index.sym()) throw Broken{"a bit index that depends on the HOB list at " + d.text(), {}};
      const unsigned bit = static_cast<unsigned>(index.c % a.bits);
      s.cf = t_.bit(a, bit);
      if (id == X86_INS_BTR) writeOperand(s, d, 0, t_.band(a, t_.num(~(uint64_t{1} << bit), a.bits)));
      return;
    }
    case X86_INS_BSR: {
      const Val a = readOperand(s, d, 1);
      if (a.sym()) throw Broken{"a bit scan of a value that depends on the HOB list at " + d.text(), {}};
      s.zf = t_.num(a.c == 0, 1);
      if (a.c) writeOperand(s, d, 0, t_.num(63 - static_cast<unsigned>(__builtin_clzll(a.c)), bits0()));
      return;
    }
    case X86_INS_IMUL: {
      if (x.op_count != 3) break;
      const Val r = t_.mul(readOperand(s, d, 1), t_.zext(readOperand(s, d, 2, bits0()), bits0()));
      writeOperand(s, d, 0, r);
      return;
    }
    case X86_INS_DIV: {
      const Val divisor = readOperand(s, d, 0);
      if (divisor.sym() || s.gpr[0].sym() || s.gpr[2].sym() || divisor.bits != 64) {
        throw Broken{"a division the interpreter does not model at " + d.text(), {}};
      }
      if (divisor.c == 0 || s.gpr[2].c >= divisor.c) throw Broken{"a division that faults at " + d.text(), {}};
      const unsigned __int128 dividend = (static_cast<unsigned __int128>(s.gpr[2].c) << 64) | s.gpr[0].c;
      s.gpr[0] = t_.num(static_cast<uint64_t>(dividend / divisor.c), 64);
      s.gpr[2] = t_.num(static_cast<uint64_t>(dividend % divisor.c), 64);
      return;
    }
    case X86_INS_MOVDQU: {
      const cs_x86_op& dst = x.operands[0];
      const cs_x86_op& src = x.operands[1];
      if (dst.type == X86_OP_REG && src.type == X86_OP_MEM) {
        const Val at = effectiveAddress(s, d, 1);
        auto& reg = s.xmm[dst.reg - X86_REG_XMM0];
        reg[0] = load(s, at, 8);
        reg[1] = load(s, t_.add(at, t_.num(8, 64)), 8);
      } else if (dst.type == X86_OP_MEM && src.type == X86_OP_REG) {
        const Val at = effectiveAddress(s, d, 0);
        const auto& reg = s.xmm[src.reg - X86_REG_XMM0];
        store(s, at, reg[0], 8);
        store(s, t_.add(at, t_.num(8, 64)), reg[1], 8);
      } else {
        break;
      }
      return;
    }
    case X86_INS_STMXCSR:
      store(s, effectiveAddress(s, d, 0), t_.num(s.mxcsr, 32), 4);
      return;
    case X86_INS_LDMXCSR: {
      const Val v = load(s, effectiveAddress(s, d, 0), 4);
      if (v.sym()) throw Broken{"MXCSR loaded from the HOB list at " + d.text(), {}};
      s.mxcsr = static_cast<uint32_t>(v.c);
      return;
    }
    case X86_INS_CLD:
      s.df = false;
      return;
    case X86_INS_STD:
      s.df = true;
      return;
    case X86_INS_MOVSB: {
      const bool rep = x.prefix[0] == X86_PREFIX_REP;
      if (!rep) break;
      // The source may be a record of the list (its address a term); count and target not.
      if (s.gpr[1].sym() || s.gpr[7].sym()) {
        throw Broken{"a string copy whose count or target depends on the HOB list at " + d.text(), {}};
      }
      const uint64_t count = s.gpr[1].c;
      const uint64_t stride = s.df ? ~uint64_t{0} : 1;
      Val si = s.gpr[6];
      uint64_t di = s.gpr[7].c;
      for (uint64_t i = 0; i < count; ++i) {
        store(s, t_.num(di, 64), load(s, si, 1), 1);
        si = t_.add(si, t_.num(stride, 64));
        di += stride;
      }
      s.gpr[6] = si;
      s.gpr[7] = t_.num(di, 64);
      s.gpr[1] = t_.num(0, 64);
      return;
    }
    case X86_INS_STOSB: {
      if (x.prefix[0] != X86_PREFIX_REP) break;
      if (s.gpr[1].sym() || s.gpr[7].sym()) throw Broken{"a string fill with a symbolic count at " + d.text(), {}};
      const Val byte = t_.extract(s.gpr[0], 7, 0);
      uint64_t di = s.gpr[7].c;
      for (uint64_t i = 0; i < s.gpr[1].c; ++i, di += s.df ? ~uint64_t{0} : 1) store(s, t_.num(di, 64), byte, 1);
      s.gpr[7] = t_.num(di, 64);
      s.gpr[1] = t_.num(0, 64);
      return;
    }
    case X86_INS_IN:
    case X86_INS_OUT: {
      const bool in = id == X86_INS_IN;
      const cs_x86_op& portOp = x.operands[in ? 1 : 0];
      const cs_x86_op& dataOp = x.operands[in ? 0 : 1];
      const Val port =
          portOp.type == X86_OP_IMM ? t_.num(static_cast<uint64_t>(portOp.imm), 16) : readReg(s, portOp.reg);
      if (port.sym()) throw Broken{"a port number that depends on the HOB list at " + d.text(), {}};
      const unsigned width = dataOp.size;
      if (in) {
        writeReg(s, dataOp.reg, portInValue(s, d, static_cast<uint16_t>(port.c), width, forks));
      } else {
        const Val value = readReg(s, dataOp.reg);
        if (value.sym()) throw Broken{"a port write of a value that depends on the HOB list at " + d.text(), {}};
        portOut(s, static_cast<uint16_t>(port.c), width, value.c);
      }
      return;
    }
    case X86_INS_RDMSR: {
      if (s.gpr[1].sym()) throw Broken{"an MSR number that depends on the HOB list", {}};
      boardFor(s);
      const auto index = static_cast<uint32_t>(s.gpr[1].c);
      const uint64_t value = platform_->machine().readMsr(index);
      s.board.push_back({BoardEvent::MsrRead, 8, index, value});
      ++boardEvents_;
      s.gpr[0] = t_.num(value & 0xFFFFFFFF, 64);
      s.gpr[2] = t_.num(value >> 32, 64);
      return;
    }
    case X86_INS_INT3: {
      boardFor(s);
      platform_->machine().breakpoint(d.insn.address);
      s.board.push_back({BoardEvent::Breakpoint, 0, d.insn.address, 0});
      ++boardEvents_;
      return;
    }
    default:
      break;
  }
  throw Broken{"an instruction the interpreter does not model: " + d.text(), {}};
}

}  // namespace prove
