// qelq: prints every UBJSON value read from standard input as the writer's indented listing.

#include <qelsc/qelsc.h>

#include <cstdio>

#include "../common/command_line.hpp"
#include "../common/program.hpp"
#include "../common/ubjson_input.hpp"

// The userdata of the parser context and of every writer context.
struct qelq_program {
  qels_library *lib;
};

extern "C" {
void qelq_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value);
void qelq_main_parser_context_error(qels_parser_context *context, qels_parser_error *error);
void qelq_main_parser_context_free(qels_parser_context *context);
void qelq_main_writer_context_would_print(qels_writer_context *context, const char *text,
                                          uint32_t length);
void qelq_main_writer_context_free(qels_writer_context *context);
}

namespace {

constexpr const char *kExamples[] = {
    "    printf Z | %s",
    "    printf T | %s",
    "    printf F | %s",
    "    printf 'U\\x96' | %s",
    "    printf 'i\\xF0' | %s",
    "    printf 'I\\xDE\\xAD' | %s",
    "    printf 'l\\xDE\\xAD\\xBE\\xEF' | %s",
    "    printf 'L\\xDE\\xAD\\xBE\\xEF\\xCA\\xFE\\xBA\\xBE' | %s",
    "    printf 'd\\xDE\\xAD\\xBE\\xEF' | %s",
    "    printf 'D\\xDE\\xAD\\xBE\\xEF\\xCA\\xFE\\xBA\\xBE' | %s",
    "    printf 'Cr' | %s",
    "    printf 'SU\\x05rower' | %s",
    "    printf 'HU\\x0512345' | %s",
    "    printf '[]' | %s",
    "    printf '[#U\\x03ZTF' | %s",
    "    printf '[$Z#U\\xFF' | %s",
    "    printf \"{U\\x03youSU\\x04suckU\\x05and ISU\\x05don't}\" | %s",
    "    printf '{U\\x03youSU\\x04suck}' | %s",
    "    printf '[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]' | %s",
};

constexpr qels_tools::HelpText kHelp = {
    "This program pretty-prints UBJSON objects to stdout.",
    kExamples,
};

void run(qelq_program &program) {
  program.lib = qels_tools::build_default_library();
  if (program.lib == nullptr) return;
  qels_parser_context context = {
      &program,
      qelq_main_parser_context_parsed,
      qelq_main_parser_context_error,
      qelq_main_parser_context_free,
  };
  qels_parser *parser = nullptr;
  if (qels_parser_new(program.lib, qels_tools::untrusted_input_settings(), &context, &parser) ==
      QELS_OK) {
    qels_tools::feed_standard_input(parser);
    qels_parser_free(&parser);
  }
  qels_library_free(&program.lib);
}

}  // namespace

void qelq_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value) {
  auto *program = static_cast<qelq_program *>(context->userdata);
  qels_writer_context writer_context = {
      program,
      nullptr,
      qelq_main_writer_context_would_print,
      qelq_main_writer_context_free,
  };
  qels_writer *writer = nullptr;
  if (qels_writer_new(program->lib, &writer, &writer_context) == QELS_OK) {
    qels_writer_print(writer, value);
    qels_writer_free(&writer);
  }
  qels_prmtv_free(&value);
}

void qelq_main_parser_context_error(qels_parser_context *, qels_parser_error *error) {
  qels_tools::report_parser_error(error);
}

void qelq_main_parser_context_free(qels_parser_context *) {}

void qelq_main_writer_context_would_print(qels_writer_context *, const char *text,
                                          uint32_t length) {
  std::fwrite(text, 1, length, stdout);
  std::fputc('\n', stdout);
}

void qelq_main_writer_context_free(qels_writer_context *) {}

int main(int argc, char **argv) {
  void *table[] = {qels_tools::make_help_flag(), qels_tools::make_option_end()};
  qelq_program program = {nullptr};
  return qels_tools::run_frame(argc, argv, "qelq", table, kHelp, [&] { run(program); });
}
