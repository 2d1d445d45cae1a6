// orvalisk-memlog <dump-file>: prints the text held in a dump of the memory-window log.
#include <cstdio>
#include <cstring>
#include <string>

#include "MemoryLogReader.h"

namespace {

constexpr const char* kUsage =
    "usage: orvalisk-memlog <dump-file>\n"
    "Prints the text in a dump of the memory-window log area: the whole area (0x3FFFF8 bytes)\n"
    "or a shorter dump from its start that holds the presence word, the write index and every\n"
    "data byte below the index.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Wrong usage ends with 2, while a dump that cannot be decoded ends with 1.
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  memlog::DecodeResult result = memlog::readMemoryLogFile(argv[1]);
  // The log is dereferenced only after this test has passed.
  if (!result) {
    std::fprintf(stderr, "orvalisk-memlog: %s\n", result.error.c_str());
    return 1;
  }
  const memlog::MemoryLog& log = *result.log;
  // Writing by length keeps any zero bytes in the text, where a string call would stop.
  std::fwrite(log.text.data(), 1, log.text.size(), stdout);
  // A full log is still a success; the notice goes to standard error so that standard output
  // carries the log text alone.
  if (log.full) {
    std::fprintf(stderr, "orvalisk-memlog: %s: log full (write index 0x%X): later bytes were dropped\n", argv[1],
                 log.writeIndex);
  }
  return 0;
}
