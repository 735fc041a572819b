#ifndef QELSC_TOOLS_COMMON_INPUT_HPP
#define QELSC_TOOLS_COMMON_INPUT_HPP

// Reading the input, for the three programs: the FILE arguments one after another as one
// stream ("-" for standard input), or standard input when there are none.

#include <sys/types.h>

#include <cstddef>
#include <span>

namespace qels_tools {

// The files to read, in order; "-" is standard input. The names are not copied (argv's stay).
// An empty list, the default, reads standard input alone. The frame calls it before the work.
void set_input_files(std::span<const char *const> names);

// Reads up to `size` bytes of the input as read(2) does: what a pipe holds now, without
// waiting for `size` bytes, so that each value can be handled as soon as its last byte has
// arrived. A file is opened when the one before it has ended; a value may go on from one file
// into the next. When the read would wait, standard output is flushed first: what the program
// has written comes out while it waits, but not after every value while input is there to be
// read. Returns the bytes read, 0 at the end of the last file, -1 with errno when a file could
// not be opened, reading failed or standard output could not be written (then output_failed()
// holds).
ssize_t read_input(void *buffer, std::size_t size);

// Whether a read of the input would wait now: a pipe that holds no bytes and whose writer is
// still there. A regular file never makes a read wait; at its end, the next file decides.
bool input_would_wait();

// Reports a failed read as "<program>: cannot read the input: <reason>", the reason from errno;
// a file that could not be opened as "<program>: cannot open FILE: <reason>".
void report_read_failure(const char *program);

}  // namespace qels_tools

#endif
