#include "fw/Insert.h"

#include <algorithm>

#include "fw/Builder.h"
#include "fw/KnownGuids.h"
#include "fw/Lzma.h"
#include "fw/Parser.h"

#include <lzma.h>

namespace fw {
namespace {

// A volume taking files, and its files in the order they go in.
struct Placement {
  const Volume* volume;
  std::string selector;  // as the first insertion named it: it finds the volume after the rebuild
  std::vector<ByteView> files;
  std::vector<Guid> names;  // the files' names
};
using Placements = std::vector<Placement>;

const Placement* placementOf(const Placements& placements, const Volume* volume) {
  auto it = std::find_if(placements.begin(), placements.end(), [&](const Placement& p) { return p.volume == volume; });
  return it == placements.end() ? nullptr : &*it;
}

bool holds(const std::vector<Section>& sections, const Placements& targets);
bool holds(const Section& s, const Placements& targets);

bool holds(const Volume& volume, const Placements& targets) {
  if (placementOf(targets, &volume)) return true;
  return std::any_of(volume.files.begin(), volume.files.end(),
                     [&](const File& f) { return holds(f.sections, targets); });
}

bool holds(const Section& s, const Placements& targets) {
  return (!s.volume.empty() && holds(s.volume.front(), targets)) || holds(s.children, targets);
}

bool holds(const std::vector<Section>& sections, const Placements& targets) {
  return std::any_of(sections.begin(), sections.end(), [&](const Section& s) { return holds(s, targets); });
}

class Inserter {
 public:
  explicit Inserter(const Placements& placements) : placements_(placements) {}

  // Updates `volume` where it lies in `buf`; its length stays.
  void updateVolume(Bytes& buf, const Volume& volume) const;

 private:
  void placeNewFiles(Bytes& buf, const Volume& volume, const Placement& placement) const;
  Bytes rebuildFile(const Bytes& buf, const File& file) const;
  Bytes rebuildStream(const Bytes& buf, const std::vector<Section>& sections, size_t begin) const;
  Bytes rebuildSection(const Bytes& buf, const Section& s) const;
  void relayout(Bytes& buf, const Volume& volume, size_t index, const Bytes& newFile) const;

