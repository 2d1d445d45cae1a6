// The project's programs share one command-line look: CLI11 parses, --help prints the
// options to standard output, and a bad argument is one line on standard error,
// "<program>: error: <what>", with exit status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

namespace cli {

constexpr int kExitUsage = 2;

inline void error(const std::string& program, const std::string& what) {
  std::cerr << program << ": error: " << what << "\n";
}

// Nothing to go on with the run, or the exit status to end with (0 after --help).
inline std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    error(app.get_name(), std::string(e.what()) + " (see --help)");
    return kExitUsage;
  }
}

}  // namespace cli
