// Running a call on the engine, and counting what it runs.
//
// Unicorn translates the guest's code a block at a time; a code hook that covers an
// instruction puts a host call before it in the translation, which makes translating
// (most of a short run's cost) several times dearer. So a call normally counts by block:
// the block hook adds the block's instruction count (Unicorn keeps it with the
// translation), and only the stubs and RDMSR sites have code hooks, on exactly their
// addresses. That count is exact for whole blocks, which is every block of a run that
// returns. The call has returned when a block starts at its return address: the block
// hook stops the run there, before it. Where the count would not be exact (the block in
// which the budget runs out, a block that runs on into the return address), the block
// hook stops the run before the block starts and
// the call goes on instruction by instruction: the per-instruction hook keeps the exact
// address of the instruction under way (inside a memory hook Unicorn's RIP is the start
// of the block) and the exact count. A run that ends any other way ended inside a block
// without saying where; callByBlocks() leaves that to a call() made from the start.
#include <algorithm>
#include <stdexcept>

#include "GuestHooks.h"
#include "GuestText.h"
#include "emu/base/Text.h"

namespace emu {

namespace {

constexpr size_t kBlockCountSlots = 1024;  // a power of two

size_t blockSlot(uint64_t address) { return (address ^ (address >> 12)) & (kBlockCountSlots - 1); }

}  // namespace

void GuestMachine::Hooks::block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  // Nearly every block: counting by block, nothing to resume, a block counted before that
  // ends within the budget and short of the return address.
  if (self->counting_ == Counting::Blocks && !self->runningEngineCode_ && !self->resumeAt_) {
    const BlockCount& known = self->blockCounts_[blockSlot(address)];
    const uint64_t end = address + size;
    if (known.address == address && known.size == size && known.instructions &&
        self->instructions_ + known.instructions <= self->budget_ && (self->until_ < address || self->until_ >= end)) {
      self->instructions_ += known.instructions;
      ++self->work_.blocks;
      self->lastRip_ = address;
      self->blockEnd_ = end;
      if (self->observer_) self->observer_->block(address, size);
      return;
    }
  }
  if (self->runningEngineCode_) return;
  if (address == self->until_) {
    self->returned_ = true;
    uc_emu_stop(uc);
    return;
  }
  if (self->counting_ != Counting::Blocks) {
    if (self->observer_) self->observer_->block(address, size);
    return;
  }
  const uint64_t end = address + size;
  if (self->resumeAt_) {
    const bool rest = address == self->resumeAt_ && end == self->resumeEnd_;
    self->resumeAt_ = 0;
    if (rest) return;  // counted with the block it is the rest of
    self->blockCountLost_ = true;
    uc_emu_stop(uc);
    return;
  }
  const uint32_t count = self->blockInstructions(address, size);
  // A block that runs into the return address stops there, inside the block.
  const bool runsIntoReturn = address < self->until_ && self->until_ < end;
  if (count == 0 || runsIntoReturn || self->instructions_ + count > self->budget_) {
    // Unicorn stops before the block's first instruction, but RIP says where the block
    // was entered from when it was reached by a chained jump.
    self->countInstructionsFrom_ = address;
    // The budget runs out inside this block: it alone is counted one by one.
    self->budgetEndsIn_ = count != 0 && !runsIntoReturn ? end : 0;
    uc_emu_stop(uc);
    return;
  }
  self->instructions_ += count;
  if (self->observer_) self->observer_->block(address, size);
  ++self->work_.blocks;
  self->lastRip_ = address;
  self->blockEnd_ = end;
}

void GuestMachine::Hooks::stubSite(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  if (self->counting_ != Counting::Blocks) return;
  if (const StubEntry* entry = self->stubAt(address)) stub(uc, *self, *entry);
}

