// UEFIExtract's report of an image (`UEFIExtract IMAGE report` writes IMAGE.report.txt):
// one line per item, "Type | Subtype | Base | Size | CRC32 | Name", the tree depth shown by
// the dashes before the name, a file's UI name in a further cell.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace uefiextract {

struct ReportLine {
  std::string type, subtype, name;  // name: "GUID" or "GUID | UI name"
  size_t depth;
  uint64_t size;
};

inline std::vector<ReportLine> readReport(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<ReportLine> lines;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 6) continue;
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    const std::string name = trim(cells[5]), size = trim(cells[3]);
    const size_t dashes = name.find_first_not_of('-');
    if (trim(cells[0]) == "Type") continue;  // the heading
    lines.push_back({trim(cells[0]), trim(cells[1]), trim(name.substr(dashes == std::string::npos ? 0 : dashes)),
                     dashes == std::string::npos ? 0 : dashes, std::strtoull(size.c_str(), nullptr, 16)});
    if (cells.size() > 6) lines.back().name += " | " + trim(cells[6]);
  }
  return lines;
}

}  // namespace uefiextract
