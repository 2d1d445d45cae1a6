// The interpreter of the x86-64 subset the image uses, over symbolic values: decoding
// (capstone), instruction semantics, memory with the properties each access must keep,
// the board and the SMM core behind ports, windows and service entries, and the solver
// queries a path's branches and checks ask.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DeviceAnswers.h"
#include "HobRecords.h"
#include "State.h"
#include "emu/image/PeImage.h"
#include "prove/Prove.h"
#include "sim/board/MemoryWindows.h"
#include "sim/board/Platform.h"

namespace prove {

// A property a path breaks: thrown where it is found, with the condition under which it
// breaks (added to the path's) so that the solver can give a list that shows it.
struct Broken {
  Broken(std::string what, std::vector<z3::expr> breaksWhen, std::shared_ptr<const State> path = nullptr)
      : message(std::move(what)), when(std::move(breaksWhen)), on(std::move(path)) {}
  std::string message;
  std::vector<z3::expr> when;
  // The path it broke on, where that is not the one the search is running (a path of a
  // loop iteration proven on the way).
  std::shared_ptr<const State> on;
};

// The GPR (0..15 in encoding order) a capstone register is part of, or -1; its width.
int gprIndex(unsigned reg);
unsigned gprBits(unsigned reg);

// The SMM core's memory: the path whose call is being served.
class PathMemory : public sim::Memory {
 public:
  void use(SymMemory* memory) { memory_ = memory; }
  void read(uint64_t address, void* out, size_t size) const override;
  void write(uint64_t address, const void* data, size_t size) override;

 private:
  SymMemory* memory_ = nullptr;
};

struct Counts {
  uint64_t solverCalls = 0, forks = 0, merges = 0, instructions = 0, paths = 0;
  uint64_t subsumed = 0;  // LSR polls back where an earlier poll of the same wait stood
};

class Executor {
 public:
  Executor(const ProveOptions& options, z3::context& ctx);
  ~Executor();

  // The state at _ModuleEntryPoint's first instruction.
  State initial();
  // Subsumed: the path is one already explored (DeviceAnswers.cpp) and ends here.
  enum class Step { Running, Returned, Subsumed };
  // One instruction (or one service call); states forked off it go to `forks`.
  Step step(State& s, std::vector<State>& forks);
  // Whether `extra` can hold on the path; with a model when it can.
  bool feasible(const State& s, const std::vector<z3::expr>& extra, std::optional<z3::model>* model = nullptr);
  // Whether the path implies `claim`; when not, a model where it fails.
  bool implies(const State& s, const z3::expr& claim, std::optional<z3::model>* counter = nullptr);

  Terms& terms() { return t_; }
  const DeviceTerms& deviceTerms() const { return *devices_; }
  HobRecords& hobs() { return *hobs_; }
  Counts& counts() { return counts_; }
  const ProveOptions& options() const { return options_; }
  uint64_t entryRsp() const { return entryRsp_; }
  uint64_t sentinel() const { return sentinel_; }
  const std::array<uint64_t, 16>& initialGpr() const { return initialGpr_; }
  const std::array<std::array<uint64_t, 2>, 16>& initialXmm() const { return initialXmm_; }
  // The path's SMM core memory, for checks that read through it.
  PathMemory& pathMemory() { return pathMemory_; }
  sim::SmmCoreConfig coreConfig() const { return coreConfig_; }
  // Where paths wait to be merged: the RET of a function that read the HOB list, and the
  // head of a loop (a backward jump's target) whose body read it.
  bool isMergePoint(const State& s);
  // The GPRs (bit i: register i) the code from `address` on may read before it writes them.
  uint32_t liveRegisters(uint64_t address);
  bool isReturn(uint64_t address) const {
    auto it = decoded_.find(address);
    return it != decoded_.end() && it->second->insn.id == X86_INS_RET;
  }
  // Whether the path stands for a load in which every service call was served with success.
  bool everyCallServed(const State& s);
  // Every backward jump's target in the image's code, with the furthest jump back to it.
  std::map<uint64_t, uint64_t> staticLoops();
  // Whether a RET lies in [from, to] (decoded from `from` on).
  bool returnsWithin(uint64_t from, uint64_t to);
  // Section name holding an address of the image ("" outside it).
  std::string where(uint64_t address) const;

