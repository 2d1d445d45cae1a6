#include "fw/Listing.h"

#include <cstdio>

#include "fw/Builder.h"
#include "fw/KnownGuids.h"

namespace fw {
namespace {

class Lister {
 public:
  explicit Lister(bool sections) : sections_(sections) {}

  void volume(const Volume& v, int depth);
  void file(const File& f, int depth);
  // Moves the text out and so uses up the lister; call it last.
  std::string text() && { return std::move(out_); }

 private:
  void sectionList(const std::vector<Section>& list, int depth);
  void line(int depth, const std::string& text) { out_ += std::string(size_t(depth) * 2, ' ') + text + '\n'; }

  bool sections_;
  std::string out_;
};

std::string fileSystemName(const Volume& v) {
  if (v.fileSystem == guids::firmwareFileSystem2()) return "FFSv2";
  if (v.fileSystem == guids::firmwareFileSystem3()) return "FFSv3";
  return "file system " + v.fileSystem.str();
}

// Only widens: a text already longer than the width is kept whole.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// A malformed structure is marked on its own line, with why.
std::string marked(std::string text, const std::string& fault) {
  if (!fault.empty()) text += "  MALFORMED: " + fault;
  return text;
}

void Lister::volume(const Volume& v, int depth) {
  std::string text = "volume " + v.displayName();
  if (v.name && v.displayName() != v.name->str()) text += " " + v.name->str();
  text += ": " + hexUpper(v.length) + " bytes at " + hexUpper(v.offset) + ", " + fileSystemName(v);
  if (v.ffs) text += ", " + std::to_string(v.files.size()) + " files, " + hexUpper(v.freeSize) + " free";
  if (v.ffs && v.freeOffset + v.freeSize < v.length)
    text += ", data in the free space at " + hexUpper(v.freeOffset + v.freeSize);
  line(depth, marked(std::move(text), v.fault));
  for (const File& f : v.files) file(f, depth + 1);
}

void Lister::file(const File& f, int depth) {
  std::string text = f.isPad() ? padded("(pad)", 36) : f.name.str();
  text += "  " + padded(fileTypeName(f.type), 12) + "  " + hexUpper(f.size);
  if (auto ui = f.uiName()) text = padded(std::move(text), 63) + "  " + *ui;
  if (f.name == guids::volumeTopFile()) text += "  (volume top file)";
  line(depth, marked(std::move(text), f.fault));
  sectionList(f.sections, depth + 1);
}

void Lister::sectionList(const std::vector<Section>& list, int depth) {
  for (const Section& s : list) {
    if (sections_) {
      std::string text = "section " + sectionTypeName(s.type) + " " + hexUpper(s.size);
      if (s.type == sect::kGuidDefined) text += " " + s.guid.str();
      if (s.compressed) text += " LZMA, " + hexUpper(s.decoded.size()) + " decompressed";
      if (s.opaque) text += " (not opened)";
      if (s.type == sect::kVersion) text += " build " + std::to_string(s.buildNumber);
      if (!s.text.empty()) text += " \"" + s.text + "\"";
      line(depth, marked(std::move(text), s.fault));
    } else if (!s.fault.empty()) {
      line(depth, marked("section " + sectionTypeName(s.type) + " at " + hexUpper(s.offset), s.fault));
    }
    const int inner = sections_ ? depth + 1 : depth;
    if (!sections_ && s.compressed)
      line(depth, "LZMA section: " + hexUpper(s.size) + " bytes, " + hexUpper(s.decoded.size()) +
                      " decompressed (offsets below are in the decompressed data)");
    for (const Volume& v : s.volume) volume(v, inner);
    sectionList(s.children, inner);
  }
}

}  // namespace

std::string listImage(const Image& image, bool sections) {
  Lister lister(sections);
  if (image.file) lister.file(*image.file, 0);
  for (const Volume& v : image.volumes) lister.volume(v, 0);
  return std::move(lister).text();
}

}  // namespace fw
