// The firmware tool on untrusted flash images: every input is listed (text and JSON, with
// sections: LZMA sections decoded, dependency expressions decoded) or refused with a one-line
// message, and the lenient parse of a listing agrees with the strict one; an image that parses takes a small file into
// each of its named volumes, and the result parses again with the file in it and the image's size kept.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fw/Builder.h"
#include "fw/Depex.h"
#include "fw/Insert.h"
#include "fw/JsonListing.h"
#include "fw/Listing.h"
#include "fw/Parser.h"

namespace {

// Recompressing a large decoded section for every insert would spend the campaign in the
// compressor; the parser has already seen those bytes.
constexpr size_t kMaxDecodedForInsert = 256 * 1024;
constexpr size_t kMaxInserts = 4;
constexpr size_t kDepexTextLimit = 512;
// Building the JSON tree costs more than parsing the image (an allocation per value under
// the sanitizers); small images reach every kind of value in it.
constexpr size_t kMaxJsonInput = 4096;

[[noreturn]] void broken(const std::string& why) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", why.c_str());
  std::abort();
}

void checkRefusal(const fw::Error& e) {
  const std::string_view what = e.what();
  if (what.empty() || what.find('\n') != std::string_view::npos) broken("a refusal not one line: " + std::string(what));
  if (what.rfind("internal:", 0) == 0) broken(std::string(what));
}

size_t decodedBytes(const std::vector<fw::Section>& sections) {
  size_t total = 0;
  for (const fw::Section& s : sections) {
    total += s.decoded.size() + decodedBytes(s.children);
    for (const fw::Volume& v : s.volume) {
      for (const fw::File& f : v.files) total += decodedBytes(f.sections);
    }
  }
  return total;
}

size_t decodedBytes(const fw::Image& image) {
  size_t total = 0;
  for (const fw::Volume& v : image.volumes) {
    for (const fw::File& f : v.files) total += decodedBytes(f.sections);
  }
  return total;
}

const fw::Bytes& newFile() {
  static const fw::Bytes file = [] {
    fw::FileSpec spec;
    spec.name = *fw::Guid::parse("F0221E5A-3C6B-4D8E-9A1F-2B7C5D9E0A11");
    spec.type = fw::ffs::kTypeDriver;
    spec.sections = {{fw::makeSection(fw::sect::kDxeDepex, fw::compileDepex("TRUE"))},
                     {fw::makeSection(fw::sect::kPe32, fw::Bytes(0x40, 0xCC))},
                     {fw::makeUiSection("Fuzz")}};
    return fw::makeFile(spec);
  }();
  return file;
}

void insertInto(const fw::Image& image) {
  // An insert into an image with compressed sections recompresses them (tens of
  // milliseconds for the compressor's tables alone): done for one input length in 16, which
  // the seeds have and a mutation keeps or loses, so the parser still runs at full speed.
  const size_t decoded = decodedBytes(image);
  if (decoded > kMaxDecodedForInsert || (decoded > 0 && image.bytes.size() % 16 != 0)) return;
  std::vector<std::string> targets;
  fw::forEachVolume(image.volumes, [&](const fw::Volume& v, int) {
    if (v.ffs && v.name && targets.size() < kMaxInserts) targets.push_back(v.name->str());
  });
  const fw::Guid name = fw::parseFirmwareFile(newFile()).name;
  for (const std::string& target : targets) {
    fw::Bytes out;
    try {
      out = fw::insertFile(image, target, newFile());
    } catch (const fw::Error& e) {
      checkRefusal(e);
      continue;
    }
    if (out.size() != image.bytes.size()) broken("an insert changed the image's size");
    try {
      const fw::Image again = fw::parseImage(out);
      const fw::Volume& volume = fw::findVolume(again, target);
      if (std::none_of(volume.files.begin(), volume.files.end(), [&](const fw::File& f) { return f.name == name; }))
        broken("the inserted file is not in its volume");
    } catch (const fw::Error& e) {
      broken(std::string("an inserted image does not parse: ") + e.what());
    }
  }
}

void depexText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), std::min(size, kDepexTextLimit));
  try {
    const fw::Bytes code = fw::compileDepex(text);
    fw::decodeDepex(code);
  } catch (const fw::Error& e) {
    checkRefusal(e);
  }
}

// The lenient parse (list) against the strict one (insert): an image the strict parse takes
// has no fault for the lenient one and lists the same; one it refuses has a fault marked
// somewhere, or nothing in it to list at all.
void lenientParse(const uint8_t* data, size_t size, const fw::Image* strict) {
  fw::Image image;
  try {
    image = fw::parseImage(fw::Bytes(data, data + size), fw::Parse::Lenient);
  } catch (const fw::Error& e) {
    checkRefusal(e);
    if (strict) broken(std::string("the lenient parse refused an image the strict one takes: ") + e.what());
    return;
  }
  const size_t faults = fw::faultCount(image);
  const std::string text = fw::listImage(image, true);
  if (strict && faults != 0) broken("the lenient parse marked a fault in an image the strict one takes");
  if (strict && text != fw::listImage(*strict, true)) broken("the two parses list a sound image differently");
  if (!strict && faults == 0) broken("the lenient parse found no fault in an image the strict one refuses");
  if (size <= kMaxJsonInput) fw::listImageJson(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  depexText(data, size);
  fw::Image image;
  try {
    image = fw::parseImage(fw::Bytes(data, data + size));
  } catch (const fw::Error& e) {
    checkRefusal(e);
    lenientParse(data, size, nullptr);
    return 0;
  }
  lenientParse(data, size, &image);
  fw::listImage(image, true);
  if (size <= kMaxJsonInput) fw::listImageJson(image);
  insertInto(image);
  return 0;
}
