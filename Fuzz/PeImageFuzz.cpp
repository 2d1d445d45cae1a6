// The PE32+ loader: any file is either refused with one line or laid out within the image
// size it declares, every relocation inside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/image/PeImage.h"

namespace {

constexpr uint64_t kLoadBase = 0x7F100000;  // not the preferred base: every fixup moves

[[noreturn]] void broken(const std::string& why) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", why.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  try {
    const emu::PeImage image = emu::PeImage::parse(std::move(file));
    for (const auto& section : image.sections()) {
      if (uint64_t{section.virtualAddress} + section.mappedSize() > image.sizeOfImage()) {
        broken("section " + section.name + " lies past SizeOfImage");
      }
    }
    for (uint32_t rva : image.relocations()) {
      if (uint64_t{rva} + 8 > image.sizeOfImage()) broken("a relocation lies past SizeOfImage");
    }
    if (image.entryRva() >= image.sizeOfImage()) broken("the entry point lies past SizeOfImage");
    if (image.layout(kLoadBase).size() != image.sizeOfImage()) broken("the layout is not SizeOfImage bytes");
  } catch (const emu::LoadError& error) {
    const std::string message = error.what();
    if (message.empty() || message.find('\n') != std::string::npos) broken("refusal not one line: " + message);
  }
  return 0;
}
