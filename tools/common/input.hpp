#ifndef QELSC_TOOLS_COMMON_INPUT_HPP
#define QELSC_TOOLS_COMMON_INPUT_HPP

// Reading standard input, for the three programs.

#include <sys/types.h>

#include <cstddef>

namespace qels_tools {

// Reads up to `size` bytes of standard input as read(2) does: what a pipe holds now, without
// waiting for `size` bytes, so that each value can be handled as soon as its last byte has
// arrived. When the read would wait, standard output is flushed first: what the program has
// written comes out while it waits, but not after every value while input is there to be read.
// Returns the bytes read, 0 at the end of the input, -1 with errno when reading failed or
// standard output could not be written (then output_failed() holds).
ssize_t read_input(void *buffer, std::size_t size);

// Whether a read of standard input would wait now: a pipe that holds no bytes and whose writer
// is still there. A regular file never makes a read wait.
bool input_would_wait();

// Reports a failed read as "<program>: cannot read the input: <reason>", the reason from errno.
void report_read_failure(const char *program);

}  // namespace qels_tools

#endif
