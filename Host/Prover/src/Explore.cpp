// The search: every path from the entry point, depth first, forking at branches the HOB
// list decides and at service calls; paths that meet again at a loop head or a function's
// return with the same history are merged into one. Each returned path is checked, and
// the first broken property becomes a counterexample.
#include <chrono>

#include "Checks.h"
#include "Counterexample.h"
#include "Executor.h"
#include "Merge.h"
#include "WalkSummary.h"
#include "sim/smm/LoadInvariants.h"

namespace prove {

std::optional<Services> servicesFromName(const std::string& name) {
  if (name == "ok") return Services::Ok;
  if (name == "classes") return Services::Classes;
  if (name == "symbolic") return Services::Symbolic;
  return std::nullopt;
}

namespace {

// A path's memory as one list of the path makes it: every term evaluated in the model.
class ModelMemory : public sim::Memory {
 public:
  ModelMemory(Terms& t, const SymMemory& memory, const z3::model& model) : t_(t), memory_(memory), model_(model) {}
  void read(uint64_t address, void* out, size_t size) const override {
    auto* bytes = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < size; ++i) {
      const Val v = memory_.readByte(t_, address + i);
      bytes[i] = static_cast<uint8_t>(v.sym() ? model_.eval(*v.e, true).get_numeral_uint64() : v.c);
    }
  }
  void write(uint64_t, const void*, size_t) override { throw std::logic_error("the checks only read"); }

 private:
  Terms& t_;
  const SymMemory& memory_;
  const z3::model& model_;
};

// The load invariants on one list of the path (everything they look at but the list is
// the same for every list the path stands for; the copies were proven for all of them).
void checkInvariants(Executor& ex, State& s) {
  std::optional<z3::model> model;
  if (!ex.feasible(s, {}, &model)) throw std::logic_error("a returned path whose condition cannot hold");
  sim::SmmCoreConfig given = ex.coreConfig();
  given.hobList = hobListOf(listRecords(ex, s, *model)).bytes();
  given.faults.clear();
  for (const auto& o : s.outcomes) given.faults.push_back(o.fault);
  const ModelMemory memory(ex.terms(), s.memory, *model);
  if (std::string why = sim::checkLoad(given, *s.core, memory, s.gpr[0].c); !why.empty()) {
    throw Broken{"load invariants: " + why, {}};
  }
}

}  // namespace

ProveResult prove(const ProveOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  z3::context ctx;
  Executor ex(options, ctx);
  Merger merger(ex, options.merge);
  merger.add(ex.initial());
  WalkSummary walks(ex);
  ProveResult result;
  std::vector<State> forks;
  while (std::optional<State> next = merger.next()) {
    State s = std::move(*next);
    try {
      for (;;) {
        if (walks.applies(s)) {
          for (State& past : walks.apply(s)) merger.add(std::move(past));
          break;
        }
        if (merger.shouldPark(s)) {
          merger.park(std::move(s));
          break;
        }
        forks.clear();
        const Executor::Step step = ex.step(s, forks);
        for (auto& f : forks) merger.add(std::move(f));
        if (step == Executor::Step::Subsumed) break;
        if (step == Executor::Step::Returned) {
          checkReturn(ex, s);
          checkInvariants(ex, s);
          ++result.paths;
          result.leaves += s.merged;
          break;
        }
      }
    } catch (const Broken& broken) {
      const State& on = broken.on ? *broken.on : s;
      std::optional<z3::model> model;
      if (!ex.feasible(on, broken.when, &model)) {
        throw std::logic_error("a broken property with no list that shows it: " + broken.message);
      }
      result.broken = broken.message;
      result.scenarioJson = counterexampleScenario(ex, on, broken.message, *model);
      break;
    }
  }
  result.proven = result.broken.empty();
  result.walkSummaries = walks.proven();
  const Counts& c = ex.counts();
  result.merges = c.merges;
  result.forks = c.forks;
  result.subsumed = c.subsumed;
  result.solverCalls = c.solverCalls;
  result.instructions = c.instructions;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace prove