void GuestMachine::Hooks::rdmsrSite(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  if (self->counting_ != Counting::Blocks) return;
  rdmsr(uc, *self, address);
  self->resumeAt_ = address + kRdmsrLength;
  self->resumeEnd_ = self->blockEnd_;
}

void GuestMachine::Hooks::code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  if (self->runningEngineCode_) return;
  if (address == self->until_) {
    self->returned_ = true;
    uc_emu_stop(uc);
    return;
  }
  self->lastRip_ = address;
  if (++self->instructions_ > self->budget_) {
    --self->instructions_;  // the instruction at `address` does not run
    self->stopWith(StopKind::Budget, address,
                   "instruction budget of " + std::to_string(self->budget_) + " exhausted at " + self->where(address) +
                       ": the module never got back (a hang, e.g. polling a device that never answers)");
    return;
  }
  if (self->debug_ && !self->debug_->beforeInstruction(address)) {
    self->stopWith(StopKind::EngineError, address, "the debugger ended the run at " + self->where(address));
    return;
  }
  if (address >= self->stubFirst_ && address <= self->stubLast_) {
    if (const StubEntry* entry = self->stubAt(address)) stub(uc, *self, *entry);
  } else if (address >= self->rdmsrFirst_ && address <= self->rdmsrLast_ &&
             std::binary_search(self->rdmsrSites_.begin(), self->rdmsrSites_.end(), address)) {
    rdmsr(uc, *self, address);
  }
}

// The instructions of the translated block at `address`, 0 when Unicorn cannot say.
uint32_t GuestMachine::blockInstructions(uint64_t address, uint32_t size) {
  BlockCount& slot = blockCounts_[blockSlot(address)];
  if (slot.address == address && slot.size == size && slot.instructions) return slot.instructions;
  uc_tb block{};
  if (uc_ctl_request_cache(uc_, address, &block) != UC_ERR_OK || block.pc != address || block.size != size) return 0;
  slot = {address, size, block.icount};
  if (translated_.insert(address).second) {
    ++work_.translatedBlocks;
    work_.translatedInstructions += block.icount;
  }
  return block.icount;
}

// Page by page over the code: flushing Unicorn's whole translation cache clears all of
// its buffer, which costs more than a short run.
void GuestMachine::forgetTranslations() {
  for (const Region& region : regions_) {
    if (region.exec) check(uc_ctl_remove_cache(uc_, region.base, region.base + region.size), "drop translations");
  }
  blockCounts_.assign(blockCounts_.size(), BlockCount{});
}

// The stub and RDMSR hooks go in before the first call, when every stub and site is known.
void GuestMachine::addSiteHooks() {
  if (siteHooks_) return;
  uc_hook hook;
  if (!stubs_.empty()) {
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::stubSite), this, stubFirst_, stubLast_),
          "stub hook");
  }
  for (const uint64_t site : rdmsrSites_) {
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::rdmsrSite), this, site, site),
          "RDMSR hook");
  }
  blockCounts_.assign(kBlockCountSlots, BlockCount{});
  siteHooks_ = true;
}

// Translations made under one way of counting do not serve the other.
void GuestMachine::countBy(Counting counting) {
  if (counting == counting_) return;
  if (counting == Counting::Instructions) {
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::code), this, 1, 0), "code hook");
    instructionHook_ = hook;
  } else {
    check(uc_hook_del(uc_, instructionHook_), "code hook");
    instructionHook_ = 0;
  }
  counting_ = counting;
  forgetTranslations();
}

// The rest of the budget is fewer instructions than the block the run stopped before, so
// the run ends inside it: only that block is translated again with the per-instruction
// hook (on its addresses alone), and again without it afterwards. Counting every
// instruction everywhere would translate the whole image twice over, for a few
// instructions of one block.
Stop GuestMachine::finishBudgetInBlock(uint64_t returnAddress) {
  const uint64_t begin = countInstructionsFrom_, end = budgetEndsIn_;
  uc_hook hook;
  check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Hooks::code), this, begin, end - 1),
        "code hook");
  check(uc_ctl_remove_cache(uc_, begin, end), "drop translations");
  counting_ = Counting::Instructions;
  const int err = uc_emu_start(uc_, begin, returnAddress, 0, 0);
  counting_ = Counting::Blocks;
  check(uc_hook_del(uc_, hook), "code hook");
  check(uc_ctl_remove_cache(uc_, begin, end), "drop translations");
  return finish(err, returnAddress);
}

