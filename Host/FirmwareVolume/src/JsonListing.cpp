#include "fw/JsonListing.h"

#include <nlohmann/json.hpp>

#include "fw/Builder.h"
#include "fw/KnownGuids.h"

namespace fw {
namespace {

using nlohmann::json;

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json faultJson(const std::string& fault) { return fault.empty() ? json(nullptr) : json(fault); }

json volumeJson(const Volume& v);

json sectionJson(const Section& s) {
  json out = {{"offset", hexUpper(s.offset)},
              {"size", hexUpper(s.size)},
              {"type", sectionTypeName(s.type)},
              {"guid", s.type == sect::kGuidDefined ? json(s.guid.str()) : json(nullptr)},
              {"compressed", s.compressed},
              {"decompressedSize", s.compressed ? json(hexUpper(s.decoded.size())) : json(nullptr)},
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
  json out = {{"offset", hexUpper(f.offset)},
              {"size", hexUpper(f.size)},
              {"name", f.name.str()},
              {"type", fileTypeName(f.type)},
              {"attributes", hexUpper(f.attributes)},
              {"state", hexUpper(f.state)},
              {"ui", optionalText(f.uiName())},
              {"fault", faultJson(f.fault)},
              {"sections", json::array()}};
  for (const Section& s : f.sections) out["sections"].push_back(sectionJson(s));
  return out;
}

json volumeJson(const Volume& v) {
  json out = {
      {"offset", hexUpper(v.offset)},
      {"length", hexUpper(v.length)},
      {"name", v.name ? json(v.name->str()) : json(nullptr)},
      {"buildName", v.name ? optionalText(volumeName(*v.name)) : json(nullptr)},
      {"fileSystem", v.fileSystem.str()},
      {"ffs", v.ffs},
      {"attributes", hexUpper(v.attributes)},
      {"freeOffset", v.ffs ? json(hexUpper(v.freeOffset)) : json(nullptr)},
      {"freeSize", v.ffs ? json(hexUpper(v.freeSize)) : json(nullptr)},
      {"dataInFreeSpace",
       v.ffs && v.freeOffset + v.freeSize < v.length ? json(hexUpper(v.freeOffset + v.freeSize)) : json(nullptr)},
      {"fault", faultJson(v.fault)},
      {"files", json::array()}};
  for (const File& f : v.files) out["files"].push_back(fileJson(f));
  return out;
}

}  // namespace

std::string listImageJson(const Image& image) {
  json out = {{"file", image.file ? fileJson(*image.file) : json(nullptr)}, {"volumes", json::array()}};
  for (const Volume& v : image.volumes) out["volumes"].push_back(volumeJson(v));
  // Names come from the image and need not be UTF-8.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace fw
