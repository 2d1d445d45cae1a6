#include "GuestText.h"

#include <unicorn/unicorn.h>

namespace emu {

const char* accessVerb(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      return "read";
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
      return "write";
    default:
      return "instruction fetch";
  }
}

const char* exceptionName(uint32_t vector) {
  switch (vector) {
    case 0:
      return "#DE divide error";
    case 1:
      return "#DB debug";
    case 6:
      return "#UD invalid opcode";
    case 13:
      return "#GP general protection";
    case 14:
      return "#PF page fault";
    default:
      return "interrupt";
  }
}

}  // namespace emu
