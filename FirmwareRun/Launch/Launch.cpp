// orvalisk-launch: runs a program of a firmware run (QEMU, the debugger relay) so that it
// ends with the run, however the run ends: a kill -9 of the script runs no trap, and a
// machine left behind would spin at full speed for ever.
//
//   orvalisk-launch --owner PID [--remove DIR] -- PROGRAM [ARGS...]
//
// The program keeps this process's id (the launcher becomes it), so the run's pid files and
// its "kill" reach the program itself. A watchdog child waits on the owner (the run's script):
// once the owner has gone it removes DIR (the run's private socket folder), sends the program
// SIGTERM and, if it is still there after a few seconds, SIGKILL. The watchdog ends with the
// program through the parent-death signal, so a program that ends first leaves nothing.
// Exit status: the program's own; 125 bad arguments or the owner already gone, 127 the
// program could not be started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr char kProgram[] = "orvalisk-launch";
constexpr int kExitUsage = 125;
constexpr int kExitNotStarted = 127;
constexpr int kGraceTenths = 50;  // SIGTERM to SIGKILL

[[noreturn]] void fail(int status, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  std::exit(status);
}

pid_t parsePid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) {
    fail(kExitUsage, "--owner " + std::string(text) + " is not a process id");
  }
  return pid;
}

// Removes DIR only when it is a real folder of this user's (never through a link).
void removeFolder(const std::string& dir) {
  struct stat info {};
  if (dir.empty() || lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The watchdog: returns only in the program's process; the child never returns.
void startWatchdog(int owner, const std::string& removeDir) {
  const pid_t program = getpid();
  const pid_t child = fork();
  if (child < 0) fail(kExitNotStarted, std::string("fork: ") + std::strerror(errno));
  if (child > 0) {
    close(owner);
    return;
  }
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != program) _exit(0);  // the program ended before the signal was armed
  // Nothing of the program's input or output is the watchdog's.
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  }
  pollfd wait{owner, POLLIN, 0};
  while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
  }
  removeFolder(removeDir);
  kill(program, SIGTERM);
  for (int tenth = 0; tenth < kGraceTenths; ++tenth) usleep(100000);
  kill(program, SIGKILL);  // the parent-death signal ends this process with it
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  pid_t ownerPid = 0;
  std::string removeDir;
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view arg = argv[at];
    if (arg == "--") {
      ++at;
      break;
    }
    if ((arg == "--owner" || arg == "--remove") && at + 1 < argc) {
      if (arg == "--owner")
        ownerPid = parsePid(argv[++at]);
      else
        removeDir = argv[++at];
      continue;
    }
    fail(kExitUsage, "usage: orvalisk-launch --owner PID [--remove DIR] -- PROGRAM [ARGS...]");
  }
  if (ownerPid == 0 || at >= argc) {
    fail(kExitUsage, "usage: orvalisk-launch --owner PID [--remove DIR] -- PROGRAM [ARGS...]");
  }
  const int owner = static_cast<int>(syscall(SYS_pidfd_open, ownerPid, 0));
  if (owner < 0) {
    fail(kExitUsage, "the owner " + std::to_string(ownerPid) + " is not running (" + std::strerror(errno) + ")");
  }
  fcntl(owner, F_SETFD, FD_CLOEXEC);
  startWatchdog(owner, removeDir);
  execvp(argv[at], argv + at);
  fail(kExitNotStarted, std::string(argv[at]) + ": " + std::strerror(errno));
}
