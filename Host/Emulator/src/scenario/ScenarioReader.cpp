#include "ScenarioReader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "emu/base/EfiStatus.h"
#include "emu/base/LoadError.h"
#include "emu/base/Number.h"
#include "emu/base/StrictJson.h"
#include "text/Printable.h"
#include "uefi/KnownGuids.h"

namespace emu {

namespace {

// Values wrap at a byte: start 0xFE with length 4 gives FE FF 00 01.
std::vector<uint8_t> sequence(uint8_t start, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(start + i);
  return bytes;
}

}  // namespace

// A power of two less one shares no bits with its successor: 0x100 & 0xFF is 0, so hex, while 101
// & 100 is 100, so decimal.
bool takesHex(uint64_t max) { return max == UINT64_MAX || ((max + 1) & max) == 0; }

std::string numberInKeyForm(uint64_t value, uint64_t max) {
  return takesHex(max) ? fmt::format("0x{:X}", value) : fmt::format("{}", value);
}

void ScenarioReader::fail(const std::string& path, const std::string& why) const {
  // A refusal is one line: the path's keys and the values `why` quotes are printable already.
  throw LoadError(fmt::format("{}: {}: {}", text::printable(file_), path.empty() ? "top level" : path, why));
}

// 1e3 is a whole number written another way; 1.5, -1 and 1e30 are refused for what they are.
uint64_t ScenarioReader::wholeFloat(double value, const std::string& path) const {
  if (value < 0) fail(path, "must not be negative");
  // Must come before the cast, because converting a double of 2^64 or more to uint64_t is
  // undefined. The limit is 2^64 itself since a double cannot hold UINT64_MAX exactly.
  if (value >= 0x1p64) fail(path, fmt::format("{} is out of range for a 64-bit number", value));
  if (std::floor(value) != value) fail(path, fmt::format("{} is not a whole number", value));
  return static_cast<uint64_t>(value);
}

uint64_t ScenarioReader::number(const Json& value, const std::string& path, uint64_t min, uint64_t max) const {
  uint64_t result = 0;
  if (value.is_number_unsigned()) {
    result = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) fail(path, "must not be negative");
    result = static_cast<uint64_t>(value.get<int64_t>());
  } else if (value.is_number_float()) {
    result = wholeFloat(value.get<double>(), path);
  } else if (value.is_string()) {
    const auto parsed = parseUnsigned(value.get<std::string>());
    if (!parsed) fail(path, "\"" + text::printable(value.get<std::string>()) + "\" is not a number");
    result = *parsed;
  } else {
    fail(path, "expected a whole number (or a string such as \"0x1F\")");
  }
  if (result > max) {
    fail(path, fmt::format("{} is out of range (at most {})", numberInKeyForm(result, max), numberInKeyForm(max, max)));
  }
  if (result < min) fail(path, fmt::format("must be at least {}", min));
  return result;
}

bool ScenarioReader::boolean(const Json& value, const std::string& path) const {
  if (!value.is_boolean()) fail(path, "expected true or false");
  return value.get<bool>();
}

std::string ScenarioReader::string(const Json& value, const std::string& path) const {
  if (!value.is_string()) fail(path, "expected a string");
  return value.get<std::string>();
}

std::vector<std::string> ScenarioReader::strings(const Json& value, const std::string& path) const {
  if (value.is_string()) return {value.get<std::string>()};
  if (!value.is_array()) fail(path, "expected a string or a list of strings");
  std::vector<std::string> out;
  for (size_t i = 0; i < value.size(); ++i) out.push_back(string(value[i], jsonPath(path, i)));
  return out;
}

uint64_t ScenarioReader::status(const Json& value, const std::string& path) const {
  if (value.is_string()) {
    if (auto status = statusFromName(value.get<std::string>())) return *status;
    fail(path,
         "\"" + text::printable(value.get<std::string>()) + "\" is neither a status name (EFI_NOT_FOUND) nor a number");
  }
  return number(value, path, 0, UINT64_MAX);
}

uefi::Guid ScenarioReader::guid(const Json& value, const std::string& path) const {
  const std::string text = string(value, path);
  if (auto known = uefi::findKnownGuid(text)) return *known;
  if (auto parsed = uefi::Guid::parse(text)) return *parsed;
  fail(path,
       "\"" + text::printable(text) + "\" is neither a known GUID name (dataBlock1Hob, ...) nor a registry-form GUID");
}

std::vector<uint8_t> ScenarioReader::data(const Json& value, const std::string& path) const {
  if (value.is_string()) return hex(value.get<std::string>(), path);
  if (!value.is_object()) fail(path, "expected hex digits or an object of hex, fill or sequence");
  // Unknown keys are refused before anything else, so a misspelt "length" is named itself instead
  // of being reported as missing.
  for (const auto& [key, _] : value.items()) {
    if (key != "hex" && key != "fill" && key != "sequence" && key != "length") {
      fail(jsonPath(path, key), "unknown key (expected one of: hex, fill, sequence, length)");
    }
  }
  const bool hasHex = value.contains("hex"), hasFill = value.contains("fill"), hasSeq = value.contains("sequence");
  // Each bool adds 0 or 1, so an empty object sums to 0 and hex together with fill to 2; both are
  // refused.
  if (hasHex + hasFill + hasSeq != 1) fail(path, "give exactly one of hex, fill or sequence");
  if (hasHex) {
    if (value.contains("length")) fail(jsonPath(path, "length"), "not used with hex (the hex gives the length)");
    return hex(string(value["hex"], jsonPath(path, "hex")), jsonPath(path, "hex"));
  }
  if (!value.contains("length")) fail(jsonPath(path, "length"), "missing (how many bytes to fill)");
  // Zero is allowed and gives no bytes; the upper bound also limits what a file can make this
  // allocate.
  const size_t length = number(value["length"], jsonPath(path, "length"), 0, 0xFFFF);
  const char* key = hasFill ? "fill" : "sequence";
  const auto first = static_cast<uint8_t>(number(value[key], jsonPath(path, key), 0, 0xFF));
  return hasFill ? std::vector<uint8_t>(length, first) : sequence(first, length);
}

std::vector<uint8_t> ScenarioReader::hex(const std::string& text, const std::string& path) const {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == ':') continue;
    uint8_t nibble = 0;
    if (std::from_chars(&c, &c + 1, nibble, 16).ptr != &c + 1)
      fail(path, "'" + text::printable(std::string(1, c)) + "' is not a hex digit");
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  if (high >= 0) fail(path, "odd number of hex digits");
  return bytes;
}

}  // namespace emu
