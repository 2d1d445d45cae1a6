// A DebugLib for host tests of code below the module's own debug library: it records
// each message and assertion instead of printing them.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct DebugRecord {
  bool isAssert;
  unsigned long long level;  // messages
  std::string text;          // formatted message, or the assertion's description
  std::string file;          // assertions
  unsigned long long line;   // assertions
};

std::vector<DebugRecord>& debugRecords();
// Assertions only, as their description texts.
std::vector<std::string> assertionTexts();

}  // namespace testing_support
