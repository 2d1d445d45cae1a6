// Runs a program the way a user would, through the shell, for tests of command lines and
// of what independent tools read from our files.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace testing_support {

struct CommandOutput {
  int status;        // the exit status; -1 when the command could not run or was killed
  std::string text;  // standard output and standard error, as they came
};

inline CommandOutput runCommand(const std::string& command) {
  CommandOutput out{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> chunk;
  while (size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.text.append(chunk.data(), n);
  const int raw = ::pclose(pipe);
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

}  // namespace testing_support
