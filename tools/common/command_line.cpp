#include "command_line.hpp"

#include <cstdio>
#include <new>

#include "memory.hpp"
#include "output.hpp"

namespace qels_tools {

namespace {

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

}  // namespace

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
  int exit_code = kExitSuccess;
  if (table.size() < 2 || arg_nullcheck(table.data()) != 0) {
    exit_code = kExitCommandLine;
  } else {
    auto *help_flag = static_cast<arg_lit *>(table[table.size() - 2]);
    auto *end = static_cast<struct arg_end *>(table[table.size() - 1]);
    const int errors = arg_parse(argc, argv, table.data());
    const char *name = invoked_name(argc, argv, program);
    if (help_flag->count > 0) {
      print_help(name, table, help);
    } else if (errors != 0) {
      // The report is no output of the program: a script reading standard output must not
      // take it for data.
      arg_print_errors(stderr, end, name);
      exit_code = kExitCommandLine;
    } else {
      exit_code = work();
    }
    if (!finish_output(program)) exit_code = kExitFailure;
  }
  arg_freetable(table.data(), table.size());
  return exit_code;
}

}  // namespace qels_tools
