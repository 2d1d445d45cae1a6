#include "emu/JUnit.h"

#include <fmt/format.h>

#include "emu/base/Text.h"
#include "text/Printable.h"

namespace emu {

namespace {

// XML 1.0 has no place for most control bytes, even as references, and the text need not
// be UTF-8: such bytes are written as the report writes them (\xNN).
std::string xmlText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        if (c < 0x20 || c >= 0x7F)
          out += text::printable(std::string(1, static_cast<char>(c)));
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace

void JUnitReport::entry(const SuiteEntry& entry) {
  ++tests_;
  cases_ += fmt::format("    <testcase classname=\"scenario\" name=\"{}\">\n", xmlText(entry.scenario));
  std::vector<std::string> failures;
  if (entry.error)
    failures.push_back("not run: " + *entry.error);
  else
    failures = entry.outcome->verdict.failures;
  if (!entry.pass()) {
    ++failures_;
    const std::string first = failures.empty() ? std::string("failed") : failures.front();
    cases_ += fmt::format("      <failure message=\"{}\">{}</failure>\n", xmlText(first), xmlText(joined(failures)));
  }
  if (entry.outcome && !entry.outcome->facts.uarts.empty()) {
    cases_ += fmt::format("      <system-out>console \"{}\"</system-out>\n",
                          xmlText(text::printable(entry.outcome->facts.uarts[0].transcript)));
  }
  cases_ += "    </testcase>\n";
}

std::string JUnitReport::xml() const {
  // The totals appear on both elements. A scenario that could not run counts as a failure, so
  // errors stays 0.
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites tests=\"{0}\" failures=\"{1}\">\n"
      "  <testsuite name=\"orvalisk-emu scenarios\" tests=\"{0}\" failures=\"{1}\" errors=\"0\">\n"
      "{2}"
      "  </testsuite>\n"
      "</testsuites>\n",
      tests_, failures_, cases_);
}

}  // namespace emu