 private:
  struct Decoded {
    cs_insn insn;
    cs_detail detail;
    const cs_x86& x86() const { return detail.x86; }
    uint64_t next() const { return insn.address + insn.size; }
    std::string text() const;
  };
  const Decoded& decode(uint64_t address);
  void execute(State& s, const Decoded& d, std::vector<State>& forks);
  bool branch(State& s, const Val& cond1, std::vector<State>& forks);

  // Operands.
  Val readOperand(State& s, const Decoded& d, unsigned index, unsigned bits = 0);
  void writeOperand(State& s, const Decoded& d, unsigned index, const Val& value);
  Val effectiveAddress(State& s, const Decoded& d, unsigned index);
  Val readReg(const State& s, unsigned reg) const;
  void writeReg(State& s, unsigned reg, const Val& value);

  // Memory with its properties.
  Val load(State& s, const Val& address, unsigned bytes);
  void store(State& s, const Val& address, const Val& value, unsigned bytes);
  Val loadHob(State& s, const Val& address, unsigned bytes);
  bool inRam(uint64_t address, uint64_t size) const;
  std::string storeTarget(const State& s, uint64_t address, uint64_t size) const;
  void proveLength(State& s, unsigned k, uint64_t end);
  Val settle(State& s, const Val& value);

  // The board and the SMM core.
  void boardFor(State& s);
  uint64_t portIn(State& s, uint16_t port, unsigned width);
  void portOut(State& s, uint16_t port, unsigned width, uint64_t value);
  std::optional<sim::MemoryWindow> window(State& s, uint64_t address);
  void serviceCall(State& s, sim::Service service, std::vector<State>& forks);
  uint64_t concreteArg(const State& s, unsigned reg, const char* what) const;
  Val servedOrWarning(State& s, const sim::ServiceSpec& spec, unsigned call);

  // Free device answers (DeviceAnswers.cpp).
  Val portInValue(State& s, const Decoded& d, uint16_t port, unsigned width, std::vector<State>& forks);
  Val lsrPoll(State& s, const Decoded& d, uint16_t port, std::vector<State>& forks);
  void notReadyPoll(State& s, const Decoded& d, uint16_t port, unsigned notReady, std::vector<State>& forks);
  static void resetPoll(DeviceState& dev);
  bool sameAtPoll(const PollMark& then, const State& now, const Decoded& d);
  bool flagsLiveAfter(uint64_t at);
  Val deviceLoad(State& s, uint64_t at, unsigned bytes, const Val& boardValue);
  bool deviceStore(State& s, const Val& address, const Val& value, unsigned bytes);
  z3::expr bar0Decodes(const Val& address, unsigned bytes);
  bool bar0Free(const State& s) const;
  std::optional<uint64_t> logArea(State& s);

  // Flags.
  void setArithFlags(State& s, const Val& a, const Val& b, const Val& r, bool subtract);
  void setLogicFlags(State& s, const Val& r);
  Val condition(const State& s, unsigned csCondition) const;

  ProveOptions options_;
  z3::context& ctx_;
  Terms t_;
  z3::solver solver_;
  std::vector<z3::expr> held_;  // the condition the solver holds, one scope per conjunct
  void holdCondition(const std::vector<z3::expr>& condition);
  emu::PeImage image_;
  std::vector<uint8_t> imageBytes_;
  uint64_t dataBase_ = 0, dataSize_ = 0;  // the image's writable section(s)
  csh capstone_ = 0;
  std::unordered_map<uint64_t, std::unique_ptr<Decoded>> decoded_;
  std::unique_ptr<sim::Platform> platform_;
  const State* boardOwner_ = nullptr;
  size_t boardEvents_ = 0;
  PathMemory pathMemory_;
  sim::SmmCoreConfig coreConfig_;
  std::unique_ptr<HobRecords> hobs_;
  std::unique_ptr<DeviceTerms> devices_;
  uint64_t entryRsp_ = 0, sentinel_ = 0;
  std::array<uint64_t, 16> initialGpr_{};
  std::array<std::array<uint64_t, 2>, 16> initialXmm_{};
  Counts counts_;
  std::map<uint64_t, uint32_t> liveness_;
  std::set<uint64_t> listReaders_;      // entries of functions that read the list
  std::set<uint64_t> listReadSites_;    // instructions that read it
  std::set<uint64_t> callTargets_;      // functions called once the list decided a branch
  std::map<uint64_t, uint64_t> loops_;  // loop head -> the furthest jump back to it
  void jumpedBack(uint64_t from, uint64_t to);
};

}  // namespace prove
