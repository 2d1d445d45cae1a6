// Words the guest machine's stop messages are built from.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

std::string hexAddress(uint64_t value);  // "0x7f101234"
const char* accessVerb(int unicornMemType);  // "read", "write" or "instruction fetch"
const char* exceptionName(uint32_t vector);

}  // namespace emu
