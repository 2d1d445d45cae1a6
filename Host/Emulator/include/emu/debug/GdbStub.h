// A GDB remote serial protocol server on a GuestMachine, for lldb and gdb: registers with
// a target description, guest memory, breakpoints the guest cannot see (nothing is written
// into its code), watchpoints on its data accesses, single steps, continue, interrupt,
// detach and kill. The run's own stops reach the client as the board would show them: the
// module's INT3 as SIGTRAP at that instruction, a guard's refusal as SIGSEGV at the
// faulting instruction, the budget running out as SIGXCPU, the entry point's return as the
// end of the process with its status.
//
// One client, served from inside the engine's hooks on the emulator's own thread: while
// the client looks, the guest does not run. A client that goes away (or detaches) leaves
// the run to go on as it would have without it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/debug/RspChannel.h"
#include "emu/engine/DebugHook.h"

namespace emu {

class GuestMachine;

class GdbStub final : public DebugHook {
 public:
  // The image as loaded, for clients that ask where it is.
  struct LoadedImage {
    std::string path;
    uint64_t base = 0;       // where it was relocated to
    uint64_t preferred = 0;  // the base its headers name
  };

  // Listens at "[HOST:]PORT" (127.0.0.1 unless a host is given; port 0 picks one).
  // Throws LoadError with one line when it cannot.
  explicit GdbStub(const std::string& address);
  ~GdbStub() override;

  std::string host() const { return listener_ ? listener_->host() : std::string(); }
  uint16_t port() const { return port_; }

  // The machine and image of the run to come. The client is waited for at the run's
  // first instruction.
  void attach(GuestMachine& guest, LoadedImage image);
  // The run is over: a client still attached hears how it ended (the entry point's status
  // as the exit code and in words) and the connection closes.
  void finish(const Stop& stop, uint64_t status);

  // What the client changed in the guest, one line each ("memory 0x7F101000, 4 bytes",
  // "register rax"), the first few of them; changeCount() counts them all. Writes that
  // leave a value as it was change nothing.
  const std::vector<std::string>& changes() const { return changes_; }
  size_t changeCount() const { return changeCount_; }
  // The RIP the client wrote last, if it wrote one.
  std::optional<uint64_t> writtenRip() const { return lastWrittenRip_; }

  bool beforeInstruction(uint64_t rip) override;
  void breakpointInstruction(uint64_t rip) override;
  void dataAccess(bool write, uint64_t address, unsigned size) override;
  void stopping(const Stop& stop) override;

 private:
  enum class Resume { Continue, Step, Kill };
  enum class WatchKind { Write = 2, Read = 3, Access = 4 };  // as Z2, Z3, Z4 number them
  struct Watch {
    uint64_t address, length;
    WatchKind kind;
  };

  bool accept();
  // Stopped at `pc`: answers the client until it resumes. `signal`, `extra` (stop reply
  // fields) and `message` (the one line behind the stop) make the stop reply.
  Resume stop(uint64_t pc, int signal, const std::string& extra, const std::string& message, bool announce = true);
  std::string stopReply(int signal, const std::string& extra, const std::string& message) const;
  std::string handle(const std::string& packet, std::optional<Resume>& resume);
  std::string query(const std::string& packet);
  std::string resumeWith(char action, const std::string& address, std::optional<Resume>& resume);
  std::string readRegisters() const;
  std::string readRegister(unsigned number) const;
  bool writeRegister(unsigned number, const std::string& hexValue);
  std::string readMemory(const std::string& arguments) const;
  std::string writeMemory(const std::string& arguments);
  std::string breakpoint(const std::string& packet);
  std::string monitor(const std::string& hexCommand);
  std::string readXfer(const std::string& annex, const std::string& range, const std::string& document) const;
  // The client is gone (`why`): the run goes on without it.
  void letGo(const std::string& why);

  std::unique_ptr<RspListener> listener_;
  uint16_t port_ = 0;
  RspChannel channel_;
  GuestMachine* guest_ = nullptr;
  LoadedImage image_;
  bool active_ = false;  // a client is attached and the run is not over
  bool waiting_ = true;  // no client yet: the first instruction waits for one
  bool stepping_ = false;
  bool resumed_ = false;            // the client let the guest run and awaits a stop
  bool killed_ = false;             // the client ended the run
  bool ended_ = false;              // the run stopped on its own: finish() tells the client
  bool stopAcknowledging_ = false;  // after this reply
  uint32_t polls_ = 0;              // instructions since the client was last looked at
  std::vector<uint64_t> breakpoints_;
  std::vector<std::string> changes_;
  size_t changeCount_ = 0;
  std::optional<uint64_t> lastWrittenRip_;
  void noteChange(std::string what);
  std::vector<Watch> watches_;
  std::optional<Watch> watchHit_;                 // reported before the next instruction
  std::optional<uint64_t> pc_;                    // RIP as the client sees it while stopped
  std::optional<uint64_t> writtenPc_, resumeAt_;  // RIP the client wrote, for the resume
  int lastSignal_ = 0;
  std::string lastStop_, lastExtra_, lastMessage_;
};

}  // namespace emu
