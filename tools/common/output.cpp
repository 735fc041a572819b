#include "output.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qels_tools {

namespace {

// The errno of the first failed write, 0 while none has failed.
int first_write_error = 0;

bool note_result(bool succeeded) {
  if (!succeeded && first_write_error == 0) first_write_error = errno != 0 ? errno : EIO;
  return first_write_error == 0;
}

}  // namespace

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
