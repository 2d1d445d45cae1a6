#include "sim/DebuggerAgent.h"
#include "sim/board/Platform.h"
#include "sim/lpc/Cmos.h"
#include "sim/lpc/DiagnosticPorts.h"

namespace sim {

namespace {

// The agent is not a bus device; it lives as long as the machine it watches.
class DebuggerAgentHolder : public Device {
 public:
  explicit DebuggerAgentHolder(Machine& machine) : agent_(machine) {}
  std::string name() const override { return "debugger"; }
  DebuggerAgent& agent() { return agent_; }
  void keepAsBuilt() override { agent_.keepAsBuilt(); }
  void resetToBuilt() override { agent_.resetToBuilt(); }

 private:
  DebuggerAgent agent_;
};

}  // namespace

void attachLegacyAndDebug(Platform& platform) {
  Machine& machine = platform.machine();
  platform.cmos_ = &machine.add<Cmos>(platform.config().cmos);
  platform.diagnostics_ = &machine.add<DiagnosticPorts>(machine.clock());
  platform.debugger_ = &machine.add<DebuggerAgentHolder>(machine).agent();
}

}  // namespace sim
