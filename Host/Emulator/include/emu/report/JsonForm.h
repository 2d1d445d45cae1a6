// The pieces every JSON report is made of, in one form each (docs/report-schema.md):
// machine words as hex strings, statuses as {name, value}, places, text the machine sent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "emu/load/Place.h"
#include "emu/report/Verdict.h"

namespace emu::json_form {

using Json = nlohmann::json;

inline constexpr int kSchemaVersion = 1;

// {"schemaVersion": 1, "kind": kind}: the top of every document.
Json document(const char* kind);
// "0x800000000000000e": readers that hold numbers as doubles keep every bit.
Json word(uint64_t value);
Json status(uint64_t value);
Json place(const Place& place);
Json verdict(const Verdict& verdict);
// Sets object[key] to the bytes as a JSON string, and object[key + "Hex"] to every byte
// when they are not UTF-8 (the string then has U+FFFD in their place).
void text(Json& object, const std::string& key, const std::string& bytes);

}  // namespace emu::json_form
