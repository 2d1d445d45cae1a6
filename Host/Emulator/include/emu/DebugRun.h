// A run with a GDB remote client attached: the stub listens, says on standard error how
// lldb and gdb reach it with the image's symbols at the address it was loaded at, waits
// for a client at the entry point's first instruction, and tells it how the run ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

class SmmLoad;

// Where the debugger finds the sources: the PDB names them under `pdbRoot` (a root of no
// machine's, so the image is the same from any checkout), which stands for `checkout`.
struct SourceMap {
  std::string pdbRoot, checkout;
};

// What the client changed in the guest during the run (its memory writes and register
// writes that changed a value): the first few as lines, how many in all, the RIP it wrote.
struct DebuggerChanges {
  std::vector<std::string> listed;
  size_t count = 0;
  std::optional<uint64_t> writtenRip;
};

// `address` is "[HOST:]PORT"; throws LoadError when it cannot be listened on.
DebuggerChanges runUnderDebugger(SmmLoad& load, const std::string& address, const SourceMap& sources);

}  // namespace emu
