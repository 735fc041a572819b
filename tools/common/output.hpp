#ifndef QELSC_TOOLS_COMMON_OUTPUT_HPP
#define QELSC_TOOLS_COMMON_OUTPUT_HPP

// Standard output and the reports on standard error, for the three programs. Every write to
// standard output is checked: once one fails, the programs stop their work, and the frame
// reports the failure when the work ends. Writes after a failure are not attempted.

#include <cstddef>

namespace qels_tools {

// Exit codes: everything read, converted and written; a bad command line; anything else that
// went wrong (input, conversion, output).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitCommandLine = 1;
inline constexpr int kExitFailure = 2;

// Sends standard output to the file at `path` from now on, created or truncated (mode 0666
// before the umask); "-" leaves it where it is. The frame removes the file again when the run
// fails (memory.hpp's remove_output_file). False, after "<program>: cannot create PATH:
// <reason>" on standard error, when the file cannot be opened.
bool open_output_file(const char *program, const char *path);

// Writes `length` bytes to standard output. False when this or an earlier write failed.
bool write_output(const void *bytes, std::size_t length);

// Formats onto standard output as printf does. False when this or an earlier write failed.
bool print_output(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Hands what standard output holds to the system. False when this or an earlier write failed.
bool flush_output();

// True once a write to standard output has failed.
bool output_failed();

// Flushes standard output and, when it or any write before it failed, reports
// "<program>: cannot write the output: <reason>" on standard error. True when all went out.
bool finish_output(const char *program);

// Formats onto standard error as printf does, after what standard output holds so far: on a
// shared terminal or file, a report follows the output that came before it.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qels_tools

#endif
