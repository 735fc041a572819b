// js2qel: converts one JSON value read from standard input into UBJSON.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/command_line.hpp"
#include "../common/program.hpp"
#include "encode.hpp"

// The userdata of the writer context.
struct js2qel_program {
  int32_t verbose;
  int32_t pretty_print_output;
  // Character length of the input value's JSON text (verbose mode).
  uint32_t length_before;
  // Byte length of the UBJSON output (verbose mode).
  uint32_t length_after;
};

extern "C" {
void js2qel_main_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                            uint32_t length);
void js2qel_main_writer_context_would_print(qels_writer_context *context, const char *text,
                                            uint32_t length);
void js2qel_main_writer_context_free(qels_writer_context *context);
}

namespace {

constexpr qels_tools::HelpText kHelp = {
    "This program converts JSON objects from stdin to UBJSON objects to stdout.",
    {},
};

void run(js2qel_program &program) {
  json_error_t error;
  json_t *json = json_loadf(stdin, JSON_DECODE_ANY, &error);
  if (json == nullptr) {
    std::fprintf(stderr, "JSON error: %s\n    line: %u\n    column: %u\n    pos: %u\n", error.text,
                 static_cast<unsigned>(error.line), static_cast<unsigned>(error.column),
                 static_cast<unsigned>(error.position));
    return;
  }

  if (program.verbose == 1) {
    char *text = json_dumps(json, JSON_ENCODE_ANY);
    program.length_before = static_cast<uint32_t>(text != nullptr ? std::strlen(text) : 0);
    std::printf("Before: [%u]\n%s\n", program.length_before, text != nullptr ? text : "");
    std::free(text);
  }

  qels_library *lib = qels_tools::build_default_library();
  if (lib == nullptr) {
    json_decref(json);
    return;
  }
  qels_prmtv *value = nullptr;
  bool written = false;
  if (js2qel_main_encode_json_to_ubjson(json, lib, &value) == QELS_OK) {
    qels_writer_context context = {
        &program,
        js2qel_main_writer_context_would_write,
        js2qel_main_writer_context_would_print,
        js2qel_main_writer_context_free,
    };
    qels_writer *writer = nullptr;
    if (qels_writer_new(lib, &writer, &context) == QELS_OK) {
      written = qels_writer_write(writer, value) == QELS_OK;
      if (written && program.pretty_print_output == 1) qels_writer_print(writer, value);
      qels_writer_free(&writer);
    }
    qels_prmtv_free(&value);
  }
  // Only sizes beyond what UBJSON lengths of 32 bits can hold get here: a text over 4 GiB, or
  // an encoding of the whole value over 4 GiB.
  if (!written) std::fprintf(stderr, "UBJSON error: the value is too large to write\n");
  qels_library_free(&lib);
  json_decref(json);
}

}  // namespace

void js2qel_main_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                            uint32_t length) {
  auto &program = *static_cast<js2qel_program *>(context->userdata);
  if (program.verbose == 1) std::printf("After: [%u]\n", length);
  std::fwrite(bytes, 1, length, stdout);
  if (program.verbose == 1) {
    program.length_after = length;
    if (program.length_before != 0) {
      std::printf("\nCompression/expansion: [%" PRIu64 " percent]\n",
                  qels_tools::expansion_percent(program.length_after, program.length_before));
    }
  }
}

void js2qel_main_writer_context_would_print(qels_writer_context *, const char *text,
                                            uint32_t length) {
  // The listing may hold any byte (a string's text is listed raw), so it is written by length.
  std::printf("Pretty-printed [%u]: ", length);
  std::fwrite(text, 1, length, stdout);
  std::printf("\n");
}

void js2qel_main_writer_context_free(qels_writer_context *) {}

int main(int argc, char **argv) {
  arg_lit *verbose = arg_lit0(
      "v", "verbose",
      "verbosily print input, both input's and output's lengths and compression/expansion rate");
  arg_lit *pretty_print_output =
      arg_lit0(nullptr, "pretty-print-output", "if verbose, then also pretty-print the output");
  void *table[] = {verbose, pretty_print_output, qels_tools::make_help_flag(),
                   qels_tools::make_option_end()};
  js2qel_program program = {0, 0, 0, 0};
  return qels_tools::run_frame(argc, argv, "js2qel", table, kHelp, [&] {
    program.verbose = verbose->count != 0 ? 1 : 0;
    program.pretty_print_output = pretty_print_output->count != 0 ? 1 : 0;
    run(program);
  });
}
