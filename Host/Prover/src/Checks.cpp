// What a path that returned must show: the stack and the callee-saved registers as they
// were, a status the reference walk agrees with, exactly the copies it names (live pool
// blocks of the right size holding the right record's data) and the load invariants.
#include "Checks.h"
#include "text/Hex.h"

#include <algorithm>

#include "sim/ModuleFacts.h"
#include "sim/smm/Efi.h"
#include "sim/smm/HobLayout.h"
#include "sim/smm/LoadInvariants.h"

namespace prove {

namespace {

constexpr const char* kGprNames[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                       "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};

void checkRegisters(Executor& ex, const State& s) {
  Terms& t = ex.terms();
  if (s.gpr[4].sym() || s.gpr[4].c != ex.entryRsp() + 8) throw Broken{"RSP not restored at the return", {}};
  for (unsigned reg : {3u, 5u, 6u, 7u, 12u, 13u, 14u, 15u}) {
    const z3::expr same = t.expr(s.gpr[reg]) == t.ctx().bv_val(ex.initialGpr()[reg], 64);
    std::optional<z3::model> model;
    if (!ex.implies(s, same, &model))
      throw Broken{std::string(kGprNames[reg]) + " not restored at the return", {!same}};
  }
  for (unsigned reg = 6; reg < 16; ++reg) {
    for (unsigned half = 0; half < 2; ++half) {
      const Val& v = s.xmm[reg][half];
      if (v.sym() || v.c != ex.initialXmm()[reg][half]) {
        throw Broken{"XMM" + std::to_string(reg) + " not restored at the return", {}};
      }
    }
  }
}

}  // namespace

std::vector<Installed> installedBlocks(const State& s) {
  std::vector<Installed> out;
  for (const auto& handle : s.core->handles()) {
    for (const auto& protocol : handle.protocols) {
      auto it = std::find_if(sim::kDataBlocks.begin(), sim::kDataBlocks.end(),
                             [&](const sim::DataBlock& b) { return b.protocol == protocol.guid; });
      if (it == sim::kDataBlocks.end())
        throw Broken{"a protocol the module does not publish: " + protocol.guid.str(), {}};
      out.push_back({static_cast<unsigned>(it - sim::kDataBlocks.begin()), handle.handle, protocol.interface});
    }
  }
  return out;
}

namespace {

const Walk* walkFor(const State& s, unsigned block) {
  auto it = std::find_if(s.walks.begin(), s.walks.end(), [&](const Walk& w) { return w.block == block; });
  return it == s.walks.end() ? nullptr : &*it;
}

// For a list of any length: whether the first GUID HOB of block b's name holds the block,
// as the path's walk for that name found it; nullopt where the path did not look.
std::optional<z3::expr> walkedFound(Executor& ex, const State& s, unsigned b) {
  const Walk* w = walkFor(s, b);
  if (!w) return std::nullopt;
  z3::context& c = ex.terms().ctx();
  if (!w->found) return c.bool_val(false);
  return z3::uge(z3::zext(ex.hobs().length(w->record), 48),
                 c.bv_val(sim::hob::kGuidHeaderSize + sim::kDataBlocks[b].size, 64));
}

}  // namespace

// Whether the reference walk publishes blocks 1..published and, when fewer than three, not
// the next (the module stops at the first block it cannot publish).
z3::expr referencePublishes(Executor& ex, const State& s, size_t published) {
  z3::context& c = ex.terms().ctx();
  z3::expr claim = c.bool_val(true);
  for (size_t b = 0; b < sim::kDataBlocks.size() && b <= published; ++b) {
    z3::expr found = c.bool_val(false);
    if (ex.options().anyList) {
      const auto walked = walkedFound(ex, s, static_cast<unsigned>(b));
      if (!walked) return c.bool_val(false);
      found = *walked;
    } else {
      found = ex.hobs().firstGuidHob(sim::kDataBlocks[b].hob, sim::kDataBlocks[b].size).found;
    }
    claim = claim && (b < published ? found : !found);
  }
  return claim;
}

namespace {

// Block `entry`'s copy, in a list of any length: the data of the record the path's walk
// for its name found, which must hold the block.
void checkWalkedCopy(Executor& ex, const State& s, const Installed& entry, const std::string& name) {
  Terms& t = ex.terms();
  const sim::DataBlock& block = sim::kDataBlocks[entry.block];
  const Walk* w = walkFor(s, entry.block);
  if (!w || !w->found) throw Broken{name + " installed without a walk that found a GUID HOB of its name", {}};
  const z3::expr holds = *walkedFound(ex, s, entry.block);
  if (!ex.implies(s, holds)) {
    throw Broken{name + " installed where the reference walk finds no GUID HOB of its name that holds it", {!holds}};
  }
  z3::expr same = t.ctx().bool_val(true);
  for (uint64_t j = 0; j < block.size; ++j) {
    same = same && t.expr(s.memory.readByte(t, entry.interface + j)) ==
                       t.expr(ex.hobs().byte(w->record, sim::hob::kGuidHeaderSize + j));
  }
  const z3::expr differs = !same.simplify();
  if (!differs.is_false() && ex.feasible(s, {differs})) {
    throw Broken{name + "'s copy is not the data of the first GUID HOB of its name that holds it", {differs}};
  }
}

}  // namespace

void checkReturn(Executor& ex, State& s) {
  checkRegisters(ex, s);
  if (s.gpr[0].sym()) throw Broken{"a status that depends on the HOB list", {}};
  const uint64_t status = s.gpr[0].c;
  const std::vector<Installed> installed = installedBlocks(s);
  const auto live = s.core->liveSmramPool();
  Terms& t = ex.terms();
  for (size_t i = 0; i < installed.size(); ++i) {
    const Installed& entry = installed[i];
    const sim::DataBlock& block = sim::kDataBlocks[entry.block];
    const std::string name = "block " + std::to_string(entry.block + 1);
    if (entry.block != i) throw Broken{name + " installed out of order, or twice", {}};
    auto it =
        std::find_if(live.begin(), live.end(), [&](const sim::PoolBlock& p) { return p.address == entry.interface; });
    if (it == live.end())
      throw Broken{name + "'s interface " + text::hex(entry.interface) + " is no live SMRAM pool block", {}};
    if (it->size != block.size) throw Broken{name + "'s copy is a block of " + std::to_string(it->size) + " bytes", {}};
    if (ex.options().anyList) {
      checkWalkedCopy(ex, s, entry, name);
      continue;
    }
    const auto ref = ex.hobs().firstGuidHob(block.hob, block.size);
    if (!ex.implies(s, ref.found)) {
      throw Broken{name + " installed where the reference walk finds no GUID HOB of its name that holds it",
                   {!ref.found}};
    }
    // Record by record: where the reference names record k, the copy is record k's data.
    // A copy made from that record holds its very terms, so most of these fold to true.
    for (unsigned k = 0; k < ex.hobs().records(); ++k) {
      const z3::expr atK = ref.index == t.ctx().bv_val(k, 8);
      if (!ex.feasible(s, {atK})) continue;
      z3::expr same = t.ctx().bool_val(true);
      for (uint64_t j = 0; j < block.size; ++j) {
        same = same && t.expr(s.memory.readByte(t, entry.interface + j)) ==
                           t.expr(ex.hobs().byte(k, sim::hob::kGuidHeaderSize + j));
      }
      const z3::expr differs = !same.simplify();
      if (!differs.is_false() && ex.feasible(s, {atK, differs})) {
        throw Broken{name + "'s copy is not the data of the first GUID HOB of its name that holds it", {atK, differs}};
      }
    }
  }
  if (status == sim::efi::kSuccess && installed.size() != 3) {
    throw Broken{"success with " + std::to_string(installed.size()) + " blocks installed", {}};
  }
  if (ex.everyCallServed(s)) {
    const uint64_t expected = installed.size() == 3 ? sim::efi::kSuccess : sim::efi::kNotFound;
    if (status != expected) {
      throw Broken{"returned " + sim::efi::statusName(status) + " with " + std::to_string(installed.size()) +
                       " blocks installed, where every service worked",
                   {}};
    }
    const z3::expr agrees = referencePublishes(ex, s, installed.size());
    if (!ex.implies(s, agrees)) {
      throw Broken{"published " + std::to_string(installed.size()) +
                       " blocks where the reference walk of the same list publishes a different number",
                   {!agrees}};
    }
  }
}

}  // namespace prove
