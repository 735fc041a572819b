#include "output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "memory.hpp"

namespace qels_tools {

namespace {

// The errno of the first failed write, 0 while none has failed.
int first_write_error = 0;

bool note_result(bool succeeded) {
  if (!succeeded && first_write_error == 0) first_write_error = errno != 0 ? errno : EIO;
  return first_write_error == 0;
}

}  // namespace

bool open_output_file(const char *program, const char *path) {
  if (std::strcmp(path, "-") == 0) return true;
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    report("%s: cannot create %s: %s\n", program, path, std::strerror(errno));
    return false;
  }
  // Nothing has been written to stdout yet, so its buffer is empty and its buffering is still
  // to be chosen: for a file, in full blocks.
  const bool moved = fd == STDOUT_FILENO || dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
  const int error = errno;
  if (fd != STDOUT_FILENO) close(fd);
  if (!moved) {
    report("%s: cannot create %s: %s\n", program, path, std::strerror(error));
    return false;
  }
  set_output_file(path);
  return true;
}

bool write_output(const void *bytes, std::size_t length) {
  if (first_write_error != 0) return false;
  errno = 0;
  return note_result(std::fwrite(bytes, 1, length, stdout) == length);
}

bool print_output(const char *format, ...) {
  if (first_write_error != 0) return false;
  va_list arguments;
  va_start(arguments, format);
  errno = 0;
  const int printed = std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  return note_result(printed >= 0);
}

bool flush_output() {
  if (first_write_error != 0) return false;
  errno = 0;
  return note_result(std::fflush(stdout) == 0);
}

bool output_failed() { return first_write_error != 0; }

bool finish_output(const char *program) {
  // Writes that did not go through write_output (argtable2's help) leave only the stream's
  // error flag behind.
  if (flush_output()) note_result(std::ferror(stdout) == 0);
  if (first_write_error == 0) return true;
  report("%s: cannot write the output: %s\n", program, std::strerror(first_write_error));
  return false;
}

void report(const char *format, ...) {
  // A failure of this flush is kept and reported when the work ends, as any other.
  flush_output();
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

}  // namespace qels_tools
