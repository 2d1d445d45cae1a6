// Set-up (the image relocated into SMRAM, the SMM core's tables, the stack, the entry
// registers), decoding, the solver queries, and the semantics of each instruction.
#include "Executor.h"
#include "text/Hex.h"

#include <stdexcept>

#include "emu/scenario/Scenario.h"
#include "sim/board/BoardMemory.h"

namespace prove {

namespace layout = sim::board_memory;

namespace {

constexpr uint64_t kSentinelOffset = 0xF00;  // the entry point's return address, in the stub page

struct RegRef {
  int index = -1;  // GPR 0..15, or XMM 0..15 when xmm
  unsigned bits = 0, shift = 0;
  bool xmm = false;
};

RegRef regRef(unsigned reg) {
  switch (reg) {
#define R64(N, I)   \
  case X86_REG_##N: \
    return {I, 64, 0};
#define R32(N, I)   \
  case X86_REG_##N: \
    return {I, 32, 0};
#define R16(N, I)   \
  case X86_REG_##N: \
    return {I, 16, 0};
#define R8(N, I)    \
  case X86_REG_##N: \
    return {I, 8, 0};
    R64(RAX, 0)
    R64(RCX, 1)
    R64(RDX, 2)
    R64(RBX, 3)
    R64(RSP, 4)
    R64(RBP, 5)
    R64(RSI, 6)
    R64(RDI, 7)
    R64(R8, 8)
    R64(R9, 9)
    R64(R10, 10)
    R64(R11, 11)
    R64(R12, 12)
    R64(R13, 13)
    R64(R14, 14)
    R64(R15, 15)
    R32(EAX, 0)
    R32(ECX, 1)
    R32(EDX, 2)
    R32(EBX, 3)
    R32(ESP, 4)
    R32(EBP, 5)
    R32(ESI, 6)
    R32(EDI, 7)
    R32(R8D, 8)
    R32(R9D, 9)
    R32(R10D, 10)
    R32(R11D, 11)
    R32(R12D, 12)
    R32(R13D, 13)
    R32(R14D, 14)
    R32(R15D, 15)
    R16(AX, 0)
    R16(CX, 1)
    R16(DX, 2)
    R16(BX, 3)
    R16(SP, 4)
    R16(BP, 5)
    R16(SI, 6)
    R16(DI, 7)
    R16(R8W, 8)
    R16(R9W, 9)
    R16(R10W, 10)
    R16(R11W, 11)
    R16(R12W, 12)
    R16(R13W, 13)
    R16(R14W, 14)
    R16(R15W, 15)
    R8(AL, 0)
    R8(CL, 1)
    R8(DL, 2)
    R8(BL, 3)
    R8(SPL, 4)
    R8(BPL, 5)
    R8(SIL, 6)
    R8(DIL, 7)
    R8(R8B, 8)
    R8(R9B, 9)
    R8(R10B, 10)
    R8(R11B, 11)
    R8(R12B, 12)
    R8(R13B, 13)
    R8(R14B, 14)
    R8(R15B, 15)
#undef R64
#undef R32
#undef R16
#undef R8
    case X86_REG_AH:
      return {0, 8, 8};
    case X86_REG_CH:
      return {1, 8, 8};
    case X86_REG_DH:
      return {2, 8, 8};
    case X86_REG_BH:
      return {3, 8, 8};
    default:
      if (reg >= X86_REG_XMM0 && reg <= X86_REG_XMM15) return {static_cast<int>(reg - X86_REG_XMM0), 128, 0, true};
      return {};
  }
}

}  // namespace

int gprIndex(unsigned reg) {
  const RegRef r = regRef(reg);
  return r.xmm ? -1 : r.index;
}

unsigned gprBits(unsigned reg) { return regRef(reg).bits; }

std::string Executor::Decoded::text() const {
  return text::hex(insn.address) + " " + insn.mnemonic + " " + insn.op_str;
}

void PathMemory::read(uint64_t address, void* out, size_t size) const {
  if (!memory_->readConcrete(address, static_cast<uint8_t*>(out), size)) {
    throw Broken{"the SMM core was handed memory that depends on the HOB list at " + text::hex(address), {}};
  }
}

void PathMemory::write(uint64_t address, const void* data, size_t size) {
  memory_->writeConcrete(address, static_cast<const uint8_t*>(data), size);
}

Executor::Executor(const ProveOptions& options, z3::context& ctx)
    : options_(options), ctx_(ctx), t_(ctx), solver_(ctx), image_(emu::PeImage::fromFile(options.imagePath)) {
  if (image_.sizeOfImage() > layout::kImageMaxSize) throw emu::LoadError("image does not fit the SMRAM slot");
  imageBytes_ = image_.layout(layout::kImageBase);
  for (const auto& section : image_.sections()) {
    if (section.writable() && !section.executable()) {
      if (dataSize_) throw emu::LoadError("more than one writable section");
      dataBase_ = layout::kImageBase + section.virtualAddress;
      dataSize_ = section.virtualSize;
    }
  }
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &capstone_) != CS_ERR_OK) throw std::runtime_error("capstone: cannot open");
  cs_option(capstone_, CS_OPT_DETAIL, CS_OPT_ON);
  const emu::Scenario typical = emu::Scenario::typical();
  sim::PlatformConfig board = typical.platform;
  // A free BAR 0 is one earlier firmware left: the path is set up before the module runs.
  if (options.symbolic.bar0) board.log.pathPreset = true;
  platform_ = std::make_unique<sim::Platform>(board);
  devices_ = std::make_unique<DeviceTerms>(ctx_);
  coreConfig_ = typical.smmCore;
  coreConfig_.hobList.assign(HobRecords::kListBytes, 0);  // room for the list; its bytes are the records'
  sentinel_ = layout::kStubBase + kSentinelOffset;
  // No wall-clock limit on a query: z3 serves one with a timer thread, and LeakSanitizer's
  // scan at exit crashes on that thread of a library bound at its first call. A query that
  // does not come back shows as the run's own time running out; one z3 cannot decide is
  // "the solver gave up".
}

