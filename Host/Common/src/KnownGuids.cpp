#include "uefi/KnownGuids.h"

#include <OrvaliskFacts.h>

namespace uefi {
namespace {

// The platform's, as its specifications give them.
constexpr Guid kSmmBase2 = Guid::of({0xf4ccbfb7, 0xf6e0, 0x47fd, {0x9d, 0xd4, 0x10, 0xa8, 0xf1, 0x50, 0xc1, 0x91}});
// Guid::of stores the first field low byte first, so this one begins 74 2B 70 C2 in memory.
constexpr Guid kSmmAccess2 = Guid::of({0xc2702b74, 0x800c, 0x4131, {0x87, 0x46, 0x8f, 0xb5, 0xb8, 0x9c, 0xe4, 0xac}});
constexpr Guid kLoadedImage = Guid::of({0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}});
constexpr Guid kHobList = Guid::of({0x7739f24c, 0x93d7, 0x11d4, {0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}});

// The module's data blocks, from its facts.
constexpr Guid kBlockHob[] = {Guid::of(DATA_BLOCK1_HOB_GUID), Guid::of(DATA_BLOCK2_HOB_GUID),
                              Guid::of(DATA_BLOCK3_HOB_GUID)};
constexpr Guid kBlockProtocol[] = {Guid::of(DATA_BLOCK1_PROTOCOL_GUID), Guid::of(DATA_BLOCK2_PROTOCOL_GUID),
                                   Guid::of(DATA_BLOCK3_PROTOCOL_GUID)};

// Both searches stop at the first match, so a new row needs a key, a name and a GUID that no
// earlier row has.
constexpr KnownGuid kKnown[] = {
    {"smmBase2", "gEfiSmmBase2ProtocolGuid", kSmmBase2},
    {"smmAccess2", "gEfiSmmAccess2ProtocolGuid", kSmmAccess2},
    {"loadedImage", "gEfiLoadedImageProtocolGuid", kLoadedImage},
    {"hobList", "gEfiHobListGuid", kHobList},
    {"dataBlock1Hob", "gDataBlock1HobGuid", kBlockHob[0]},
    {"dataBlock2Hob", "gDataBlock2HobGuid", kBlockHob[1]},
    {"dataBlock3Hob", "gDataBlock3HobGuid", kBlockHob[2]},
    {"dataBlock1Protocol", "gDataBlock1ProtocolGuid", kBlockProtocol[0]},
    {"dataBlock2Protocol", "gDataBlock2ProtocolGuid", kBlockProtocol[1]},
    {"dataBlock3Protocol", "gDataBlock3ProtocolGuid", kBlockProtocol[2]},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const KnownGuid> knownGuids() { return kKnown; }

std::string guidName(const Guid& guid) {
  for (const auto& known : kKnown) {
    // Gives the long name and not the key; findKnownGuid() accepts it back.
    if (known.guid == guid) return known.name;
  }
  return guid.str();
}

std::optional<Guid> findKnownGuid(std::string_view keyOrName) {
  for (const auto& known : kKnown) {
    // The whole text must match, case included. Registry-form text is not parsed here and gives
    // nullopt.
    if (keyOrName == known.key || keyOrName == known.name) return known.guid;
  }
  return std::nullopt;
}

namespace guids {
Guid smmBase2() { return kSmmBase2; }
Guid smmAccess2() { return kSmmAccess2; }
Guid loadedImage() { return kLoadedImage; }
Guid hobList() { return kHobList; }
Guid dataBlock1Hob() { return kBlockHob[0]; }
Guid dataBlock2Hob() { return kBlockHob[1]; }
Guid dataBlock3Hob() { return kBlockHob[2]; }
Guid dataBlock1Protocol() { return kBlockProtocol[0]; }
Guid dataBlock2Protocol() { return kBlockProtocol[1]; }
Guid dataBlock3Protocol() { return kBlockProtocol[2]; }
}  // namespace guids

}  // namespace uefi
