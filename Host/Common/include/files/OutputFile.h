// Writing a program's output file without destroying what the path names.
//
// A regular file (or a path that does not exist yet) is written whole or not at all: the
// bytes go to a temporary file of a unique name beside it, which is renamed over it once
// everything is on disk; an existing file keeps its mode (and, for root, its owner).
// Symbolic links are followed, so the link stays and its target gets the bytes. A
// character device or a FIFO (/dev/null, a pipe) is written directly, never replaced.
// Anything else (a directory, a block device, a socket) is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The output could not be written; the message is one line, "<path>: <why>".
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void writeOutputFile(const std::string& path, std::span<const uint8_t> bytes);
void writeOutputFile(const std::string& path, std::string_view text);

// A file a command line names, with the option that names it ("--vcd", "--image").
struct NamedFile {
  std::string option;
  std::string path;
};

// The one check of a run's outputs, made before the run: an output must name a file, and
// not one the run reads (the same file by any path, through links too) nor another output.
// Throws OutputError "<option> <path>: ..." in one line.
void checkOutputs(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

// A program's standard output for as long as it lives: std::cout writes straight to the
// descriptor and keeps the first error (its reason is lost by the time a stream's state
// shows it). finish() says whether everything printed, through std::cout or C's stdout,
// was written: empty when it was, else why not ("standard output: No space left on
// device"). A program that reports must not exit 0 when its report went nowhere.
class StandardOutput {
 public:
  StandardOutput();
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  std::optional<std::string> finish();

 private:
  class Buffer;
  Buffer* buffer_;
  std::streambuf* previous_;
};

// A reporting program's main: runs `body` with standard output checked, so a report that
// could not be written (a full disk, a closed pipe) ends in one error line and exit 2.
int runReporting(const char* program, int (*body)(int argc, char** argv), int argc, char** argv);

}  // namespace files
