#include "fw/Cores.h"

#include <algorithm>

#include "fw/Builder.h"

namespace fw {
namespace {

// PE/COFF: the DOS header's e_lfanew, then "PE\0\0" and the COFF header's Machine; a TE
// header ("VZ") has Machine right after its signature.
constexpr size_t kDosLfanew = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;
constexpr size_t kPeMachine = 4;
constexpr uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr uint16_t kTeSignature = 0x5A56;   // "VZ"
constexpr size_t kTeMachine = 2;

std::optional<uint16_t> machineOf(ByteView image) {
  if (image.size() < 4) return std::nullopt;
  try {
    if (read16(image, 0) == kTeSignature) return read16(image, kTeMachine);
    if (read16(image, 0) != kDosSignature) return std::nullopt;
    const size_t pe = read32(image, kDosLfanew);
    if (read32(image, pe) != kPeSignature) return std::nullopt;
    return read16(image, pe + kPeMachine);
  } catch (const Error&) {
    return std::nullopt;  // a truncated header: no machine to tell
  }
}

bool isCore(uint8_t type) {
  return type == ffs::kTypeSecurityCore || type == ffs::kTypePeiCore || type == ffs::kTypeDxeCore ||
         type == ffs::kTypeSmmCore || type == ffs::kTypeSmmCoreStandalone;
}

// Walks volumes with the buffer their offsets point into: the image, or the decoded bytes
// of the compressed section that holds them.
class Finder {
 public:
  void volumes(const std::vector<Volume>& list, ByteView buffer) {
    for (const Volume& v : list)
      for (const File& f : v.files) file(f, buffer);
  }
  Cores take() && { return std::move(cores_); }

 private:
  void file(const File& f, ByteView buffer) {
    if (isCore(f.type)) cores_.files.push_back({f.name, f.type, f.uiName(), imageMachine(f.sections, buffer)});
    sections(f.sections, buffer);
  }
  void sections(const std::vector<Section>& list, ByteView buffer) {
    for (const Section& s : list) {
      volumes(s.volume, buffer);
      sections(s.children, s.compressed ? ByteView(s.decoded) : buffer);
    }
  }
  static std::optional<uint16_t> imageMachine(const std::vector<Section>& list, ByteView buffer) {
    for (const Section& s : list) {
      if ((s.type == sect::kPe32 || s.type == sect::kTe) && s.offset + s.size <= buffer.size())
        return machineOf(buffer.subspan(s.offset + s.headerSize, s.size - s.headerSize));
      if (auto inner = imageMachine(s.children, s.compressed ? ByteView(s.decoded) : buffer)) return inner;
    }
    return std::nullopt;
  }

  Cores cores_;
};

}  // namespace

std::string machineName(uint16_t value) {
  switch (value) {
    case machine::kIa32:
      return "IA32";
    case machine::kX64:
      return "X64";
    case machine::kArm:
      return "ARM";
    case machine::kAarch64:
      return "AARCH64";
    case machine::kRiscv64:
      return "RISCV64";
    default:
      return hexUpper(value);
  }
}

const CoreFile* Cores::first(uint8_t type) const {
  auto it = std::find_if(files.begin(), files.end(), [&](const CoreFile& f) { return f.type == type; });
  return it == files.end() ? nullptr : &*it;
}

Cores findCores(const Image& image) {
  Finder finder;
  finder.volumes(image.volumes, image.bytes);
  return std::move(finder).take();
}

bool needsSmmCore(uint8_t fileType) { return fileType == ffs::kTypeSmm || fileType == ffs::kTypeCombinedSmmDxe; }

}  // namespace fw
