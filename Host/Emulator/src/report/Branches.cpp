/*
 * Lists the conditional jumps of an image by decoding the functions named in its line tables with
 * LLVM's x86-64 disassembler. Each function's byte range is walked from its start, and a decoded
 * conditional branch whose target can be computed yields its RVA, its length and its target RVA.
 * The LLVM objects live in one static Disassembler, built on the first call and shared by later
 * ones.
 */
#include "emu/report/Branches.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/MCInstrAnalysis.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

namespace emu {

namespace {

constexpr char kTriple[] = "x86_64-unknown-windows";

// The member order matters: the context is built from raw pointers to asmInfo, registers and
// subtarget, and members are destroyed in reverse order, so it goes before what it points to.
struct Disassembler {
  Disassembler() {
    LLVMInitializeX86TargetInfo();
    LLVMInitializeX86TargetMC();
    LLVMInitializeX86Disassembler();
    std::string error;
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget(kTriple, error);
    if (!target) throw std::runtime_error("no x86 disassembler: " + error);
    registers.reset(target->createMCRegInfo(kTriple));
    asmInfo.reset(target->createMCAsmInfo(*registers, kTriple, options));
    subtarget.reset(target->createMCSubtargetInfo(kTriple, "", ""));
    instructions.reset(target->createMCInstrInfo());
    context = std::make_unique<llvm::MCContext>(llvm::Triple(kTriple), asmInfo.get(), registers.get(), subtarget.get());
    disassembler.reset(target->createMCDisassembler(*subtarget, *context));
    analysis.reset(target->createMCInstrAnalysis(instructions.get()));
    if (!disassembler || !analysis) throw std::runtime_error("no x86 disassembler in this LLVM");
  }

  llvm::MCTargetOptions options;
  std::unique_ptr<llvm::MCRegisterInfo> registers;
  std::unique_ptr<llvm::MCAsmInfo> asmInfo;
  std::unique_ptr<llvm::MCSubtargetInfo> subtarget;
  std::unique_ptr<llvm::MCInstrInfo> instructions;
  std::unique_ptr<llvm::MCContext> context;
  std::unique_ptr<llvm::MCDisassembler> disassembler;
  std::unique_ptr<llvm::MCInstrAnalysis> analysis;
};

}  // namespace

std::vector<ConditionalJump> conditionalJumps(const std::vector<uint8_t>& code, const pdb::SourceLines& lines) {
  static const Disassembler x86;
  std::vector<ConditionalJump> jumps;
  for (const auto& function : lines.functions()) {
    // Clamped to the image, and summed in 64 bits so that rva + size cannot wrap. RVA 0x1000 with
    // size 0x50 in an image of 0x1020 bytes stops at 0x1020.
    const uint64_t end = std::min<uint64_t>(uint64_t(function.rva) + function.size, code.size());
    for (uint64_t at = function.rva; at < end;) {
      llvm::MCInst instruction;
      uint64_t size = 0;
      const llvm::ArrayRef<uint8_t> bytes(code.data() + at, end - at);
      // Passing the RVA as the address keeps the decoding in the same coordinates as the line
      // tables.
      if (x86.disassembler->getInstruction(instruction, size, bytes, at, llvm::nulls()) !=
              llvm::MCDisassembler::Success ||
          size == 0) {
        ++at;  // not code (a constant among the instructions): step over it
        continue;
      }
      uint64_t target = 0;
      // The target counts from the end of the jump: bytes 74 05 at 0x1000 have size 2 and give
      // 0x1007.
      if (x86.analysis->isConditionalBranch(instruction) && x86.analysis->evaluateBranch(instruction, at, size, target))
        jumps.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(size), static_cast<uint32_t>(target)});
      at += size;
    }
  }
  return jumps;
}

}  // namespace emu
