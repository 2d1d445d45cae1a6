/*
 * Translates between GUIDs and names through two tables, one for protocols and one for volumes,
 * and supplies the fixed GUIDs by which file systems, section encodings and the volume top file
 * are recognised. Lookups scan a table from its start and take the first match. An unknown name or
 * GUID gives an empty optional, except in guidText, which falls back to the GUID's own text.
 */
#include "fw/KnownGuids.h"

#include <utility>
#include <vector>

namespace fw {
namespace {

// Dereferenced without a check, so the text must be a literal that is known to parse.
Guid known(const char* text) { return *Guid::parse(text); }

struct NamedGuid {
  const char* name;
  Guid guid;
};

// Protocols come from the simulated platform's table, so each value is written once.
const std::vector<NamedGuid>& protocolNames() {
  // Built on the first call, so it does not depend on the initialisation order of other statics.
  static const std::vector<NamedGuid> kNames = {
      {"gEfiSmmBase2ProtocolGuid", uefi::guids::smmBase2()},
      {"gEfiSmmAccess2ProtocolGuid", uefi::guids::smmAccess2()},
      {"gDataBlock1ProtocolGuid", uefi::guids::dataBlock1Protocol()},
      {"gDataBlock2ProtocolGuid", uefi::guids::dataBlock2Protocol()},
      {"gDataBlock3ProtocolGuid", uefi::guids::dataBlock3Protocol()},
      {"gEfiPeiMemoryDiscoveredPpiGuid", known("F894643D-C449-42D1-8EA8-85BDD8C65BDE")},
  };
  return kNames;
}

const std::vector<NamedGuid>& volumeNames() {
  static const std::vector<NamedGuid> kNames = {
      {"FVMAIN_COMPACT", known("48DB5E17-707C-472D-91CD-1613E7EF51B0")},
      {"SECFV", known("763BED0D-DE9F-48F5-81F1-3E90E1B1A015")},
      {"PEIFV", known("6938079B-B503-4E3D-9D24-B28337A25806")},
      {"DXEFV", known("7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1")},
  };
  return kNames;
}

std::optional<Guid> byName(const std::vector<NamedGuid>& table, std::string_view name) {
  for (const auto& entry : table) {
    // Compares the characters, not the pointers, and case counts.
    if (name == entry.name) return entry.guid;
  }
  return std::nullopt;
}

std::optional<std::string> byGuid(const std::vector<NamedGuid>& table, const Guid& guid) {
  for (const auto& entry : table) {
    if (entry.guid == guid) return entry.name;
  }
  return std::nullopt;
}

}  // namespace

namespace guids {
Guid firmwareFileSystem2() { return known("8C8CE578-8A3D-4F1C-9935-896185C32DD3"); }
Guid firmwareFileSystem3() { return known("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"); }
Guid lzmaCustomDecompress() { return known("EE4E5898-3914-4259-9D6E-DC7BD79403CF"); }
Guid crc32GuidedSection() { return known("FC1BCDB0-7D31-49AA-936A-A4600D9DD083"); }
Guid volumeTopFile() { return known("1BA0062E-C779-4582-8566-336AE8F78F09"); }
}  // namespace guids

// A GUID's text is tried before the names. Only protocol names are known here; volume names go
// through volumeGuidByName.
std::optional<Guid> parseGuidOrName(std::string_view text) {
  if (auto guid = Guid::parse(text)) return guid;
  return byName(protocolNames(), text);
}

std::string guidText(const Guid& guid) { return byGuid(protocolNames(), guid).value_or(guid.str()); }

std::optional<Guid> volumeGuidByName(std::string_view name) { return byName(volumeNames(), name); }

std::optional<std::string> volumeName(const Guid& fvName) { return byGuid(volumeNames(), fvName); }

}  // namespace fw
