// The GUIDs the SMM environment knows by name: the platform's protocols and tables the
// core model serves, and the module's data blocks. Names are those of the module's own
// sources (gEfiSmmBase2ProtocolGuid), so reports read like its code; keys are the short
// forms scenarios use (smmBase2).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uefi/Guid.h"

namespace uefi {

struct KnownGuid {
  const char* key;   // "dataBlock1Hob"
  const char* name;  // "gDataBlock1HobGuid"
  Guid guid;
};
std::span<const KnownGuid> knownGuids();

// A known GUID's name, else its registry form.
std::string guidName(const Guid& guid);
// The known GUID with this key or name.
std::optional<Guid> findKnownGuid(std::string_view keyOrName);

namespace guids {
Guid smmBase2();
Guid smmAccess2();
Guid loadedImage();
Guid hobList();
Guid dataBlock1Hob();
Guid dataBlock2Hob();
Guid dataBlock3Hob();
Guid dataBlock1Protocol();
Guid dataBlock2Protocol();
Guid dataBlock3Protocol();
}  // namespace guids

}  // namespace uefi
