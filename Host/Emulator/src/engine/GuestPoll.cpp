// Running a polling loop ahead.
//
// The module waits on a UART by reading its line status in a loop of one block:
//
//   in al, dx / not al / test al, r8b / jne back
//
// Every turn of such a loop reads the port, computes on AL and the flags only, and
// branches on them; nothing else is written and nothing else is read that the loop could
// change. So once a turn has read a value and come round again, every further turn that
// reads the same value comes round again too, and the device can say how long its answer
// stands (Device::portReadSteadyUntil: until the character on the wire is out). Those turns
// are not run one by one on the engine: the machine makes their reads as the loop would
// (each recorded, counted, timed and observed), and the block's instructions and runs are
// counted as if it had run them. The turn after them is run for real and reads what the
// device answers then. The count stays within the budget, so a run that exhausts it stops
// at the same block as before; only counting by block runs ahead, never a run counted
// instruction by instruction (a debugger's, or one that says where a stop was).
#include <cstring>

#include "GuestHooks.h"

namespace emu {

namespace {

// An instruction that writes no register but AL and no memory, and reads no flag: its
// length in bytes, 0 for any other.
size_t aluOnAlLength(const uint8_t* op, size_t left) {
  if (left >= 2 && op[0] == 0xF6 && (op[1] == 0xD0 || op[1] == 0xD8)) return 2;  // not al, neg al
  switch (op[0]) {
    case 0xA8:  // test al, imm8
    case 0x24:  // and al, imm8
    case 0x0C:  // or al, imm8
    case 0x34:  // xor al, imm8
    case 0x3C:  // cmp al, imm8
      return left >= 2 ? 2 : 0;
    default:
      break;
  }
  // test r/m8, r8 and cmp between byte registers (ModRM with mod 11), REX or not.
  const size_t rex = (op[0] & 0xF0) == 0x40 ? 1 : 0;
  if (left < rex + 2) return 0;
  const uint8_t opcode = op[rex], modrm = op[rex + 1];
  if ((opcode == 0x84 || opcode == 0x38 || opcode == 0x3A) && (modrm & 0xC0) == 0xC0) return rex + 2;
  return 0;
}

}  // namespace

// The instructions of the block at `address` when it is such a loop (a port read into AL,
// AL and flag arithmetic, a conditional branch back to its start), else 0.
uint32_t GuestMachine::pollLoopInstructions(uint64_t address, uint32_t size) const {
  uint8_t code[32];
  if (size < 3 || size > sizeof code || !ram_.read(address, code, size)) return 0;
  size_t at = 0;
  if (code[0] == 0xEC)
    at = 1;  // in al, dx
  else if (code[0] == 0xE4)
    at = 2;  // in al, imm8
  else
    return 0;
  uint32_t count = 1;
  while (at < size) {
    const uint8_t* op = code + at;
    const size_t left = size - at;
    int64_t displacement = 0;
    if (left == 2 && (op[0] & 0xF0) == 0x70) {
      displacement = static_cast<int8_t>(op[1]);
    } else if (left == 6 && op[0] == 0x0F && (op[1] & 0xF0) == 0x80) {
      int32_t rel32 = 0;
      std::memcpy(&rel32, op + 2, sizeof rel32);
      displacement = rel32;
    } else {
      const size_t length = aluOnAlLength(op, left);
      if (length == 0) return 0;
      at += length;
      ++count;
      continue;
    }
    return address + size + static_cast<uint64_t>(displacement) == address ? count + 1 : 0;
  }
  return 0;
}

void GuestMachine::pollAhead(uint16_t port, unsigned width, uint64_t value) {
  const PollWatch last = pollWatch_;
  pollWatch_ = {lastRip_, work_.blocks + work_.blocksRunAhead, machine_->trace().size(), value, port, width};
  if (!pollsAhead_ || counting_ != Counting::Blocks || debug_ || runningEngineCode_ || stopped_) return;
  // The same read in the same block, one block and one access after the last: the loop
  // came round on this value once already.
  if (last.block != lastRip_ || last.port != port || last.width != width || last.value != value ||
      last.blocks + 1 != pollWatch_.blocks || last.accesses + 1 != pollWatch_.accesses) {
    return;
  }
  const auto size = static_cast<uint32_t>(blockEnd_ - lastRip_);
  const uint32_t count = pollLoopInstructions(lastRip_, size);
  if (count == 0 || blockInstructions(lastRip_, size) != count || instructions_ > budget_) return;
  const uint64_t turns = machine_->repeatPortRead(port, width, value, (budget_ - instructions_) / count);
  instructions_ += turns * count;
  work_.blocksRunAhead += turns;
  work_.instructionsRunAhead += turns * count;
  if (observer_ && turns) observer_->repeatBlock(lastRip_, size, turns);
  // The turns run ahead count as the blocks they stand for: the next turn is one after.
  pollWatch_.blocks = work_.blocks + work_.blocksRunAhead;
  pollWatch_.accesses = machine_->trace().size();
}

}  // namespace emu
