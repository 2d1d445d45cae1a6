// The scenario file's keys as one table: each entry parses its value, checks it and
// documents it (--help-scenario prints the table). Objects and lists are entries too;
// a key's dotted path places it ("uarts[].divisor": a field of each element of uarts).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScenarioReader.h"
#include "emu/scenario/Scenario.h"
#include "sim/smm/HobBuilder.h"

namespace emu {

// What a file has said so far: the scenario, and the record of the list element being
// read (HOBs and faults are built once all their keys are in).
struct ScenarioDraft {
  struct Hob {
    std::optional<uefi::Guid> guid;
    std::optional<std::vector<uint8_t>> data, body;
    std::optional<uint64_t> length, type;
  };
  struct Fault {
    std::optional<sim::Service> service;
    std::optional<uint64_t> call, status;
    bool mayNotFire = false, staleOut = false;
  };

  Scenario scenario;
  size_t element = 0;  // index of the list element being read
  sim::HobBuilder hobs;
  Hob hob;
  Fault fault;
};

struct ScenarioField {
  using Json = nlohmann::json;
  using ReadValue = std::function<void(ScenarioDraft&, const ScenarioReader&, const Json&, const std::string& path)>;
  // After each element of a list (or after an object): checks and builds what its keys described.
  using Finish = std::function<void(ScenarioDraft&, const ScenarioReader&, const std::string& path)>;
  enum class Kind { Value, Object, List };

  std::string key;
  Kind kind = Kind::Value;
  std::string takes;  // what the value is, for the help and for "expected ..." refusals
  std::string help;
  std::string missing;            // non-empty: the key is required, and why
  size_t maxElements = SIZE_MAX;  // lists
  ReadValue read;                 // values
  Finish finishElement, finishList;
};

const std::vector<ScenarioField>& scenarioFields();

}  // namespace emu
