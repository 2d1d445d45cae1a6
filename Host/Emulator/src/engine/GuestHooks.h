// The functions Unicorn calls back; each finds its GuestMachine through the user pointer.
// The counting hooks are in GuestCall.cpp, the machine's (ports, MMIO, memory guard,
// interrupts, stubs, RDMSR) in GuestMachine.cpp.
#pragma once

#include <unicorn/unicorn.h>

#include "emu/engine/GuestMachine.h"

namespace emu {

constexpr uint8_t kRdmsrLength = 2;  // 0F 32

struct GuestMachine::Hooks {
  // Counting by block: every block entered, the stubs and the RDMSR sites.
  static void block(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void stubSite(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void rdmsrSite(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  // Counting by instruction: every instruction, stubs and RDMSR sites found by address.
  static void code(uc_engine* uc, uint64_t address, uint32_t size, void* user);

  static uint32_t portIn(uc_engine* uc, uint32_t port, int size, void* user);
  static void portOut(uc_engine* uc, uint32_t port, int size, uint32_t value, void* user);
  static uint64_t mmioRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
  static void mmioWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
  static bool claimed(const GuestMachine& self);
  static uint64_t checkedRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
  static void checkedWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
  static void interrupt(uc_engine* uc, uint32_t vector, void* user);
  static void access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  static bool badAccess(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  static void stub(uc_engine* uc, GuestMachine& self, const StubEntry& entry);
  static void rdmsr(uc_engine* uc, GuestMachine& self, uint64_t address);
};

}  // namespace emu
