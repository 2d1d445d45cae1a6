#include "emu/scenario/Scenario.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "ScenarioFields.h"
#include "ScenarioReader.h"
#include "emu/base/InputFile.h"
#include "emu/base/LoadError.h"
#include "emu/base/StrictJson.h"
#include "sim/ModuleFacts.h"
#include "sim/lpc/PrintLevelMask.h"
#include "sim/smm/HobBuilder.h"
#include "text/Printable.h"
#include "uefi/Guid.h"

namespace emu {

namespace {

using Json = nlohmann::json;

constexpr uint32_t kDefaultPrintLevelMask = 0x80000042;  // error, warning, info
constexpr uint64_t kMaxScenarioFileSize = 16u << 20;

std::vector<uint8_t> sequence(uint8_t start, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(start + i);
  return bytes;
}

// The name a field has inside `parent` ("uarts[]", "uarts[].divisor" -> "divisor"), or
// nothing when it is not a direct child.
std::optional<std::string_view> childName(std::string_view parent, std::string_view key) {
  if (!parent.empty()) {
    if (key.size() <= parent.size() + 1 || !key.starts_with(parent) || key[parent.size()] != '.') return std::nullopt;
    key.remove_prefix(parent.size() + 1);
  }
  if (key.find('.') != std::string_view::npos) return std::nullopt;
  return key;
}

// Reads a document against the field table: fields in table order (so that, say,
// cmos bytes land after printLevelMask whatever order the file gives), unknown keys refused.
class FieldWalker {
 public:
  FieldWalker(const ScenarioReader& reader, ScenarioDraft& draft) : r_(reader), d_(draft) {}

  void object(std::string_view parent, const Json& value, const std::string& path) {
    if (!value.is_object()) r_.fail(path, "expected an object");
    std::vector<std::pair<std::string, const ScenarioField*>> children;
    for (const ScenarioField& field : scenarioFields()) {
      if (auto name = childName(parent, field.key)) children.emplace_back(std::string(*name), &field);
    }
    for (const auto& item : value.items()) {
      const std::string& key = item.key();
      const auto known = [&key](const auto& child) { return child.first == key; };
      if (std::any_of(children.begin(), children.end(), known)) continue;
      std::string names;
      for (const auto& [name, field] : children) names += (names.empty() ? "" : ", ") + name;
      r_.fail(jsonPath(path, key), "unknown key (expected one of: " + names + ")");
    }
    for (const auto& [name, field] : children) {
      if (value.contains(name)) {
        this->field(*field, value[name], jsonPath(path, name));
      } else if (!field->missing.empty()) {
        r_.fail(jsonPath(path, name), "missing: " + field->missing);
      }
    }
  }

 private:
  void field(const ScenarioField& field, const Json& value, const std::string& path) {
    switch (field.kind) {
      case ScenarioField::Kind::Value:
        field.read(d_, r_, value, path);
        return;
      case ScenarioField::Kind::Object:
        object(field.key, value, path);
        return;
      case ScenarioField::Kind::List:
        if (!value.is_array() || value.size() > field.maxElements) r_.fail(path, "expected " + field.takes);
        for (size_t i = 0; i < value.size(); ++i) {
          d_.element = i;
          object(field.key + "[]", value[i], jsonPath(path, i));
          if (field.finishElement) field.finishElement(d_, r_, jsonPath(path, i));
        }
        if (field.finishList) field.finishList(d_, r_, path);
        return;
    }
  }

  const ScenarioReader& r_;
  ScenarioDraft& d_;
};

}  // namespace

void setPrintLevelMask(sim::PlatformConfig& platform, uint32_t mask) { sim::setPrintLevelMask(platform.cmos, mask); }

std::vector<uint8_t> typicalHobList() {
  // Each data part longer than its block: only the first bytes may be copied.
  const auto& blocks = sim::kDataBlocks;
  return sim::HobBuilder()
      .guid(blocks[0].hob, sequence(0x10, blocks[0].size + 8))
      .guid(blocks[1].hob, sequence(0xB0, blocks[1].size + 6))
      .guid(blocks[2].hob, sequence(0xC0, blocks[2].size + 6))
      .end()
      .bytes();
}

Scenario Scenario::typical() {
  Scenario scenario;
  scenario.name = "typical-load";
  scenario.description = "cold board, the three data-block HOBs present, print-level mask 0x80000042";
  setPrintLevelMask(scenario.platform, kDefaultPrintLevelMask);
  scenario.smmCore.hobList = typicalHobList();
  return scenario;
}

Scenario Scenario::fromFile(const std::string& path) {
  const std::vector<uint8_t> bytes = readInputFile(path, "scenario file", kMaxScenarioFileSize);
  return fromJson(std::string(bytes.begin(), bytes.end()), path);
}

Scenario Scenario::fromJson(const std::string& text, const std::string& file) {
  const ScenarioReader reader(file);
  Json root;
  try {
    root = parseStrictJson(text);
  } catch (const JsonError& error) {
    if (error.truncated) throw LoadError(text::printable(file) + ": truncated: the file ends " + error.why);
    reader.fail(error.path, error.why);
  }
  ScenarioDraft draft;
  draft.scenario = typical();
  draft.scenario.file = file;
  draft.scenario.name = std::filesystem::path(file).stem().string();
  draft.scenario.description.clear();
  FieldWalker(reader, draft).object("", root, "");
  return std::move(draft.scenario);
}

std::string scenarioFileHelp() {
  std::string out =
      "A scenario file is one JSON object; every key is optional but expect. Numbers may be given\n"
      "as strings (\"0x7A\"); bytes as hex digits (\"a55a\") or {\"hex\"}, {\"fill\", \"length\"},\n"
      "{\"sequence\", \"length\"}; GUIDs by name (dataBlock1Hob) or in registry form. A key given\n"
      "twice, an unknown key or a value out of its range is refused.\n\n";
  for (const ScenarioField& field : scenarioFields()) {
    out += fmt::format("  {:<38} {:<26} {}\n", field.key, field.takes, field.help);
  }
  return out;
}

}  // namespace emu
