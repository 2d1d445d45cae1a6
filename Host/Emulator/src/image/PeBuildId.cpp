// The image's build identity from its debug directory: a CodeView "RSDS" record holds the
// PDB's GUID, age and path. A missing or malformed record leaves the image without one.
#include <algorithm>
#include <cstring>

#include "emu/image/PeImage.h"
#include "uefi/Guid.h"

namespace emu {

namespace {

constexpr size_t kDebugEntrySize = 28;
constexpr size_t kEntryType = 12, kEntrySizeOfData = 16, kEntryPointerToRawData = 24;
constexpr uint32_t kTypeCodeView = 2;
constexpr uint32_t kRsdsSignature = 0x53445352;  // "RSDS"
constexpr size_t kRsdsGuid = 4, kRsdsAge = 20, kRsdsPath = 24;

template <class T>
bool readAt(const std::vector<uint8_t>& file, size_t offset, T& value) {
  if (offset > file.size() || file.size() - offset < sizeof value) return false;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return true;
}

}  // namespace

void PeImage::parseBuildId(uint32_t timeDateStamp, uint32_t debugRva, uint32_t debugSize) {
  const PeSection* section = sectionAt(debugRva);
  if (section == nullptr || debugSize == 0 || debugRva - section->virtualAddress >= section->rawSize) return;
  const size_t table = section->rawOffset + (debugRva - section->virtualAddress);
  for (size_t entry = table; entry + kDebugEntrySize <= table + debugSize; entry += kDebugEntrySize) {
    uint32_t type = 0, size = 0, offset = 0, signature = 0;
    if (!readAt(file_, entry + kEntryType, type) || type != kTypeCodeView) continue;
    if (!readAt(file_, entry + kEntrySizeOfData, size) || !readAt(file_, entry + kEntryPointerToRawData, offset))
      return;
    if (size < kRsdsPath || offset > file_.size() || file_.size() - offset < size) return;
    if (!readAt(file_, offset, signature) || signature != kRsdsSignature) return;
    BuildId id;
    id.timeDateStamp = timeDateStamp;
    uefi::Guid guid;
    std::copy_n(file_.begin() + static_cast<std::ptrdiff_t>(offset + kRsdsGuid), guid.bytes.size(), guid.bytes.begin());
    id.pdbGuid = guid.str();
    readAt(file_, offset + kRsdsAge, id.pdbAge);
    const auto path = file_.begin() + static_cast<std::ptrdiff_t>(offset + kRsdsPath);
    id.pdbPath.assign(path, std::find(path, path + static_cast<std::ptrdiff_t>(size - kRsdsPath), uint8_t{0}));
    buildId_ = std::move(id);
    return;
  }
}

}  // namespace emu
