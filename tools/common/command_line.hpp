#ifndef QELSC_TOOLS_COMMON_COMMAND_LINE_HPP
#define QELSC_TOOLS_COMMON_COMMAND_LINE_HPP

// The command-line frame that qelq, qels2js and js2qel share: option table checks, the help
// layout, argtable2's error report and the exit codes.

#include <argtable2.h>

#include <functional>
#include <span>

namespace qels_tools {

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
// the frame releases every entry before it returns, also when one of them could not be
// allocated. Returns the exit code: 1 for a failed allocation (nothing printed) and for a
// command-line error (argtable2's report on standard error), 0 after the help text (which wins
// over errors), else what `work` returned; and 2 whenever standard output could not be
// written, after "<program>: cannot write the output: <reason>" on standard error.
int run_frame(int argc, char **argv, const char *program, std::span<void *> table,
              const HelpText &help, const std::function<int()> &work);

}  // namespace qels_tools

#endif
