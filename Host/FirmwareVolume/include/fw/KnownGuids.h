// GUIDs the tool knows by name: protocols and PPIs a dependency expression may name, and
// the volume names of the OVMF builds the module is tried in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fw/Layout.h"
#include "uefi/KnownGuids.h"

namespace fw {

// A registry-form GUID or one of the known protocol/PPI names ("gEfiSmmBase2ProtocolGuid").
std::optional<Guid> parseGuidOrName(std::string_view text);
// The known name of a protocol/PPI GUID, else its registry form.
std::string guidText(const Guid& guid);

// Volumes by the name their build gave them ("DXEFV"), found through the FvName GUID of
// the volume's extended header.
std::optional<Guid> volumeGuidByName(std::string_view name);
std::optional<std::string> volumeName(const Guid& fvName);

}  // namespace fw
