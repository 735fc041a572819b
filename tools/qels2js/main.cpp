// qels2js: converts every UBJSON value read from standard input into JSON text.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/command_line.hpp"
#include "../common/program.hpp"
#include "../common/ubjson_input.hpp"
#include "encode.hpp"

// The userdata of the parser context and of the writer contexts.
struct qels2js_program {
  qels_library *lib;
  int32_t verbose;
  int32_t pretty_print_input;
  // Byte length of the current value re-written as UBJSON (verbose mode).
  uint32_t length_before;
  // Character length of the current value's JSON text (verbose mode).
  uint32_t length_after;
};

extern "C" {
void qels2js_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value);
void qels2js_main_parser_context_error(qels_parser_context *context, qels_parser_error *error);
void qels2js_main_parser_context_free(qels_parser_context *context);
void qels2js_main_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                             uint32_t length);
void qels2js_main_writer_context_would_print(qels_writer_context *context, const char *text,
                                             uint32_t length);
void qels2js_main_writer_context_free(qels_writer_context *context);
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
    "    printf 'HU\\x0512345' | %s",
    "    printf 'SU\\x05rower' | %s",
    "    printf '[]' | %s",
    "    printf '[#U\\x03ZTF' | %s",
    "    printf '[$Z#U\\xFF' | %s",
    "    printf \"{U\\x03youSU\\x04suckU\\x05and ISU\\x05don't}\" | %s",
    "    printf '{U\\x03youSU\\x04suck}' | %s",
    "    printf '[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]' | %s",
};

constexpr qels_tools::HelpText kHelp = {
    "This program converts UBJSON objects from stdin to JSON objects to stdout.",
    kExamples,
};

void run(qels2js_program &program) {
  program.lib = qels_tools::build_default_library();
  if (program.lib == nullptr) return;
  qels_parser_context context = {
      &program,
      qels2js_main_parser_context_parsed,
      qels2js_main_parser_context_error,
      qels2js_main_parser_context_free,
  };
  qels_parser *parser = nullptr;
  if (qels_parser_new(program.lib, qels_tools::untrusted_input_settings(), &context, &parser) ==
      QELS_OK) {
    qels_tools::feed_standard_input(parser);
    qels_parser_free(&parser);
  }
  qels_library_free(&program.lib);
}

void show_ubjson(qels2js_program &program, qels_prmtv *value) {
  qels_writer_context context = {
      &program,
      qels2js_main_writer_context_would_write,
      qels2js_main_writer_context_would_print,
      qels2js_main_writer_context_free,
  };
  qels_writer *writer = nullptr;
  if (qels_writer_new(program.lib, &writer, &context) == QELS_OK) {
    qels_writer_write(writer, value);
    if (program.pretty_print_input == 1) qels_writer_print(writer, value);
    qels_writer_free(&writer);
  }
  std::printf("\n");
}

}  // namespace

void qels2js_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value) {
  auto &program = *static_cast<qels2js_program *>(context->userdata);
  if (program.verbose == 1) show_ubjson(program, value);

  json_t *json = qels2js_main_encode_ubjson_to_json(value);
  // A value that yields no JSON value (a top-level no-op, say) serialises to no text at all.
  char *text = json != nullptr ? json_dumps(json, JSON_ENCODE_ANY) : nullptr;
  const auto text_length = static_cast<uint32_t>(text != nullptr ? std::strlen(text) : 0);
  if (program.verbose == 1) std::printf("After: [%u]\n", text_length);
  if (text != nullptr) std::fputs(text, stdout);
  if (program.verbose == 1 && program.length_before != 0) {
    program.length_after = text_length;
    std::printf("\nCompression/expansion: [%" PRIu64 " percent]\n",
                qels_tools::expansion_percent(program.length_after, program.length_before));
  }
  std::free(text);
  json_decref(json);
  qels_prmtv_free(&value);
}

void qels2js_main_parser_context_error(qels_parser_context *, qels_parser_error *error) {
  qels_tools::report_parser_error(error);
}

void qels2js_main_parser_context_free(qels_parser_context *) {}

void qels2js_main_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                             uint32_t length) {
  auto &program = *static_cast<qels2js_program *>(context->userdata);
  program.length_before = length;
  std::printf("Before: [%u]\n", length);
  std::fwrite(bytes, 1, length, stdout);
  std::printf("\n");
}

void qels2js_main_writer_context_would_print(qels_writer_context *, const char *text,
                                             uint32_t length) {
  std::printf("Pretty-printed [%u]\n", length);
  std::fwrite(text, 1, length, stdout);
  std::printf("\n");
}

void qels2js_main_writer_context_free(qels_writer_context *) {}

int main(int argc, char **argv) {
  arg_lit *verbose = arg_lit0(
      "v", "verbose",
      "verbosily print input, both input's and output's lengths and compression/expansion rate");
  arg_lit *pretty_print_input =
      arg_lit0(nullptr, "pretty-print-input", "if verbose, then also pretty-print the input");
  void *table[] = {verbose, pretty_print_input, qels_tools::make_help_flag(),
                   qels_tools::make_option_end()};
  qels2js_program program = {nullptr, 0, 0, 0, 0};
  return qels_tools::run_frame(argc, argv, "qels2js", table, kHelp, [&] {
    program.verbose = verbose->count != 0 ? 1 : 0;
    program.pretty_print_input = pretty_print_input->count != 0 ? 1 : 0;
    run(program);
  });
}
