/*
 * Reads standard input unbuffered through read(2), retrying interrupted calls, and lets pending
 * stdio output go out before a read that would block.
 */
#include "input.hpp"

#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output.hpp"

namespace qels_tools {

bool input_would_wait() {
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  // A hangup also makes poll return 1; a failed poll counts as waiting, which costs read_input
  // only an early flush.
  return poll(&input, 1, 0) != 1;
}

ssize_t read_input(void *buffer, std::size_t size) {
  if (__fpending(stdout) > 0 && input_would_wait() && !flush_output()) return -1;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

void report_read_failure(const char *program) {
  report("%s: cannot read the input: %s\n", program, std::strerror(errno));
}

}  // namespace qels_tools