  const Placements& placements_;
};

// A volume either takes files itself or has one of its files rebuilt around the volumes
// that do: a file that grows moves the files after it, which the volume as parsed no
// longer describes, so a second such file (or new files of its own) would be placed wrong.
void Inserter::updateVolume(Bytes& buf, const Volume& volume) const {
  std::vector<size_t> holders;
  for (size_t i = 0; i < volume.files.size(); ++i) {
    if (holds(volume.files[i].sections, placements_)) holders.push_back(i);
  }
  const Placement* own = placementOf(placements_, &volume);
  if (own && !holders.empty())
    throw Error("volume " + volume.displayName() +
                " and a volume inside it cannot take files at once; insert them in turn");
  if (own) return placeNewFiles(buf, volume, *own);
  if (holders.size() > 1)
    throw Error("volume " + volume.displayName() + " holds the target volumes in " + std::to_string(holders.size()) +
                " of its files; insert into them in turn");
  if (holders.size() == 1) relayout(buf, volume, holders[0], rebuildFile(buf, volume.files[holders[0]]));
}

// Past its files a volume is erased to its end. Bytes that are not (a file behind erased
// space, stray data) are not free: a new file or a grown one would end where they begin,
// and they would read as the volume's next file.
void requireErasedToTheEnd(const Volume& volume) {
  if (volume.freeOffset + volume.freeSize < volume.length)
    throw Error("volume " + volume.displayName() + " has data in its free space at " +
                hexUpper(volume.freeOffset + volume.freeSize) + "; it takes no files");
}

void Inserter::placeNewFiles(Bytes& buf, const Volume& volume, const Placement& placement) const {
  requireErasedToTheEnd(volume);
  std::span<uint8_t> whole(buf.data() + volume.offset, volume.length);
  const size_t freeEnd = volume.freeOffset + volume.freeSize;
  size_t at = volume.freeOffset;
  for (ByteView file : placement.files) {
    const size_t alignment = dataAlignmentOf(file[ffs::kAttributes]);
    if (alignment > volume.alignment())
      throw Error("the file asks for " + hexUpper(alignment) + "-byte alignment, volume " + volume.displayName() +
                  " is only " + hexUpper(volume.alignment()) + "-byte aligned");
    try {
      at = placeFile(whole.first(freeEnd), at, file, volume.erasePolarity());
    } catch (const Error& e) {
      throw Error("volume " + volume.displayName() + " is full: " + e.what());
    }
  }
}

Bytes Inserter::rebuildFile(const Bytes& buf, const File& file) const {
  Bytes out(buf.begin() + file.offset, buf.begin() + file.offset + ffs::kHeaderSize);
  const Bytes body = rebuildStream(buf, file.sections, file.offset + file.headerSize);
  size_t headerSize = ffs::kHeaderSize;
  if (ffs::kHeaderSize + body.size() > ffs::kMaxSmallSize) {
    headerSize = ffs::kHeader2Size;
    out[ffs::kAttributes] |= ffs::kAttribLargeFile;
    out.resize(headerSize);
    writeLe(out, ffs::kSize, 0, 3);
    writeLe(out, ffs::kExtendedSize, headerSize + body.size(), 8);
  } else {
    out[ffs::kAttributes] &= uint8_t(~ffs::kAttribLargeFile);
    writeLe(out, ffs::kSize, headerSize + body.size(), 3);
  }
  append(out, body);
  sealFile(out, headerSize);
  return out;
}

// The sections laid out again from `begin`, 4-byte aligned, each one as it was unless the
// target lies inside it.
Bytes Inserter::rebuildStream(const Bytes& buf, const std::vector<Section>& sections, size_t begin) const {
  Bytes out;
  for (const Section& s : sections) {
    const size_t originalAt = s.offset - begin;
    out.resize(alignUp(out.size(), sect::kAlignment), 0);
    if (out.size() != originalAt && s.type == sect::kFirmwareVolumeImage)
      throw Error("the volume image section at " + hexUpper(s.offset) + " would move; its alignment cannot be kept");
    if (holds(s, placements_))
      append(out, rebuildSection(buf, s));
    else
      append(out, ByteView(buf).subspan(s.offset, s.size));
  }
  return out;
}

Bytes Inserter::rebuildSection(const Bytes& buf, const Section& s) const {
  ByteView original(buf.data() + s.offset, s.size);
  if (!s.volume.empty()) {
    Bytes work = buf;
    updateVolume(work, s.volume.front());
    return Bytes(work.begin() + s.offset, work.begin() + s.offset + s.size);
  }
  // An encapsulation: its own fields (past the common header up to its data) are kept.
  size_t dataStart = s.type == sect::kGuidDefined ? s.dataOffset : s.headerSize + 5;
  Bytes data;
  if (s.compressed) {
    Bytes decoded = rebuildStream(s.decoded, s.children, 0);
    data = lzmaCompress(decoded, lzmaPropertiesOf(original.subspan(dataStart)));
  } else {
    data = rebuildStream(buf, s.children, s.offset + dataStart);
  }
  Bytes fields(original.begin() + s.headerSize, original.begin() + dataStart);
  const bool large = sect::kHeaderSize + fields.size() + data.size() > sect::kMaxSmallSize;
  const size_t headerSize = large ? sect::kHeader2Size : sect::kHeaderSize;
  if (s.type == sect::kGuidDefined) {
    writeLe(fields, sect::kGuidDataOffset, headerSize + fields.size(), 2);
    if (s.guid == guids::crc32GuidedSection())
      writeLe(fields, sect::kGuidCrc32, lzma_crc32(data.data(), data.size(), 0), 4);
  } else {
    writeLe(fields, 0, data.size(), 4);  // a compression section of type "not compressed"
  }
  append(fields, data);
  return makeSection(s.type, fields);
}

void Inserter::relayout(Bytes& buf, const Volume& volume, size_t index, const Bytes& newFile) const {
  const File& old = volume.files[index];
  const size_t base = volume.offset;
  const size_t oldNext = alignUp(old.offset - base + old.size, ffs::kFileAlignment);
  const size_t newNext = alignUp(old.offset - base + newFile.size(), ffs::kFileAlignment);
  const size_t usedEnd = volume.freeOffset;
  const size_t tailSize = usedEnd > oldNext ? usedEnd - oldNext : 0;
  if (newFile.size() > ffs::kMaxSmallSize && volume.fileSystem != guids::firmwareFileSystem3())
    throw Error("file " + old.name.str() + " would grow past 16 MiB, which volume " + volume.displayName() +
                " (FFSv2) cannot hold");
  if (newNext != oldNext) {
    requireErasedToTheEnd(volume);
    for (size_t i = index + 1; i < volume.files.size(); ++i) {
      const File& f = volume.files[i];
      const bool keepsAlignment = (f.offset - base + f.headerSize + newNext - oldNext) % f.dataAlignment() == 0;
      if (f.name == guids::volumeTopFile() || (f.attributes & ffs::kAttribFixed) || !keepsAlignment)
        throw Error("file " + f.name.str() + " in volume " + volume.displayName() + " cannot move");
    }
  }
  const size_t available = volume.freeOffset + volume.freeSize;
  if (newNext + tailSize > available)
    throw Error("volume " + volume.displayName() + " is full: its file " + old.name.str() + " grows by " +
                hexUpper(newNext - oldNext) + " bytes, " + hexUpper(volume.freeSize) + " are free");
  Bytes tail(buf.begin() + base + oldNext, buf.begin() + base + oldNext + tailSize);
  const size_t clearEnd = std::max(usedEnd, newNext + tailSize);
  std::fill(buf.begin() + old.offset, buf.begin() + base + clearEnd, volume.erasedByte());
  std::copy(newFile.begin(), newFile.end(), buf.begin() + old.offset);
  std::copy(tail.begin(), tail.end(), buf.begin() + base + newNext);
}

// What an insert may change in a volume: the files it adds, after the ones it had.
struct VolumeSummary {
  std::optional<Guid> name;
  Guid fileSystem;
  uint64_t length;
  uint32_t attributes;
  std::vector<Guid> files;  // pad files left out: placing a file may add one
};

std::vector<VolumeSummary> summarize(const Image& image) {
  std::vector<VolumeSummary> out;
  forEachVolume(image.volumes, [&](const Volume& v, int) {
    VolumeSummary summary{v.name, v.fileSystem, v.length, v.attributes, {}};
    for (const File& f : v.files) {
      if (!f.isPad()) summary.files.push_back(f.name);
    }
    out.push_back(std::move(summary));
  });
  return out;
}

// The rebuilt image, parsed again (every header, file and CRC32 checksum checked on the
// way), holds the same volumes in the same order, each with its name, file system, length
// and attributes, and the same files: the new ones added at the end of their volumes.
void checkRebuilt(const Image& before, const Image& after, const Placements& placements) {
  const std::vector<VolumeSummary> was = summarize(before), is = summarize(after);
  if (was.size() != is.size())
    throw Error("internal: the rebuilt image holds " + std::to_string(is.size()) + " volumes, not " +
                std::to_string(was.size()));
  size_t index = 0;
  forEachVolume(before.volumes, [&](const Volume& v, int) {
    VolumeSummary expected = was[index];
    const VolumeSummary& got = is[index++];
    if (const Placement* placement = placementOf(placements, &v))
      expected.files.insert(expected.files.end(), placement->names.begin(), placement->names.end());
    if (got.name != expected.name || got.fileSystem != expected.fileSystem || got.length != expected.length ||
        got.attributes != expected.attributes)
      throw Error("internal: volume " + v.displayName() + " changed its header in the rebuild");
    if (got.files != expected.files)
      throw Error("internal: the files of volume " + v.displayName() + " changed in the rebuild");
  });
}

}  // namespace

const Volume& findVolume(const Image& image, const std::string& selector) {
  std::optional<Guid> wanted = volumeGuidByName(selector);
  if (!wanted) wanted = Guid::parse(selector);
  if (!wanted) throw Error("'" + selector + "' is neither a known volume name nor a GUID");
  std::vector<const Volume*> found;
  forEachVolume(image.volumes, [&](const Volume& v, int) {
    if (v.name == wanted) found.push_back(&v);
  });
  if (found.empty()) throw Error("no volume " + selector + " in the image");
  if (found.size() > 1) throw Error("volume " + selector + " occurs " + std::to_string(found.size()) + " times");
  return *found.front();
}

Bytes insertFiles(const Image& image, const std::vector<Insertion>& insertions) {
  if (insertions.empty()) throw Error("no file to insert");
  Placements placements;
  for (const Insertion& insertion : insertions) {
    const Guid name = parseFirmwareFile(insertion.file).name;
    const Volume& target = findVolume(image, insertion.volume);
    if (!target.ffs) throw Error("volume " + insertion.volume + " is not a firmware file system");
    for (const File& present : target.files) {
      if (present.name == name) throw Error("volume " + insertion.volume + " already holds a file " + name.str());
    }
    auto placement =
        std::find_if(placements.begin(), placements.end(), [&](const Placement& p) { return p.volume == &target; });
    if (placement == placements.end())
      placement = placements.insert(placements.end(), Placement{&target, insertion.volume, {}, {}});
    if (std::find(placement->names.begin(), placement->names.end(), name) != placement->names.end())
      throw Error("file " + name.str() + " is given twice for volume " + insertion.volume);
    placement->files.push_back(insertion.file);
    placement->names.push_back(name);
  }
  Bytes out = image.bytes;
  Inserter inserter(placements);
  for (const Volume& volume : image.volumes) {
    if (holds(volume, placements)) inserter.updateVolume(out, volume);
  }
  checkRebuilt(image, parseImage(out), placements);
  return out;
}

Bytes insertFile(const Image& image, const std::string& volumeSelector, ByteView ffsFile) {
  return insertFiles(image, {{volumeSelector, ffsFile}});
}

}  // namespace fw
