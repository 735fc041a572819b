#include "command_line.hpp"

#include <qelsc/version.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "input.hpp"
#include "memory.hpp"
#include "output.hpp"

namespace qels_tools {

namespace {

InputLimits limits;

void print_help(const char *name, std::span<void *> table, const HelpText &help) {
  std::printf("Usage: %s", name);
  arg_print_syntax(stdout, table.data(), "\n");
  std::printf("%s\n\n", help.description);
  if (!help.examples.empty()) {
    std::printf("Examples:\n");
    for (const char *example : help.examples) {
      // The examples are the program's own constant formats, each with exactly one %s.
      std::printf(example, name);
      std::printf("\n");
    }
    std::printf("\n");
  }
  arg_print_glossary(stdout, table.data(), "  %-25s %s\n");
}

// The options the frame adds to every program's table.
struct SharedOptions {
  arg_file *output;
  arg_str *max_depth;
  arg_str *max_items;
  arg_str *max_length;
  arg_str *max_string;
  arg_lit *version;
  arg_file *files;
};

SharedOptions make_shared_options(int argc) {
  // argtable2 keeps room for as many files as it is told: no more can be given than argc. At
  // least three, for the usage line to show "[FILE]..." whatever the command line.
  const int most_files = argc > 3 ? argc : 3;
  return {
      arg_file0("o", "output", "FILE",
                "write the output to FILE (created or truncated; removed again when the run "
                "fails)"),
      arg_str0(nullptr, "max-depth", "N",
               "most arrays and objects open at once (default 1024; 0: no limit): against "
               "input nested deep enough to exhaust the stack"),
      arg_str0(nullptr, "max-items", "N",
               "most items of all containers of one value, summed (default 33554432; 0: no "
               "limit): against a few bytes of typed containers that announce billions of "
               "items"),
      arg_str0(nullptr, "max-length", "N",
               "most items of one container (default 16777216; 0: no limit): against a short "
               "header that announces a huge count"),
      arg_str0(nullptr, "max-string", "N",
               "most bytes of one string, key or high-precision number (default 0: no limit): "
               "against huge announced lengths held whole in memory"),
      arg_lit0(nullptr, "version", "print the version and exit"),
      arg_filen(nullptr, nullptr, "FILE", 0, most_files,
                "input files, read in order as one stream (- or none: standard input)"),
  };
}

// Reads a limit's value into `value`: a decimal number of at most 32 bits, no sign, nothing
// around it. False, after the report, when it is none.
bool parse_limit(const char *name, const arg_str *option, const char *option_name,
                 uint32_t &value) {
  if (option->count == 0) return true;
  const char *text = option->sval[0];
  uint64_t number = 0;
  bool valid = *text != '\0';
  for (const char *at = text; valid && *at != '\0'; ++at) {
    valid = *at >= '0' && *at <= '9';
    number = number * 10 + static_cast<uint64_t>(*at - '0');
    if (number > UINT32_MAX) valid = false;
  }
  if (!valid) {
    std::fprintf(stderr,
                 "%s: invalid value \"%s\" for %s: a number from 0 to %" PRIu32 " is expected\n",
                 name, text, option_name, UINT32_MAX);
    return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

bool parse_limits(const char *name, const SharedOptions &options) {
  // Every bad value is reported, as argtable2 reports every bad option.
  bool valid = parse_limit(name, options.max_depth, "--max-depth", limits.depth);
  valid = parse_limit(name, options.max_items, "--max-items", limits.items) && valid;
  valid = parse_limit(name, options.max_length, "--max-length", limits.length) && valid;
  return parse_limit(name, options.max_string, "--max-string", limits.string) && valid;
}

}  // namespace

const InputLimits &input_limits() { return limits; }

arg_lit *make_help_flag() { return arg_lit0("h", "help", "print this help and exit"); }

struct arg_end *make_option_end() {
  return arg_end(kMaxOptionErrors);
}

const char *invoked_name(int argc, char **argv, const char *fallback) {
  // argv[0] may be missing (argc 0) when a program is started through execve with an empty
  // argument vector; printing a null pointer with %s is undefined.
  if (argc > 0 && argv != nullptr && argv[0] != nullptr) return argv[0];
  return fallback;
}

int run_frame(int argc, char **argv, const char *program, std::span<void *> table,
              const HelpText &help, const std::function<int()> &work) {
  set_program_name(program);
  // Every operator new that finds no memory reports and exits instead of throwing.
  std::set_new_handler(out_of_memory);
  // The program's flags, the shared options, the help flag, the FILE arguments, the end.
  const SharedOptions shared = make_shared_options(argc);
  std::vector<void *> all(table.begin(), table.end());
  if (table.size() >= 2) {
    all.insert(all.end() - 2, {shared.output, shared.max_depth, shared.max_items, shared.max_length,
                               shared.max_string, shared.version});
    all.insert(all.end() - 1, shared.files);
  } else {
    all.insert(all.end(), {shared.output, shared.max_depth, shared.max_items, shared.max_length,
                           shared.max_string, shared.version, shared.files});
  }
  int exit_code = kExitSuccess;
  if (table.size() < 2 || arg_nullcheck(all.data()) != 0) {
    exit_code = kExitCommandLine;
  } else {
    auto *help_flag = static_cast<arg_lit *>(table[table.size() - 2]);
    auto *end = static_cast<struct arg_end *>(table[table.size() - 1]);
    const int errors = arg_parse(argc, argv, all.data());
    const char *name = invoked_name(argc, argv, program);
    if (help_flag->count > 0) {
      print_help(name, all, help);
    } else if (shared.version->count > 0) {
      std::printf("%s (qelsc) %d.%d.%d\n", program, QELSC_VERSION_MAJOR, QELSC_VERSION_MINOR,
                  QELSC_VERSION_PATCH);
    } else if (errors != 0) {
      // The report is no output of the program: a script reading standard output must not
      // take it for data.
      arg_print_errors(stderr, end, name);
      exit_code = kExitCommandLine;
    } else if (!parse_limits(name, shared)) {
      exit_code = kExitCommandLine;
    } else if (shared.output->count > 0 && !open_output_file(program, shared.output->filename[0])) {
      exit_code = kExitFailure;
    } else {
      set_input_files({shared.files->filename, static_cast<std::size_t>(shared.files->count)});
      exit_code = work();
    }
    if (!finish_output(program)) exit_code = kExitFailure;
    if (exit_code != kExitSuccess) remove_output_file();
  }
  arg_freetable(all.data(), all.size());
  return exit_code;
}

}  // namespace qels_tools
