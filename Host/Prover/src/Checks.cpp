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

// Whether the reference walk publishes blocks 1..published and, when fewer than three, not
// the next (the module stops at the first block it cannot publish).
z3::expr referencePublishes(Executor& ex, size_t published) {
  z3::expr claim = ex.terms().ctx().bool_val(true);
  for (size_t b = 0; b < sim::kDataBlocks.size(); ++b) {
    const auto ref = ex.hobs().firstGuidHob(sim::kDataBlocks[b].hob, sim::kDataBlocks[b].size);
    if (b < published) claim = claim && ref.found;
    if (b == published) claim = claim && !ref.found;
  }
  return claim;
}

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
    const z3::expr agrees = referencePublishes(ex, installed.size());
    if (!ex.implies(s, agrees)) {
      throw Broken{"published " + std::to_string(installed.size()) +
                       " blocks where the reference walk of the same list publishes a different number",
                   {!agrees}};
    }
  }
}

}  // namespace prove
