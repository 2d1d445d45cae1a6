/*
 * Writes a file by filling a temporary one beside it and renaming that over the target, so the
 * path shows the old content or the new, and a failure before the rename leaves the old.
 */
#include "fw/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fw {
namespace {

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void writeAll(int fd, ByteView bytes, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error(systemError(name));
    done += size_t(n);
  }
}

}  // namespace

void writeFileAtomically(const std::string& path, ByteView bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) throw Error(systemError(path));
  try {
    writeAll(fd, bytes, path);
    // mkstemp creates the file for its owner alone; the data is synced before the rename makes it
    // visible.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) throw Error(systemError(path));
    if (::close(fd) != 0) {
      fd = -1;
      throw Error(systemError(path));
    }
    fd = -1;
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw Error(systemError(path));
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace fw
