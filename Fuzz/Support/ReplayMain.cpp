// Replays inputs through a fuzz target without libFuzzer: each argument is a file or a
// directory of files (a corpus), each file one call of the target. A crash found by a
// campaign stays fixed once its reproducer sits in the corpus this replays.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& path) {
  if (!std::filesystem::is_directory(path)) return {path};
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", file.c_str());
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  // --coverage FILE: the targets that run the image write its guest coverage there at exit.
  if (argc > 2 && std::string(argv[1]) == "--coverage") {
    setenv("ORVALISK_COVERAGE", argv[2], 1);
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--coverage FILE] CORPUS_DIR_OR_FILE...\n", argv[0]);
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    std::error_code error;
    if (!std::filesystem::exists(argv[i], error)) {
      std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
      return 2;
    }
    const auto files = inputsOf(argv[i]);
    // An empty corpus would pass without running the target once.
    if (files.empty()) {
      std::fprintf(stderr, "%s: no inputs to replay\n", argv[i]);
      return 2;
    }
    for (const auto& file : files) {
      if (!replay(file)) return 2;
    }
    std::printf("%s: %zu inputs replayed\n", argv[i], files.size());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: %s\n", argv[0], std::strerror(errno));
    return 2;
  }
  return 0;
}
