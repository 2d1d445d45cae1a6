/*
 * Converts GUIDs between registry text and their 16-byte memory form, and gives readable names to
 * the ones listed here. parse() checks the shape, reads each field as a number and stores the
 * first three low byte first; str() reverses that, so a parsed value prints back as the same text
 * in upper case. guidName() compares against the fixed literals of the guids functions before it
 * falls back to str().
 */
#include "sim/Guid.h"

#include <cstdio>
#include <utility>

namespace sim {
namespace {

std::optional<uint8_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Reads `digits` hex digits at `pos` as one big-endian number.
std::optional<uint64_t> hexField(std::string_view text, size_t pos, size_t digits) {
  // Each digit moves the earlier ones up by four bits, so "47FD" becomes 0x47FD. The caller must
  // have checked the length, as the indexing below has no bounds check.
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    auto digit = hexDigit(text[pos + i]);
    if (!digit) return std::nullopt;
    value = (value << 4) | *digit;
  }
  return value;
}

// Low byte first: 0x47FD at offset 6 with size 2 stores FD, then 47.
void putLittleEndian(Guid& guid, size_t offset, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) guid.bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLittleEndian(const Guid& guid, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(guid.bytes[offset + i]) << (8 * i);
  return value;
}

// The text must be a well-formed GUID, since the optional is dereferenced without a check.
Guid known(const char* text) { return *Guid::parse(text); }

}  // namespace

// Registry form: Data1-Data2-Data3-Data4[0..1]-Data4[2..7]. The first three fields are
// little-endian in memory, the last eight bytes are stored as written.
std::optional<Guid> Guid::parse(std::string_view text) {
  // Testing the length first keeps the fixed indexes below within the text.
  if (text.size() != 36) return std::nullopt;
  for (size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != '-') return std::nullopt;
  }
  Guid guid;
  auto data1 = hexField(text, 0, 8);
  auto data2 = hexField(text, 9, 4);
  auto data3 = hexField(text, 14, 4);
  if (!data1 || !data2 || !data3) return std::nullopt;
  putLittleEndian(guid, 0, *data1, 4);
  putLittleEndian(guid, 4, *data2, 2);
  putLittleEndian(guid, 6, *data3, 2);
  // Where each byte's two digits start; the step from 21 to 24 skips the dash at 23.
  static constexpr size_t kData4Pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    auto byte = hexField(text, kData4Pos[i], 2);
    if (!byte) return std::nullopt;
    guid.bytes[8 + i] = static_cast<uint8_t>(*byte);
  }
  return guid;
}

std::string Guid::str() const {
  // Room for 36 characters and the terminator.
  char text[37];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long long>(getLittleEndian(*this, 0, 4)),
                static_cast<unsigned long long>(getLittleEndian(*this, 4, 2)),
                static_cast<unsigned long long>(getLittleEndian(*this, 6, 2)), bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

namespace guids {
Guid smmBase2() { return known("F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"); }
Guid smmAccess2() { return known("C2702B74-800C-4131-8746-8FB5B89CE4AC"); }
Guid loadedImage() { return known("5B1B31A1-9562-11D2-8E3F-00A0C969723B"); }
Guid hobList() { return known("7739F24C-93D7-11D4-9A3A-0090273FC14D"); }
Guid dataBlock1Hob() { return known("7650A0F2-0D91-4B0C-923B-BDCF22D16435"); }
Guid dataBlock2Hob() { return known("5AC718A1-FBA0-4F5F-AF9F-204A1AF61532"); }
Guid dataBlock3Hob() { return known("BEA8D1F4-C2FD-4D74-BDF2-B7B54034D7C0"); }
Guid dataBlock1Protocol() { return known("E7039336-70A9-42F6-8D58-CB5F23AB02D0"); }
Guid dataBlock2Protocol() { return known("CEC51DF0-8233-4CDA-ADF6-B37DD5EB44E1"); }
Guid dataBlock3Protocol() { return known("93E49CE5-789E-4FFE-B93A-A809BBDD89F4"); }
}  // namespace guids

// The names the module's own sources give these GUIDs, so reports read like its code.
std::string guidName(const Guid& guid) {
  // A function static, so the literals are parsed on the first call only.
  static const std::pair<Guid, const char*> kNames[] = {
      {guids::smmBase2(), "gEfiSmmBase2ProtocolGuid"},
      {guids::smmAccess2(), "gEfiSmmAccess2ProtocolGuid"},
      {guids::loadedImage(), "gEfiLoadedImageProtocolGuid"},
      {guids::hobList(), "gEfiHobListGuid"},
      {guids::dataBlock1Hob(), "gDataBlock1HobGuid"},
      {guids::dataBlock2Hob(), "gDataBlock2HobGuid"},
      {guids::dataBlock3Hob(), "gDataBlock3HobGuid"},
      {guids::dataBlock1Protocol(), "gDataBlock1ProtocolGuid"},
      {guids::dataBlock2Protocol(), "gDataBlock2ProtocolGuid"},
      {guids::dataBlock3Protocol(), "gDataBlock3ProtocolGuid"},
  };
  for (const auto& [known, name] : kNames) {
    if (known == guid) return name;
  }
  // A GUID outside the table comes back as its registry text.
  return guid.str();
}

}  // namespace sim
