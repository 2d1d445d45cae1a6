// The GDB remote serial protocol's hexadecimal, written and read in one place for the
// channel (checksums) and the stub (memory, registers, numbers): lowercase digits out,
// either case in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu::rsp {

// 0-15, or -1 for a character that is not a hexadecimal digit.
int hexDigit(char c);
// Two digits a byte, in memory order: "0a1b".
std::string hexOf(const void* data, size_t size);
inline std::string hexOf(const std::string& text) { return hexOf(text.data(), text.size()); }
// The low byte of `value`, two digits: signals, register numbers, checksums.
std::string hexByte(int value);
// Big-endian and without leading zeros, as addresses and lengths are written: "7f1012".
std::string hexNumber(uint64_t value);
// One to sixteen digits; none for anything else.
std::optional<uint64_t> parseHex(std::string_view text);
// An even number of digits, a byte each pair.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text);

}  // namespace emu::rsp
