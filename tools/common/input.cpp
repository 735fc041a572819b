#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.hpp"

namespace qels_tools {

namespace {

constexpr const char *kStandardInput[] = {"-"};

// The input files and where the reading is in them.
struct Files {
  std::span<const char *const> names{kStandardInput};
  // The next name to open.
  std::size_t next = 0;
  // The file read now, -1 before the first and between two.
  int fd = -1;
  // The name that could not be opened, and why; the reading ends there.
  const char *unopened = nullptr;
  int open_error = 0;
};

Files files;

bool is_standard_input(const char *name) { return std::strcmp(name, "-") == 0; }

void close_current() {
  if (files.fd > STDIN_FILENO) close(files.fd);
  files.fd = -1;
}

// Opens the next file when none is open. False at the end of the last file and when the next
// one cannot be opened (files.unopened).
bool have_file() {
  if (files.fd >= 0) return true;
  if (files.unopened != nullptr || files.next == files.names.size()) return false;
  const char *name = files.names[files.next++];
  if (is_standard_input(name)) {
    files.fd = STDIN_FILENO;
    return true;
  }
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    files.unopened = name;
    files.open_error = errno;
    return false;
  }
  files.fd = fd;
  return true;
}

bool would_wait(int fd) {
  pollfd input = {fd, POLLIN, 0};
  return poll(&input, 1, 0) != 1;
}

// Whether the current file is a regular file read to its end: the reading goes on in the next.
bool at_end_of_regular_file() {
  struct stat status;
  if (fstat(files.fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const off_t at = lseek(files.fd, 0, SEEK_CUR);
  return at >= 0 && at >= status.st_size;
}

}  // namespace

void set_input_files(std::span<const char *const> names) {
  close_current();
  files = Files{};
  if (!names.empty()) files.names = names;
}

bool input_would_wait() {
  // A file whose end has been reached says nothing about the next one, which may be a pipe:
  // that one is opened now (a failure to open it waits for the next read to be reported).
  while (have_file()) {
    if (!at_end_of_regular_file()) return would_wait(files.fd);
    close_current();
  }
  return false;
}

ssize_t read_input(void *buffer, std::size_t size) {
  for (;;) {
    if (!have_file()) {
      if (files.unopened == nullptr) return 0;
      errno = files.open_error;
      return -1;
    }
    if (__fpending(stdout) > 0 && would_wait(files.fd) && !flush_output()) return -1;
    ssize_t got;
    do {
      got = read(files.fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got != 0) return got;
    close_current();
  }
}

void report_read_failure(const char *program) {
  if (files.unopened != nullptr) {
    report("%s: cannot open %s: %s\n", program, files.unopened, std::strerror(files.open_error));
  } else {
    report("%s: cannot read the input: %s\n", program, std::strerror(errno));
  }
}

}  // namespace qels_tools
