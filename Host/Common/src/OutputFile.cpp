#include "files/OutputFile.h"

#include "cli/CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <vector>

namespace files {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's symbolic links
constexpr int kTemporaryAttempts = 100;

std::string reason(int error) { return std::strerror(error); }

// The error number arrives by value, so building the message cannot disturb it.
[[noreturn]] void fail(const std::string& path, int error) { throw OutputError(path + ": " + reason(error)); }

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with every symbolic link along its last component followed; the target need
// not exist yet (a dangling link names the file to create).
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    // Any lstat failure ends the walk without an error; the caller's stat() then tells a missing
    // file from a real failure.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> target(PATH_MAX);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) fail(path, errno);
    // readlink() cuts a long target silently, so a completely full buffer counts as too long.
    if (size_t(n) == target.size()) fail(path, ENAMETOOLONG);
    const std::string link(target.data(), size_t(n));
    // A relative target starts from the link's own directory: "d/a" pointing to "b" becomes "d/b".
    current = link.front() == '/' ? link : parentOf(current) + "/" + link;
  }
  fail(path, ELOOP);
}

void writeAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
  size_t done = 0;
  // write() may take only part of the bytes, so the loop goes on from where it stopped. A result
  // of 0 is an error, since retrying it could loop for ever.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, errno);
    if (n == 0) fail(path, EIO);
    done += size_t(n);
  }
}

// A device or FIFO takes the bytes as they come; it is never truncated, replaced or created.
void writeDirectly(const std::string& target, std::span<const uint8_t> bytes, const std::string& path) {
  // Opening a FIFO waits here until it has a reader. O_NOCTTY keeps a terminal from becoming the
  // process's controlling one.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) fail(path, errno);
  try {
    writeAll(fd, bytes, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail(path, errno);
}

// A new file beside `target` under a name no other run uses, created with the mode a new
// file gets (0666 less the umask).
int createTemporary(const std::string& target, std::string& name, const std::string& path) {
  std::random_device seed;
  std::mt19937_64 random((uint64_t(seed()) << 32) ^ seed() ^ uint64_t(::getpid()));
  // The same directory means the same file system, which rename() needs. "out/r.txt" gives
  // "out/.r.txt.", 16 hex digits and ".tmp".
  const std::string prefix = parentOf(target) + "/." + baseName(target) + ".";
  for (int i = 0; i < kTemporaryAttempts; ++i) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    name = prefix + suffix + ".tmp";
    // O_EXCL refuses a name that exists, even as a symbolic link, so no other file is opened by
    // chance; only that clash is retried.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) fail(path, errno);
  }
  fail(path, EEXIST);
}

// A null `existing` means a new file, which keeps the mode createTemporary() gave it.
void replaceWhole(const std::string& target, const struct stat* existing, std::span<const uint8_t> bytes,
                  const std::string& path) {
  std::string temporary;
  int fd = createTemporary(target, temporary, path);
  try {
    writeAll(fd, bytes, path);
    if (existing) {
      // The owner first: chown clears the set-id bits the mode then puts back.
      if (::geteuid() == 0 && ::fchown(fd, existing->st_uid, existing->st_gid) != 0) fail(path, errno);
      // The mask drops the file type bits: 0100644 becomes 0644. Unlike open(), fchmod() ignores
      // the umask.
      if (::fchmod(fd, existing->st_mode & 07777) != 0) fail(path, errno);
    }
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (::fsync(fd) != 0) fail(path, errno);
    const int closed = ::close(fd);
    // Cleared before the check, so the handler does not close the same descriptor twice.
    fd = -1;
    if (closed != 0) fail(path, errno);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) fail(path, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace

void writeOutputFile(const std::string& path, std::span<const uint8_t> bytes) {
  if (path.empty()) throw OutputError("an empty output path");
  const std::string target = followLinks(path);
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    // Only a missing target means a new file. If its directory is missing too, creating the
    // temporary file reports that.
    if (errno != ENOENT) fail(path, errno);
    return replaceWhole(target, nullptr, bytes, path);
  }
  if (S_ISREG(st.st_mode)) return replaceWhole(target, &st, bytes, path);
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return writeDirectly(target, bytes, path);
  if (S_ISDIR(st.st_mode)) throw OutputError(path + ": a directory, not a file");
  throw OutputError(path + ": neither a regular file, a character device nor a FIFO; not written");
}

void writeOutputFile(const std::string& path, std::string_view text) {
  writeOutputFile(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

namespace {

// Whether two paths name one file: the same file once both exist (hard links, symbolic
// links, ".." all seen through), else the same path once made absolute and resolved.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  std::error_code ignored;
  return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

}  // namespace

void checkOutputs(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const NamedFile& output = outputs[i];
    if (output.path.empty()) throw OutputError(output.option + ": an empty path names no file to write");
    for (const NamedFile& input : inputs) {
      if (!input.path.empty() && sameFile(output.path, input.path)) {
        throw OutputError(output.option + " " + output.path + ": is " + input.option + " " + input.path +
                          ", an input of this run; not replaced");
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (sameFile(output.path, outputs[j].path)) {
        throw OutputError(output.option + " " + output.path + ": is also " + outputs[j].option +
                          "'s output; give each its own file");
      }
    }
  }
}

// Sets up no put area, so characters reach write() at once and an error is seen where it happens.
class StandardOutput::Buffer : public std::streambuf {
 public:
  int error = 0;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    // After the first error nothing more is written, so `error` keeps the original reason.
    if (error != 0) return 0;
    size_t done = 0;
    while (done < size_t(count)) {
      const ssize_t n = ::write(STDOUT_FILENO, text + done, size_t(count) - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        // A short count makes the stream set its bad state.
        return std::streamsize(done);
      }
      done += size_t(n);
    }
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
};

StandardOutput::StandardOutput() : buffer_(new Buffer), previous_(std::cout.rdbuf(buffer_)) {}

StandardOutput::~StandardOutput() {
  // Restored before the delete, so std::cout never points at a freed buffer.
  std::cout.rdbuf(previous_);
  delete buffer_;
}

std::optional<std::string> StandardOutput::finish() {
  int error = buffer_->error;
  // The stream can fail without a failed write, which leaves no reason to report, so EIO stands
  // in.
  if (error == 0 && !std::cout) error = EIO;
  // ferror() can report an earlier failure while fflush() succeeds; clearing errno keeps an
  // unrelated old value out of the message.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (error == 0) error = errno != 0 ? errno : EIO;
  }
  if (error == 0) return std::nullopt;
  return "standard output: " + reason(error);
}

int runReporting(const char* program, int (*body)(int argc, char** argv), int argc, char** argv) {
  StandardOutput output;
  const int status = body(argc, argv);
  // An error the body reported already is the one line (its help could not be written, say).
  if (status == cli::kExitUsage) return status;
  if (auto failure = output.finish()) {
    cli::error(program, *failure);
    return cli::kExitUsage;
  }
  return status;
}

}  // namespace files
