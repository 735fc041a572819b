#ifndef QELSC_TOOLS_COMMON_COMMAND_LINE_HPP
#define QELSC_TOOLS_COMMON_COMMAND_LINE_HPP

// The command-line frame that qelq, qels2js and js2qel share: option table checks, the help
// layout, argtable2's error report and the exit codes, and the options that all three take:
// the input files, -o/--output, --version and the limits on what one input value may hold.

#include <argtable2.h>

#include <cstdint>
#include <functional>
#include <span>

namespace qels_tools {

// The limits on one input value, 0 for none. Input comes from anywhere: without them a few
// bytes can make a program nest, collect or reserve without end. The defaults are the values
// the programs applied before the limits became options.
struct InputLimits {
  // Arrays and objects open at the same time (--max-depth): the conversions and the writer walk
  // containers level by level.
  uint32_t depth = 1024;
  // Items of all containers of one top-level value, summed (--max-items): nested typed
  // containers of nulls announce billions of items in a few bytes, each within --max-length.
  uint32_t items = 33554432;
  // Items of one container, counted or announced (--max-length): an eight-byte header such as
  // [$Z#l 7F FF FF FF would otherwise make the parser collect two billion items.
  uint32_t length = 16777216;
  // Bytes of one string, key or high-precision number (--max-string).
  uint32_t string = 0;
};

// The limits the command line gave (the defaults before run_frame has parsed it).
const InputLimits &input_limits();

// Room for this many errors in every program's arg_end terminator.
inline constexpr int kMaxOptionErrors = 20;

// What the help text says besides the usage line and the glossary. An empty list of examples
// leaves the "Examples:" section out. Each example is a printf format with one %s, which
// receives the program name as invoked.
struct HelpText {
  const char *description;
  std::span<const char *const> examples;
};

// The -h/--help flag every program ends its flags with.
arg_lit *make_help_flag();

// The terminator of every option table.
struct arg_end *make_option_end();

// The name the program was invoked by, for the usage line and the error report; `fallback`
// when the system passed no argv[0].
const char *invoked_name(int argc, char **argv, const char *fallback);

// Runs the frame around `work`, which returns the exit code of the work itself (kExitSuccess or
// kExitFailure, output.hpp). `program` is the program's own name: its reports begin with it,
// and the usage line shows it when the system passed no argv[0]. `table` holds the program's
// flags, then the help flag from make_help_flag(), then the terminator from make_option_end();
// the frame adds the options all programs share (-o, the limits, --version and the FILE
// arguments) before the help flag, and releases every entry before it returns, also when one
// of them could not be allocated. Before `work` runs, the input files are handed to input.hpp
// and standard output goes to the -o file, which is removed again when the exit code is not 0.
// Returns the exit code: 1 for a failed allocation (nothing printed) and for a command-line
// error (argtable2's report, or the frame's own for a bad limit, on standard error), 0 after
// the help text (which wins over errors) or the version line (which wins over errors but the
// help), 2 when the -o file cannot be created, else what `work` returned; and 2 whenever
// standard output could not be written, after "<program>: cannot write the output: <reason>"
// on standard error.
int run_frame(int argc, char **argv, const char *program, std::span<void *> table,
              const HelpText &help, const std::function<int()> &work);

}  // namespace qels_tools

#endif