Executor::~Executor() { cs_close(&capstone_); }

State Executor::initial() {
  State s;
  s.cf = s.zf = s.sf = s.of = t_.num(0, 1);
  for (auto& reg : s.xmm) reg = {t_.num(0, 64), t_.num(0, 64)};
  s.core = std::make_shared<sim::SmmCore>(pathMemory_, layout::kSmmLayout, coreConfig_);
  pathMemory_.use(&s.memory);
  sim::ServiceEntries entries{};
  for (const auto& spec : sim::services()) {
    entries[sim::serviceIndex(spec.service)] = layout::kStubBase + sim::serviceIndex(spec.service);
  }
  s.core->build(entries);
  hobs_ = std::make_unique<HobRecords>(t_, s.core->hobList(), options_.anyList ? 0 : options_.records);
  s.condition.push_back(hobs_->assumption());
  s.memory.writeConcrete(layout::kImageBase, imageBytes_.data(), imageBytes_.size());
  const std::vector<uint8_t> fill(layout::kStackSize, layout::kStackFill);
  s.memory.writeConcrete(layout::kStackBase, fill.data(), fill.size());
  const uint64_t stackTop = layout::kStackBase + layout::kStackSize;
  entryRsp_ = ((stackTop - 32) & ~uint64_t{15}) - 8;
  const uint64_t sentinel = sentinel_;
  s.memory.writeConcrete(entryRsp_, reinterpret_cast<const uint8_t*>(&sentinel), 8);
  for (unsigned i = 0; i < 16; ++i) initialGpr_[i] = 0x5AFE000000000000ull | (uint64_t{i} << 32) | 0xC0DE;
  initialGpr_[4] = entryRsp_;
  initialGpr_[1] = s.core->imageHandle();
  initialGpr_[2] = s.core->systemTable();
  for (unsigned i = 0; i < 16; ++i) s.gpr[i] = t_.num(initialGpr_[i], 64);
  for (unsigned i = 6; i < 16; ++i) {
    initialXmm_[i] = {0x0123456789ABCDEFull * i, 0xFEDCBA98ull + i};
    s.xmm[i] = {t_.num(initialXmm_[i][0], 64), t_.num(initialXmm_[i][1], 64)};
  }
  s.rip = layout::kImageBase + image_.entryRva();
  platform_->reset();
  boardOwner_ = nullptr;
  return s;
}

std::string Executor::where(uint64_t address) const {
  for (const auto& section : image_.sections()) {
    const uint64_t base = layout::kImageBase + section.virtualAddress;
    if (address >= base && address < base + section.mappedSize()) return section.name;
  }
  return "";
}

const Executor::Decoded& Executor::decode(uint64_t address) {
  auto it = decoded_.find(address);
  if (it != decoded_.end()) return *it->second;
  const emu::PeSection* section = image_.sectionAt(static_cast<uint32_t>(address - layout::kImageBase));
  if (address < layout::kImageBase || !section || !section->executable()) {
    throw Broken{"execution left the image's code at " + text::hex(address), {}};
  }
  const uint64_t offset = address - layout::kImageBase;
  const uint8_t* code = imageBytes_.data() + offset;
  size_t size = std::min<size_t>(16, imageBytes_.size() - offset);
  uint64_t at = address;
  cs_insn* insn = cs_malloc(capstone_);
  if (!cs_disasm_iter(capstone_, &code, &size, &at, insn)) {
    cs_free(insn, 1);
    throw Broken{"an instruction the decoder does not know at " + text::hex(address), {}};
  }
  auto decoded = std::make_unique<Decoded>();
  decoded->insn = *insn;
  decoded->detail = *insn->detail;
  decoded->insn.detail = &decoded->detail;
  cs_free(insn, 1);
  return *decoded_.emplace(address, std::move(decoded)).first->second;
}

