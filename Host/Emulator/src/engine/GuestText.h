// Words the guest machine's stop messages are built from.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

const char* accessVerb(int unicornMemType);  // "read", "write" or "instruction fetch"
const char* exceptionName(uint32_t vector);

}  // namespace emu
