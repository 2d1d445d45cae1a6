#include "Merge.h"

#include <algorithm>
#include <iterator>

namespace prove {

namespace {

bool sameEvents(const std::vector<BoardEvent>& a, const std::vector<BoardEvent>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const BoardEvent& x, const BoardEvent& y) {
           return x.kind == y.kind && x.width == y.width && x.address == y.address && x.value == y.value;
         });
}

bool sameCore(const sim::SmmCore& a, const sim::SmmCore& b) {
  const auto& ca = a.calls();
  const auto& cb = b.calls();
  if (ca.size() != cb.size()) return false;
  for (size_t i = 0; i < ca.size(); ++i) {
    if (ca[i].service != cb[i].service || ca[i].args != cb[i].args || ca[i].status != cb[i].status) return false;
  }
  const auto la = a.liveSmramPool(), lb = b.liveSmramPool();
  if (la.size() != lb.size()) return false;
  for (size_t i = 0; i < la.size(); ++i) {
    if (la[i].address != lb[i].address || la[i].size != lb[i].size) return false;
  }
  return a.handles().size() == b.handles().size() && a.violationCount() == b.violationCount();
}

bool sameOutcomes(const std::vector<ChosenOutcome>& a, const std::vector<ChosenOutcome>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.text == y.text; });
}

}  // namespace

bool Merger::shouldPark(const State& s) {
  if (!enabled_) return false;
  if (s.rip == s.resumedAt && s.instructions == s.resumedAfter) return false;
  return ex_.isMergePoint(s);
}

// Whether the pool blocks the module holds hold the same bytes on both paths: copies made
// from different records stay on paths of their own, so that each copy is one record's
// terms and its check against the reference walk folds rather than asks the solver.
bool samePoolBytes(const Terms& t, const State& a, const State& b) {
  for (const auto& block : a.core->liveSmramPool()) {
    for (uint64_t i = 0; i < block.size; ++i) {
      if (!sameVal(a.memory.readByte(t, block.address + i), b.memory.readByte(t, block.address + i))) return false;
    }
  }
  return true;
}

bool Merger::compatible(const State& a, const State& b) const {
  // A register that points into the list on one side and elsewhere (or at another record)
  // on the other would leave a read no record resolves: such paths stay apart.
  // At a loop head, two concrete values of one register are two iterations (a counter,
  // a cursor): merged, every access through them would be a choice. At a return they are
  // what the callee left, the result among them.
  const bool loopHead = !ex_.isReturn(a.rip);
  const uint32_t live = ex_.liveRegisters(a.rip);
  for (unsigned i = 0; i < 16; ++i) {
    if (!(live & (uint32_t{1} << i)) || sameVal(a.gpr[i], b.gpr[i])) continue;
    if (loopHead && !a.gpr[i].sym() && !b.gpr[i].sym()) return false;
    for (const Val* v : {&a.gpr[i], &b.gpr[i]}) {
      const auto at = ex_.hobs().resolve(ex_.terms(), *v);
      if (at && at->second >= 0 && static_cast<uint64_t>(at->second) < HobRecords::kListBytes) return false;
    }
  }
  return a.rip == b.rip && a.frames == b.frames && a.walks == b.walks && a.walking == b.walking &&
         sameVal(a.gpr[4], b.gpr[4]) && a.df == b.df && a.mxcsr == b.mxcsr && sameEvents(a.board, b.board) &&
         sameOutcomes(a.outcomes, b.outcomes) && sameCore(*a.core, *b.core) &&
         sameDeviceHistory(a.devices, b.devices) && samePoolBytes(ex_.terms(), a, b);
}

State Merger::merge(State a, const State& b) {
  Terms& t = ex_.terms();
  z3::context& c = t.ctx();
  size_t prefix = 0;
  while (prefix < a.condition.size() && prefix < b.condition.size() &&
         z3::eq(a.condition[prefix], b.condition[prefix])) {
    ++prefix;
  }
  auto rest = [&](const std::vector<z3::expr>& cond) {
    z3::expr all = c.bool_val(true);
    for (size_t i = prefix; i < cond.size(); ++i) all = all && cond[i];
    return all.simplify();
  };
  const z3::expr ca = rest(a.condition), cb = rest(b.condition);
  const Val chooseA = t.of(z3::ite(ca, c.bv_val(1, 1), c.bv_val(0, 1)));
  auto pick = [&](Val& x, const Val& y) {
    if (!sameVal(x, y)) x = t.ite(chooseA, x, y);
  };
  const uint32_t live = ex_.liveRegisters(a.rip);
  for (unsigned i = 0; i < 16; ++i) {
    if (live & (uint32_t{1} << i)) pick(a.gpr[i], b.gpr[i]);  // a dead register keeps a's value
    pick(a.xmm[i][0], b.xmm[i][0]);
    pick(a.xmm[i][1], b.xmm[i][1]);
  }
  pick(a.cf, b.cf);
  pick(a.zf, b.zf);
  pick(a.sf, b.sf);
  pick(a.of, b.of);
  a.memory = SymMemory::merged(t, chooseA, a.memory, b.memory);
  mergeDevices(t, chooseA, a.devices, b.devices);
  a.condition.erase(a.condition.begin() + static_cast<std::ptrdiff_t>(prefix), a.condition.end());
  a.condition.push_back((ca || cb).simplify());
  std::map<unsigned, uint64_t> bounds;
  for (const auto& [k, n] : a.lengthAtLeast) {
    auto it = b.lengthAtLeast.find(k);
    if (it != b.lengthAtLeast.end()) bounds[k] = std::min(n, it->second);
  }
  a.lengthAtLeast = std::move(bounds);
  // Scratch stack is written on the merged path only where both sides wrote it.
  std::set<uint64_t> written;
  std::set_intersection(a.scratchWritten.begin(), a.scratchWritten.end(), b.scratchWritten.begin(),
                        b.scratchWritten.end(), std::inserter(written, written.begin()));
  a.scratchWritten = std::move(written);
  a.instructions = std::max(a.instructions, b.instructions);
  a.merged += b.merged;
  ++ex_.counts().merges;
  return a;
}

std::optional<State> Merger::next() {
  if (running_.empty() && !parked_.empty()) {
    auto least = std::min_element(parked_.begin(), parked_.end(),
                                  [](const State& x, const State& y) { return x.instructions < y.instructions; });
    const uint64_t rip = least->rip;
    std::vector<State> group, others;
    for (auto& s : parked_) (s.rip == rip ? group : others).push_back(std::move(s));
    parked_ = std::move(others);
    std::vector<State> merged;
    for (auto& s : group) {
      auto into = std::find_if(merged.begin(), merged.end(), [&](const State& m) { return compatible(m, s); });
      if (into == merged.end()) {
        merged.push_back(std::move(s));
      } else {
        *into = merge(std::move(*into), s);
      }
    }
    for (auto& s : merged) {
      s.resumedAt = s.rip;
      s.resumedAfter = s.instructions;
      running_.push_back(std::move(s));
    }
  }
  if (running_.empty()) return std::nullopt;
  State s = std::move(running_.back());
  running_.pop_back();
  return s;
}

}  // namespace prove
