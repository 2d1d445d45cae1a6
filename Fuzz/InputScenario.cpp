// image-input-scenario: an input of the image fuzz target (a corpus file, a crash a
// campaign found) written out as the scenario file it stands for, on standard output or
// into --out FILE; `orvalisk-emu --scenario FILE` then runs the same load.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "Support/ImageBudget.h"
#include "Support/LoadCase.h"
#include "Support/LoadScenario.h"
#include "files/OutputFile.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "image-input-scenario: %s\n", why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (arg == "-h" || arg == "--help") {
      std::puts(
          "usage: image-input-scenario INPUT [--out FILE]\n"
          "Writes the image fuzz target's INPUT as the scenario file it stands for.");
      return 0;
    } else if (input.empty())
      input = arg;
    else
      return fail("one input at a time (see --help)");
  }
  if (input.empty()) return fail("an input file is required (see --help)");
  std::error_code error;
  if (!std::filesystem::is_regular_file(input, error)) return fail(input + ": not a file");
  std::ifstream in(input, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return fail(input + ": cannot be read");
  const fuzz::LoadCase load = fuzz::decodeLoadCase(bytes, true);
  std::string text;
  try {
    text = fuzz::scenarioText(
        load, fuzz::imageBudget(load),
        "the image fuzz target's input " + std::filesystem::path(input).filename().string() + ": " + load.summary());
  } catch (const std::exception& why) {
    return fail(input + ": " + why.what());
  }
  if (out.empty()) {
    std::cout << text;
    return 0;
  }
  try {
    files::writeOutputFile(out, text);
  } catch (const std::exception& why) {
    return fail(why.what());
  }
  return 0;
}
