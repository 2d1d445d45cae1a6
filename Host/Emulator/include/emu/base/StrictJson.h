// JSON as scenario files need it: nlohmann's parser, and what that parser lets through
// refused. A key given twice in one object (the later value silently won) is an error,
// and every error names where it happened ("uarts[1].divisor"), so a number too big for
// any type (1e999) points at its key instead of at a column.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace emu {

struct JsonError {
  std::string path;  // "" for the top level
  std::string why;
  bool truncated = false;  // the text ended inside the document (path: where)
};

// Throws JsonError.
nlohmann::json parseStrictJson(std::string_view text);

// The path forms errors use: "log" + "writeIndex" -> "log.writeIndex"; "uarts", 1 -> "uarts[1]".
// Keys are written printable (text/Printable.h): "a\nb" -> "a\\nb".
std::string jsonPath(const std::string& path, const std::string& key);
std::string jsonPath(const std::string& path, size_t index);

}  // namespace emu
