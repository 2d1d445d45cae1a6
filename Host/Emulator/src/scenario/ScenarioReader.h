// The value readers behind the scenario fields: each checks one JSON value and names the
// file and the field in its one-line refusal ("f.json: uarts[0].divisor: ...").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "uefi/Guid.h"

namespace emu {

// A key whose largest value is a power of two less one (0xFF, 0xFFFFFFFF) is a register
// or a byte: its range and its range errors are written in hex, others in decimal.
bool takesHex(uint64_t max);
// "0x1F" for such a key, "31" for others.
std::string numberInKeyForm(uint64_t value, uint64_t max);

class ScenarioReader {
 public:
  using Json = nlohmann::json;

  explicit ScenarioReader(std::string file) : file_(std::move(file)) {}

  // Throws LoadError "<file>: <path>: <why>" ("top level" for the empty path).
  [[noreturn]] void fail(const std::string& path, const std::string& why) const;

  // A whole number in [min, max], or a string holding one ("0x7A", "122").
  uint64_t number(const Json& value, const std::string& path, uint64_t min, uint64_t max) const;
  bool boolean(const Json& value, const std::string& path) const;
  std::string string(const Json& value, const std::string& path) const;
  // One string, or a list of them.
  std::vector<std::string> strings(const Json& value, const std::string& path) const;
  // A status name (EFI_NOT_FOUND, NOT_FOUND) or its value.
  uint64_t status(const Json& value, const std::string& path) const;
  // A known name (dataBlock1Hob, gDataBlock1HobGuid) or the registry form.
  uefi::Guid guid(const Json& value, const std::string& path) const;
  // Bytes: "a55a..." hex, {"hex": "..."}, {"fill": byte, "length": n}, {"sequence": first, "length": n}.
  std::vector<uint8_t> data(const Json& value, const std::string& path) const;

 private:
  uint64_t wholeFloat(double value, const std::string& path) const;
  std::vector<uint8_t> hex(const std::string& text, const std::string& path) const;

  std::string file_;
};

}  // namespace emu
