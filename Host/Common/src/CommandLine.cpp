#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace cli {

void error(const std::string& program, const std::string& what) { std::cerr << program << ": error: " << what << "\n"; }

Option& Option::required() {
  option_->required();
  return *this;
}

Option& Option::typeName(const std::string& name) {
  option_->type_name(name);
  return *this;
}

Option& Option::lastWins() {
  option_->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  return *this;
}

// CLI11 records the exclusion on both options, so one call covers either order on the command
// line.
Option& Option::excludes(const Option& other) {
  option_->excludes(other.option_);
  return *this;
}

// No transform is passed, so the match is case-sensitive.
Option& Option::oneOf(const std::vector<std::string>& values) {
  option_->check(CLI::IsMember(values));
  return *this;
}

Option& Option::positive() {
  // CLI11's own check names the range up to the largest double, some 300 digits.
  option_->check(CLI::Validator(
      [](const std::string& text) {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        return end != text.c_str() && *end == '\0' && value > 0 ? std::string() : text + " is not above 0";
      },
      "POSITIVE"));
  return *this;
}

Option& Option::range(int64_t min, int64_t max) {
  option_->check(CLI::Range(min, max));
  return *this;
}

// With ',' the single argument "1,2,3" gives a vector option three values.
Option& Option::separator(char separator) {
  option_->delimiter(separator);
  return *this;
}

// Takes the bound variable's value at this moment, so the variable needs its default before this
// call.
Option& Option::showDefault() {
  option_->capture_default_str();
  return *this;
}

Command::Command(const std::string& program, const std::string& description)
    : owned_(std::make_unique<CLI::App>(description, program)), app_(owned_.get()) {}

// owned_ stays empty here: the parent CLI::App owns a subcommand's App, and a second owner would
// free it twice.
Command::Command(CLI::App* app) : app_(app) {}

// Defined here because unique_ptr needs the complete CLI::App to delete it, and the header only
// declares that class.
Command::~Command() = default;

void Command::description(const std::string& text) { app_->description(text); }

void Command::footer(const std::string& text) { app_->footer(text); }

// Exactly one subcommand: none or two is a parse error.
void Command::requireSubcommand() { app_->require_subcommand(1); }

Command& Command::subcommand(const std::string& name, const std::string& description) {
  // The constructor is private, out of make_unique's reach. Storing pointers keeps the returned
  // reference valid when the vector grows.
  subcommands_.push_back(std::unique_ptr<Command>(new Command(app_->add_subcommand(name, description))));
  return *subcommands_.back();
}

Option Command::option(const std::string& names, std::string& value, const std::string& help) {
  return Option(app_->add_option(names, value, help));
}

Option Command::option(const std::string& names, uint64_t& value, const std::string& help) {
  return Option(app_->add_option(names, value, help));
}

Option Command::option(const std::string& names, uint32_t& value, const std::string& help) {
  return Option(app_->add_option(names, value, help));
}

Option Command::option(const std::string& names, uint16_t& value, const std::string& help) {
  return Option(app_->add_option(names, value, help));
}

Option Command::option(const std::string& names, std::vector<std::string>& values, const std::string& help) {
  return Option(app_->add_option(names, values, help));
}

Option Command::option(const std::string& names, std::vector<int>& values, const std::string& help) {
  return Option(app_->add_option(names, values, help));
}

Option Command::flag(const std::string& names, bool& value, const std::string& help) {
  return Option(app_->add_flag(names, value, help));
}

void Command::versionDetail(std::function<std::string()> detail) { versionDetail_ = std::move(detail); }

bool Command::given() const { return app_->parsed(); }

bool Option::given() const { return option_->count() > 0; }

std::string Option::name() const { return option_->get_name(); }

std::optional<int> Command::parse(int argc, char** argv) {
  // Declared last, so that CLI11 stores every other option's value before it runs this.
  app_->set_version_flag(
      "--version",
      [this] {
        const std::string detail = versionDetail_ ? versionDetail_() : std::string();
        return app_->get_name() + " " + ORVALISK_VERSION + (detail.empty() ? "" : "\n" + detail);
      },
      versionDetail_ ? "the project's version and the build of the image given" : "the project's version");
  // Help and version text that could not be written (a full disk, a closed pipe) is an error.
  const auto print = [this](const std::string& text) {
    errno = 0;
    std::cout << text << std::flush;
    if (std::cout) return 0;
    const int why = errno != 0 ? errno : EIO;
    std::cout.clear();
    error(app_->get_name(), std::string("standard output: ") + std::strerror(why));
    return kExitUsage;
  };
  try {
    app_->parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    return print(app_->help());
  } catch (const CLI::CallForVersion& version) {
    return print(std::string(version.what()) + "\n");
  } catch (const CLI::ParseError& e) {
    error(app_->get_name(), std::string(e.what()) + " (see --help)");
    return kExitUsage;
  }
}

}  // namespace cli