bool Executor::feasible(const State& s, const std::vector<z3::expr>& extra, std::optional<z3::model>* model) {
  ++counts_.solverCalls;
  holdCondition(s.condition);
  solver_.push();
  for (const auto& c : extra) solver_.add(c);
  const z3::check_result result = solver_.check();
  if (result == z3::sat && model) *model = solver_.get_model();
  solver_.pop();
  if (result == z3::unknown) throw std::runtime_error("the solver gave up (" + solver_.reason_unknown() + ")");
  return result == z3::sat;
}

// The solver holds the last path's condition one conjunct per scope: a query of the same
// path, or of one that shares the start of its condition (a fork, the next path of a
// depth-first search), only adds what differs, and the solver keeps what it learnt.
void Executor::holdCondition(const std::vector<z3::expr>& condition) {
  size_t shared = 0;
  while (shared < held_.size() && shared < condition.size() && z3::eq(held_[shared], condition[shared])) ++shared;
  if (shared < held_.size()) {
    solver_.pop(static_cast<unsigned>(held_.size() - shared));
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(shared), held_.end());
  }
  for (size_t i = shared; i < condition.size(); ++i) {
    solver_.push();
    solver_.add(condition[i]);
    held_.push_back(condition[i]);
  }
}

bool Executor::implies(const State& s, const z3::expr& claim, std::optional<z3::model>* counter) {
  const z3::expr simplified = claim.simplify();
  if (simplified.is_true()) return true;
  return !feasible(s, {!simplified}, counter);
}

// Both ways feasible: this state takes the taken side, a fork the other.
bool Executor::branch(State& s, const Val& cond1, std::vector<State>& forks) {
  if (!cond1.sym()) return cond1.c != 0;
  const z3::expr c = t_.holds(cond1);
  const bool taken = feasible(s, {c}), fallThrough = feasible(s, {!c});
  if (taken && fallThrough) {
    ++counts_.forks;
    State other = s.fork();
    other.condition.push_back(!c);
    forks.push_back(std::move(other));
  }
  if (!taken && !fallThrough) throw std::logic_error("a path whose condition cannot hold");
  s.condition.push_back(taken ? c : !c);
  return taken;
}

Val Executor::readReg(const State& s, unsigned reg) const {
  const RegRef r = regRef(reg);
  if (r.index < 0 || r.xmm) throw Broken{"a register the interpreter does not model", {}};
  return t_.extract(s.gpr[r.index], r.shift + r.bits - 1, r.shift);
}

void Executor::writeReg(State& s, unsigned reg, const Val& value) {
  const RegRef r = regRef(reg);
  if (r.index < 0 || r.xmm) throw Broken{"a register the interpreter does not model", {}};
  Val& full = s.gpr[r.index];
  if (r.bits == 64) {
    full = value;
  } else if (r.bits == 32) {
    full = t_.zext(value, 64);
  } else {
    const Val high = r.shift + r.bits < 64 ? t_.extract(full, 63, r.shift + r.bits) : Val{};
    Val merged = value;
    if (r.shift) merged = t_.concat(merged, t_.extract(full, r.shift - 1, 0));
    full = t_.concat(high, merged);
  }
}

Val Executor::effectiveAddress(State& s, const Decoded& d, unsigned index) {
  const x86_op_mem& m = d.x86().operands[index].mem;
  Val address = t_.num(static_cast<uint64_t>(m.disp), 64);
  if (m.base == X86_REG_RIP) {
    address = t_.num(d.next() + static_cast<uint64_t>(m.disp), 64);
  } else if (m.base != X86_REG_INVALID) {
    address = t_.add(address, t_.zext(readReg(s, m.base), 64));
  }
  if (m.index != X86_REG_INVALID) {
    address = t_.add(address, t_.mul(t_.zext(readReg(s, m.index), 64), t_.num(static_cast<uint64_t>(m.scale), 64)));
  }
  return address;
}

Val Executor::readOperand(State& s, const Decoded& d, unsigned index, unsigned bits) {
  const cs_x86_op& op = d.x86().operands[index];
  const unsigned width = bits ? bits : op.size * 8;
  switch (op.type) {
    case X86_OP_REG:
      return readReg(s, op.reg);
    case X86_OP_IMM:
      return t_.num(static_cast<uint64_t>(op.imm), width);
    case X86_OP_MEM:
      return load(s, effectiveAddress(s, d, index), width / 8);
    default:
      throw Broken{"an operand the interpreter does not model in " + d.text(), {}};
  }
}

void Executor::writeOperand(State& s, const Decoded& d, unsigned index, const Val& value) {
  const cs_x86_op& op = d.x86().operands[index];
  if (op.type == X86_OP_REG) return writeReg(s, op.reg, value);
  if (op.type == X86_OP_MEM) return store(s, effectiveAddress(s, d, index), value, op.size);
  throw Broken{"an operand the interpreter cannot write in " + d.text(), {}};
}

}  // namespace prove