uint64_t GuestMachine::rax() const {
  uint64_t value = 0;
  uc_reg_read(uc_, UC_X86_REG_RAX, &value);
  return value;
}

void GuestMachine::start(uint64_t arg0, uint64_t arg1, uint64_t stackTop, uint64_t returnAddress, uint64_t budget) {
  if (!machine_) throw std::logic_error("GuestMachine::call with no machine attached");
  addSiteHooks();
  flushStaleTlb();
  budget_ = budget;
  until_ = returnAddress;
  stopped_ = false;
  returned_ = false;
  blockCountLost_ = false;
  countInstructionsFrom_ = resumeAt_ = budgetEndsIn_ = 0;
  pollWatch_ = {};
  if (observer_) observer_->beginCall();
  // RSP 16-byte aligned at the call, then the call pushes the return address; the 32
  // bytes above it are the callee's shadow space.
  constexpr uint64_t kShadowSpace = 32;
  uint64_t rsp = ((stackTop - kShadowSpace) & ~uint64_t{15}) - 8;
  store<uint64_t>(rsp, returnAddress);
  uc_reg_write(uc_, UC_X86_REG_RSP, &rsp);
  uc_reg_write(uc_, UC_X86_REG_RCX, &arg0);
  uc_reg_write(uc_, UC_X86_REG_RDX, &arg1);
}

Stop GuestMachine::finish(int result, uint64_t returnAddress) {
  const auto err = static_cast<uc_err>(result);
  if (observer_) observer_->endCall();
  if (stopped_) return stop_;
  if (err != UC_ERR_OK) {
    return {
        err == UC_ERR_INSN_INVALID ? StopKind::CpuException : StopKind::EngineError, lastRip_, 0,
        std::string(err == UC_ERR_INSN_INVALID ? "invalid instruction" : uc_strerror(err)) + " at " + where(lastRip_)};
  }
  if (returned_) return {StopKind::Returned, returnAddress, 0, "returned with RAX " + hex(rax())};
  return {StopKind::Halted, lastRip_, 0, "HLT at " + where(lastRip_) + ": the processor halted"};
}

Stop GuestMachine::call(uint64_t entry, uint64_t arg0, uint64_t arg1, uint64_t stackTop, uint64_t returnAddress,
                        uint64_t budget) {
  start(arg0, arg1, stackTop, returnAddress, budget);
  countBy(Counting::Instructions);
  return finish(uc_emu_start(uc_, entry, returnAddress, 0, 0), returnAddress);
}

std::optional<Stop> GuestMachine::callByBlocks(uint64_t entry, uint64_t arg0, uint64_t arg1, uint64_t stackTop,
                                               uint64_t returnAddress, uint64_t budget) {
  start(arg0, arg1, stackTop, returnAddress, budget);
  countBy(Counting::Blocks);
  const uc_err err = uc_emu_start(uc_, entry, returnAddress, 0, 0);
  if (stopped_ || blockCountLost_ || err != UC_ERR_OK) return std::nullopt;
  if (countInstructionsFrom_ && budgetEndsIn_) return finishBudgetInBlock(returnAddress);
  if (countInstructionsFrom_) {
    countBy(Counting::Instructions);
    return finish(uc_emu_start(uc_, countInstructionsFrom_, returnAddress, 0, 0), returnAddress);
  }
  if (!returned_) return std::nullopt;
  return finish(err, returnAddress);
}

}  // namespace emu
