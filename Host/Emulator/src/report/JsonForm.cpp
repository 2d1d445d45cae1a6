#include "emu/report/JsonForm.h"

#include "emu/base/EfiStatus.h"
#include "emu/base/Text.h"

namespace emu::json_form {

namespace {

// Length of the UTF-8 sequence at `at`, or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF included).
size_t utf8Length(const std::string& s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t min = 0, code = 0;
  if ((lead & 0xE0) == 0xC0)
    length = 2, min = 0x80, code = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, min = 0x800, code = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, min = 0x10000, code = lead & 0x07;
  else
    return 0;
  if (at + length > s.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

Json document(const char* kind) { return {{"schemaVersion", kSchemaVersion}, {"kind", kind}}; }

Json word(uint64_t value) { return hex(value); }

Json status(uint64_t value) { return {{"name", statusName(value)}, {"value", word(value)}}; }

Json place(const Place& p) {
  Json source = Json::array();
  for (const auto& frame : p.source())
    source.push_back({{"function", frame.function}, {"file", frame.file}, {"line", frame.line}});
  return {{"address", word(p.address)},
          {"rva", p.rva ? word(*p.rva) : Json(nullptr)},
          {"symbol", p.symbol.empty() ? Json(nullptr) : Json(p.symbol)},
          {"source", source},
          {"text", p.text()}};
}

Json verdict(const Verdict& v) { return {{"pass", v.pass}, {"failures", v.failures}}; }

// Bytes 41 FF 42 become A, U+FFFD, B under `key`, and all three original bytes go in hex under
// `key` + "Hex". Without bad bytes the second key is not written.
void text(Json& object, const std::string& key, const std::string& bytes) {
  std::string valid;
  bool lossy = false;
  for (size_t at = 0; at < bytes.size();) {
    if (const size_t length = utf8Length(bytes, at)) {
      valid.append(bytes, at, length);
      at += length;
    } else {
      valid += "\xEF\xBF\xBD";
      lossy = true;
      // Advances a single byte, so a valid sequence right after the bad byte is still found.
      ++at;
    }
  }
  object[key] = valid;
  if (lossy) object[key + "Hex"] = hexBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), "");
}

}  // namespace emu::json_form
