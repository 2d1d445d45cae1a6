#include "WalkSummary.h"

#include "Merge.h"
#include "sim/ModuleFacts.h"
#include "sim/smm/HobLayout.h"
#include "text/Hex.h"

namespace prove {

namespace {

constexpr uint32_t bit(unsigned i) { return uint32_t{1} << i; }
constexpr unsigned kRsp = 4;

}  // namespace

// Loops are the backward jumps whose span holds no return: one that jumps back over a
// return is the code's layout (a shared tail), not a loop.
WalkSummary::WalkSummary(Executor& ex) : ex_(ex) {
  if (!ex_.options().anyList) return;
  for (const auto& [head, last] : ex_.staticLoops()) {
    if (!ex_.returnsWithin(head, last)) loops_.emplace(head, last);
  }
}

namespace {

// The one live register (RSP aside) that holds the list's start, or -1.
int cursorOf(Executor& ex, const State& s) {
  const uint32_t live = ex.liveRegisters(s.rip);
  int cursor = -1;
  for (unsigned i = 0; i < 16; ++i) {
    if (i == kRsp || !(live & bit(i)) || s.gpr[i].sym() || s.gpr[i].c != ex.hobs().base()) continue;
    if (cursor >= 0) return -1;
    cursor = static_cast<int>(i);
  }
  return cursor;
}

}  // namespace

bool WalkSummary::applies(const State& s) {
  return !loops_.empty() && s.scratchTop == 0 && loops_.count(s.rip) && cursorOf(ex_, s) >= 0;
}

std::vector<State> WalkSummary::apply(const State& s) {
  Terms& t = ex_.terms();
  z3::context& c = t.ctx();
  HobRecords& hobs = ex_.hobs();
  const uint64_t head = s.rip, last = loops_.at(head);
  const auto cursor = static_cast<unsigned>(cursorOf(ex_, s));
  const uint32_t live = ex_.liveRegisters(head);
  if (s.gpr[kRsp].sym()) throw Broken{"RSP depends on the HOB list at the walk's head", {}};

  // The generic state at the head: iteration k's, for every k. A live register the
  // iteration changes is made free as well and the iteration run again, until every live
  // register that keeps a value keeps it (the loop's invariant).
  uint32_t free = ~live;
  for (;;) {
    z3::expr fits = c.bool_val(true);
    const unsigned record = hobs.addWalked(fits);
    State start = s.fork();
    start.condition.push_back(fits);
    start.gpr[cursor] = t.of(hobs.start(record));
    const std::string tag = "walk" + std::to_string(fresh_++) + "_";
    for (unsigned i = 0; i < 16; ++i) {
      if (free & bit(i)) start.gpr[i] = t.of(c.bv_const((tag + "r" + std::to_string(i)).c_str(), 64));
    }
    Val* flags[] = {&start.cf, &start.zf, &start.sf, &start.of};
    for (unsigned f = 0; f < 4; ++f) *flags[f] = t.of(c.bv_const((tag + "flag" + std::to_string(f)).c_str(), 1));
    start.walking = static_cast<int>(record);
    start.scratchTop = start.gpr[kRsp].c;
    start.scratchWritten.clear();
    start.resumedAt = head;
    start.resumedAfter = start.instructions;

    Iteration it = iterate(start, head, last);
    if (it.back.empty() || it.out.empty()) {
      throw Broken{"the loop at " + text::hex(head) + " over the HOB list never goes on, or never stops",
                   {},
                   std::make_shared<State>(start)};
    }
    const unsigned block = nameOf(it, record);
    uint32_t changed = 0;
    for (const State& back : it.back) changed |= checkBack(start, back, cursor, record, block, free);
    if (changed) {
      free |= changed;
      continue;
    }
    return leave(start, it, record, block);
  }
}

std::vector<State> WalkSummary::leave(const State& start, Iteration& it, unsigned record, unsigned block) {
  Terms& t = ex_.terms();
  z3::context& c = t.ctx();
  HobRecords& hobs = ex_.hobs();
  const uint64_t head = start.rip;
  std::vector<State> continuations;
  for (State& out : it.out) {
    pure(start, out);
    const bool isFound = found(out, record, block);
    if (!isFound && !ex_.implies(out, hobs.ends(record))) {
      throw Broken{"the walk at " + text::hex(head) + " leaves its loop at " + text::hex(out.rip) +
                       " on a record that neither ends the list nor is named as it looks for",
                   {!hobs.ends(record)},
                   std::make_shared<State>(out)};
    }
    out.walking = -1;
    out.scratchTop = 0;
    out.scratchWritten.clear();
    out.walks.push_back({block, record, isFound});
    if (isFound) {
      // Records found for different names are different records of one list: with an end
      // record after them they fit in it.
      z3::expr total = c.bv_val(sim::hob::kGenericHeaderSize, 64);
      std::set<unsigned> blocks;
      for (const Walk& w : out.walks) {
        if (w.found && blocks.insert(w.block).second) total = total + z3::zext(hobs.length(w.record), 48);
      }
      out.condition.push_back(z3::ule(total, c.bv_val(HobRecords::kListBytes, 64)));
    }
    continuations.push_back(std::move(out));
  }
  ++proven_;
  return continuations;
}

// Every path of one iteration from `start`, run (and merged) until it is back at the head
// or has left the loop.
WalkSummary::Iteration WalkSummary::iterate(State start, uint64_t head, uint64_t last) {
  Iteration it;
  const uint64_t from = start.instructions;
  const size_t depth = start.frames.size();
  Merger merger(ex_, true);
  merger.add(std::move(start));
  std::vector<State> forks;
  while (std::optional<State> next = merger.next()) {
    State s = std::move(*next);
    try {
      for (;;) {
        if (s.frames.size() < depth) {  // returned from the walk's function: not a loop exit pure() allows
          it.out.push_back(std::move(s));
          break;
        }
        if (s.frames.size() == depth && s.instructions > from) {
          if (s.rip == head) {
            it.back.push_back(std::move(s));
            break;
          }
          if (s.rip < head || s.rip > last) {
            it.out.push_back(std::move(s));
            break;
          }
        }
        if (merger.shouldPark(s)) {
          merger.park(std::move(s));
          break;
        }
        forks.clear();
        if (ex_.step(s, forks) == Executor::Step::Returned) {
          throw Broken{"the walk at " + text::hex(head) + " returns from the driver", {}};
        }
        for (auto& f : forks) merger.add(std::move(f));
      }
    } catch (Broken& broken) {
      if (!broken.on) broken.on = std::make_shared<State>(s);
      throw;
    }
  }
  return it;
}

// The block whose name the walk looks for: the one every leaving leaf that is not an end
// says it found.
unsigned WalkSummary::nameOf(const Iteration& it, unsigned record) {
  HobRecords& hobs = ex_.hobs();
  for (const State& out : it.out) {
    if (ex_.implies(out, hobs.ends(record))) continue;
    for (unsigned b = 0; b < sim::kDataBlocks.size(); ++b) {
      if (ex_.implies(out, hobs.named(record, sim::kDataBlocks[b].hob))) return b;
    }
    throw Broken{"the walk leaves its loop at " + text::hex(out.rip) +
                     " on a record that is neither an end nor named as any block",
                 {},
                 std::make_shared<State>(out)};
  }
  throw Broken{"a loop over the HOB list that never finds a record", {}};
}

bool WalkSummary::found(const State& out, unsigned record, unsigned block) {
  HobRecords& hobs = ex_.hobs();
  return ex_.implies(out, hobs.named(record, sim::kDataBlocks[block].hob) && !hobs.ends(record));
}

// No board access, no service call, the same call stack and modes: the iteration is a
// function of the list alone.
void WalkSummary::pure(const State& entry, const State& leaf) {
  auto on = [&] { return std::make_shared<State>(leaf); };
  if (leaf.board.size() != entry.board.size()) throw Broken{"the walk's iteration touches the board", {}, on()};
  if (leaf.core->calls().size() != entry.core->calls().size() || leaf.outcomes.size() != entry.outcomes.size()) {
    throw Broken{"the walk's iteration calls a service", {}, on()};
  }
  if (leaf.frames != entry.frames || leaf.df != entry.df || leaf.mxcsr != entry.mxcsr) {
    throw Broken{"the walk's iteration leaves its call stack or modes changed", {}, on()};
  }
}

// Back at the head: the record was passed over rightly, the cursor is at the next record
// and the XMM registers are as they were. Returns the live registers not yet free that the
// iteration changed.
uint32_t WalkSummary::checkBack(const State& entry, const State& back, unsigned cursor, unsigned record, unsigned block,
                                uint32_t free) {
  Terms& t = ex_.terms();
  HobRecords& hobs = ex_.hobs();
  auto on = [&] { return std::make_shared<State>(back); };
  pure(entry, back);
  const z3::expr passed = !hobs.ends(record) && !hobs.named(record, sim::kDataBlocks[block].hob);
  if (!ex_.implies(back, passed)) {
    throw Broken{"the walk goes on past a record that ends the list or is the one it looks for", {!passed}, on()};
  }
  const z3::expr next = hobs.start(record) + z3::zext(hobs.length(record), 48);
  const z3::expr advanced = t.expr(back.gpr[cursor]) == next;
  if (!ex_.implies(back, advanced)) {
    throw Broken{"the walk's next record is not where the record's length says", {!advanced}, on()};
  }
  if (back.gpr[kRsp].sym() || back.gpr[kRsp].c != entry.gpr[kRsp].c) {
    throw Broken{"the walk's iteration leaves RSP changed", {}, on()};
  }
  for (unsigned i = 0; i < 16; ++i) {
    for (unsigned half = 0; half < 2; ++half) {
      const z3::expr same = t.expr(back.xmm[i][half]) == t.expr(entry.xmm[i][half]);
      if (!ex_.implies(back, same)) throw Broken{"the walk's iteration changes XMM" + std::to_string(i), {!same}, on()};
    }
  }
  uint32_t changed = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (i == cursor || i == kRsp || (free & bit(i))) continue;
    if (!ex_.implies(back, t.expr(back.gpr[i]) == t.expr(entry.gpr[i]))) changed |= bit(i);
  }
  return changed;
}

}  // namespace prove
