#include "fw/JsonListing.h"

#include <nlohmann/json.hpp>

#include "fw/Builder.h"
#include "fw/KnownGuids.h"
#include "text/Hex.h"

namespace fw {
namespace {

using nlohmann::json;

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json faultJson(const std::string& fault) { return fault.empty() ? json(nullptr) : json(fault); }

// Declared ahead because a section can hold a volume, whose files hold sections again.
json volumeJson(const Volume& v);

json sectionJson(const Section& s) {
  json out = {{"offset", s.offset},
              {"size", s.size},
              {"type", sectionTypeName(s.type)},
              {"guid", s.type == sect::kGuidDefined ? json(s.guid.str()) : json(nullptr)},
              {"compressed", s.compressed},
              {"decompressedSize", s.compressed ? json(s.decoded.size()) : json(nullptr)},
              {"opened", !s.opaque},
              {"text", s.text.empty() ? json(nullptr) : json(s.text)},
              {"fault", faultJson(s.fault)},
              {"sections", json::array()},
              {"volumes", json::array()}};
  for (const Section& child : s.children) out["sections"].push_back(sectionJson(child));
  for (const Volume& v : s.volume) out["volumes"].push_back(volumeJson(v));
  return out;
}

json fileJson(const File& f) {
  json out = {{"offset", f.offset},
              {"size", f.size},
              {"name", f.name.str()},
              {"type", fileTypeName(f.type)},
              {"attributes", text::hex(f.attributes)},
              {"state", text::hex(f.state)},
              {"ui", optionalText(f.uiName())},
              {"fault", faultJson(f.fault)},
              {"sections", json::array()}};
  for (const Section& s : f.sections) out["sections"].push_back(sectionJson(s));
  return out;
}

json volumeJson(const Volume& v) {
  json out = {{"offset", v.offset},
              {"length", v.length},
              {"name", v.name ? json(v.name->str()) : json(nullptr)},
              {"buildName", v.name ? optionalText(volumeName(*v.name)) : json(nullptr)},
              {"fileSystem", v.fileSystem.str()},
              {"ffs", v.ffs},
              {"attributes", text::hex(v.attributes)},
              {"freeOffset", v.ffs ? json(v.freeOffset) : json(nullptr)},
              {"freeSize", v.ffs ? json(v.freeSize) : json(nullptr)},
              {"dataInFreeSpace",
               v.ffs && v.freeOffset + v.freeSize < v.length ? json(v.freeOffset + v.freeSize) : json(nullptr)},
              {"fault", faultJson(v.fault)},
              {"files", json::array()}};
  for (const File& f : v.files) out["files"].push_back(fileJson(f));
  return out;
}

}  // namespace

std::string listImageJson(const Image& image) {
  // Offsets, sizes and lengths are numbers, attributes and states hex strings
  // (docs/report-schema.md).
  json out = {{"schemaVersion", 1},
              {"kind", "firmware-list"},
              {"file", image.file ? fileJson(*image.file) : json(nullptr)},
              {"volumes", json::array()}};
  for (const Volume& v : image.volumes) out["volumes"].push_back(volumeJson(v));
  // Names come from the image and need not be UTF-8.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace fw
