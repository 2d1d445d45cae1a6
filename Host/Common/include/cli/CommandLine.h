// The project's programs share one command-line look: CLI11 parses, --help prints the
// options to standard output, and a bad argument is one line on standard error,
// "<program>: error: <what>", with exit status 2. Every program answers --version.
//
// CLI11 is all headers, and a program that declared its options with it directly compiled
// the whole parser again (about 20 s under the sanitizers). Programs declare their options
// through these two classes instead; CommandLine.cpp is the one file that includes CLI11.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

constexpr int kExitUsage = 2;

void error(const std::string& program, const std::string& what);

// One option of a command, refined after it is declared; each call returns the option.
class Option {
 public:
  Option& required();
  Option& typeName(const std::string& name);  // the value's name in --help (FILE, N, ...)
  Option& lastWins();                         // may be given again; the last one counts
  Option& excludes(const Option& other);      // the two cannot be given together
  Option& oneOf(const std::vector<std::string>& values);
  Option& positive();                       // a number above 0
  Option& range(int64_t min, int64_t max);  // a number in [min, max]
  Option& separator(char separator);        // a list given as one argument
  Option& showDefault();                    // --help shows the value it starts with
  bool given() const;                       // on the command line, if only as ""
  std::string name() const;                 // its longest name, as "--vcd"

 private:
  friend class Command;
  explicit Option(CLI::Option* option) : option_(option) {}
  CLI::Option* option_;
};

// A program's command line, or one of its subcommands. Option names are CLI11's: "--name",
// "-o,--output", or a bare word for a positional argument.
class Command {
 public:
  Command(const std::string& program, const std::string& description);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  void description(const std::string& text);
  void footer(const std::string& text);
  void requireSubcommand();
  Command& subcommand(const std::string& name, const std::string& description);

  Option option(const std::string& names, std::string& value, const std::string& help);
  Option option(const std::string& names, uint64_t& value, const std::string& help);
  Option option(const std::string& names, uint32_t& value, const std::string& help);
  Option option(const std::string& names, uint16_t& value, const std::string& help);
  Option option(const std::string& names, std::vector<std::string>& values, const std::string& help);
  Option option(const std::string& names, std::vector<int>& values, const std::string& help);
  Option flag(const std::string& names, bool& value, const std::string& help);

  // --version prints "<program> <project version>", then these lines (a program that
  // reads an image adds the image's build identity). The function runs after the other
  // options have their values.
  void versionDetail(std::function<std::string()> detail);

  // For a subcommand: whether the command line chose it.
  bool given() const;

  // Nothing to go on with the run, or the exit status to end with: 0 after --help (printed
  // to standard output), kExitUsage after a bad argument (reported by error()).
  std::optional<int> parse(int argc, char** argv);

 private:
  explicit Command(CLI::App* app);

  std::unique_ptr<CLI::App> owned_;  // the program's; a subcommand's belongs to its parent
  CLI::App* app_;
  std::vector<std::unique_ptr<Command>> subcommands_;
  std::function<std::string()> versionDetail_;
};

}  // namespace cli
