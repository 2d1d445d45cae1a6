// Scenario files: any text is either a scenario or refused with one line of printable
// text naming the file and the field. Anything else that escapes the parser (another exception, a crash) is a
// finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emu/image/PeImage.h"
#include "emu/scenario/Scenario.h"
#include "text/Printable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const emu::Scenario scenario = emu::Scenario::fromJson(text, "fuzz.json");
    if (scenario.instructionBudget == 0) {
      std::fprintf(stderr, "fuzz invariant broken: a scenario with no instruction budget was accepted\n");
      std::abort();
    }
  } catch (const emu::LoadError& error) {
    const std::string message = error.what();
    const bool printable =
        std::all_of(message.begin(), message.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
    if (message.rfind("fuzz.json: ", 0) != 0 || !printable) {
      std::fprintf(stderr, "fuzz invariant broken: refusal not one printable line naming the file: %s\n",
                   text::printable(message).c_str());
      std::abort();
    }
  }
  return 0;
}
