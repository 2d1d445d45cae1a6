#include "emu/debug/GdbRegisters.h"

#include <unicorn/unicorn.h>

#include <array>

namespace emu {

namespace {

constexpr char kCore[] = "org.gnu.gdb.i386.core", kSse[] = "org.gnu.gdb.i386.sse",
               kSegments[] = "org.gnu.gdb.i386.segments";

constexpr GdbRegister kRegisters[] = {
    {"rax", 64, UC_X86_REG_RAX, "int64", kCore},
    {"rbx", 64, UC_X86_REG_RBX, "int64", kCore},
    {"rcx", 64, UC_X86_REG_RCX, "int64", kCore},
    {"rdx", 64, UC_X86_REG_RDX, "int64", kCore},
    {"rsi", 64, UC_X86_REG_RSI, "int64", kCore},
    {"rdi", 64, UC_X86_REG_RDI, "int64", kCore},
    {"rbp", 64, UC_X86_REG_RBP, "data_ptr", kCore},
    {"rsp", 64, UC_X86_REG_RSP, "data_ptr", kCore},
    {"r8", 64, UC_X86_REG_R8, "int64", kCore},
    {"r9", 64, UC_X86_REG_R9, "int64", kCore},
    {"r10", 64, UC_X86_REG_R10, "int64", kCore},
    {"r11", 64, UC_X86_REG_R11, "int64", kCore},
    {"r12", 64, UC_X86_REG_R12, "int64", kCore},
    {"r13", 64, UC_X86_REG_R13, "int64", kCore},
    {"r14", 64, UC_X86_REG_R14, "int64", kCore},
    {"r15", 64, UC_X86_REG_R15, "int64", kCore},
    {"rip", 64, UC_X86_REG_RIP, "code_ptr", kCore},
    {"eflags", 32, UC_X86_REG_EFLAGS, "int32", kCore},
    {"cs", 32, UC_X86_REG_CS, "int32", kCore},
    {"ss", 32, UC_X86_REG_SS, "int32", kCore},
    {"ds", 32, UC_X86_REG_DS, "int32", kCore},
    {"es", 32, UC_X86_REG_ES, "int32", kCore},
    {"fs", 32, UC_X86_REG_FS, "int32", kCore},
    {"gs", 32, UC_X86_REG_GS, "int32", kCore},
    {"st0", 80, UC_X86_REG_FP0, "i387_ext", kCore},
    {"st1", 80, UC_X86_REG_FP1, "i387_ext", kCore},
    {"st2", 80, UC_X86_REG_FP2, "i387_ext", kCore},
    {"st3", 80, UC_X86_REG_FP3, "i387_ext", kCore},
    {"st4", 80, UC_X86_REG_FP4, "i387_ext", kCore},
    {"st5", 80, UC_X86_REG_FP5, "i387_ext", kCore},
    {"st6", 80, UC_X86_REG_FP6, "i387_ext", kCore},
    {"st7", 80, UC_X86_REG_FP7, "i387_ext", kCore},
    {"fctrl", 32, UC_X86_REG_FPCW, "int", kCore},
    {"fstat", 32, UC_X86_REG_FPSW, "int", kCore},
    {"ftag", 32, UC_X86_REG_FPTAG, "int", kCore},
    {"fiseg", 32, UC_X86_REG_FCS, "int", kCore},
    {"fioff", 32, UC_X86_REG_FIP, "int", kCore},
    {"foseg", 32, UC_X86_REG_FDS, "int", kCore},
    {"fooff", 32, UC_X86_REG_FDP, "int", kCore},
    {"fop", 32, UC_X86_REG_FOP, "int", kCore},
    {"xmm0", 128, UC_X86_REG_XMM0, "vec128", kSse},
    {"xmm1", 128, UC_X86_REG_XMM1, "vec128", kSse},
    {"xmm2", 128, UC_X86_REG_XMM2, "vec128", kSse},
    {"xmm3", 128, UC_X86_REG_XMM3, "vec128", kSse},
    {"xmm4", 128, UC_X86_REG_XMM4, "vec128", kSse},
    {"xmm5", 128, UC_X86_REG_XMM5, "vec128", kSse},
    {"xmm6", 128, UC_X86_REG_XMM6, "vec128", kSse},
    {"xmm7", 128, UC_X86_REG_XMM7, "vec128", kSse},
    {"xmm8", 128, UC_X86_REG_XMM8, "vec128", kSse},
    {"xmm9", 128, UC_X86_REG_XMM9, "vec128", kSse},
    {"xmm10", 128, UC_X86_REG_XMM10, "vec128", kSse},
    {"xmm11", 128, UC_X86_REG_XMM11, "vec128", kSse},
    {"xmm12", 128, UC_X86_REG_XMM12, "vec128", kSse},
    {"xmm13", 128, UC_X86_REG_XMM13, "vec128", kSse},
    {"xmm14", 128, UC_X86_REG_XMM14, "vec128", kSse},
    {"xmm15", 128, UC_X86_REG_XMM15, "vec128", kSse},
    {"mxcsr", 32, UC_X86_REG_MXCSR, "int", kSse},
    {"fs_base", 64, UC_X86_REG_FS_BASE, "int", kSegments},
    {"gs_base", 64, UC_X86_REG_GS_BASE, "int", kSegments},
};

unsigned numberOf(const char* name) {
  for (unsigned i = 0; i < std::size(kRegisters); ++i) {
    if (std::string_view(kRegisters[i].name) == name) return i;
  }
  return 0;
}

std::string describe() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>i386:x86-64</architecture>\n";
  const char* open = nullptr;
  for (unsigned i = 0; i < std::size(kRegisters); ++i) {
    const GdbRegister& r = kRegisters[i];
    if (!open || std::string_view(open) != r.feature) {
      if (open) xml += "</feature>\n";
      open = r.feature;
      xml += std::string("<feature name=\"") + r.feature + "\">\n";
      if (r.feature == kSse) {
        // The SSE registers' type: gdb knows no vec128 of its own.
        xml +=
            "<vector id=\"v4f\" type=\"ieee_single\" count=\"4\"/>\n<vector id=\"v2d\" type=\"ieee_double\" "
            "count=\"2\"/>\n"
            "<vector id=\"v16i8\" type=\"int8\" count=\"16\"/>\n<vector id=\"v8i16\" type=\"int16\" count=\"8\"/>\n"
            "<vector id=\"v4i32\" type=\"int32\" count=\"4\"/>\n<vector id=\"v2i64\" type=\"int64\" count=\"2\"/>\n"
            "<union id=\"vec128\"><field name=\"v4_float\" type=\"v4f\"/><field name=\"v2_double\" type=\"v2d\"/>"
            "<field name=\"v16_int8\" type=\"v16i8\"/><field name=\"v8_int16\" type=\"v8i16\"/>"
            "<field name=\"v4_int32\" type=\"v4i32\"/><field name=\"v2_int64\" type=\"v2i64\"/>"
            "<field name=\"uint128\" type=\"uint128\"/></union>\n";
      }
    }
    const char* group = r.feature == kSse ? "vector" : r.feature == kCore && i >= numberOf("st0") ? "float" : "general";
    xml += std::string("<reg name=\"") + r.name + "\" bitsize=\"" + std::to_string(r.bits) + "\" type=\"" + r.type +
           "\" regnum=\"" + std::to_string(i) + "\" group=\"" + group + "\"/>\n";
  }
  xml += "</feature>\n</target>\n";
  return xml;
}

}  // namespace

std::span<const GdbRegister> gdbRegisters() { return kRegisters; }
unsigned gdbRipRegister() { return numberOf("rip"); }
unsigned gdbRspRegister() { return numberOf("rsp"); }
unsigned gdbRbpRegister() { return numberOf("rbp"); }

const std::string& gdbTargetXml() {
  static const std::string xml = describe();
  return xml;
}

}  // namespace emu
