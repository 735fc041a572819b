// js2qel: converts every JSON text read from the input (the files, or standard input) into a
// UBJSON value.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/command_line.hpp"
#include "../common/input.hpp"
#include "../common/output.hpp"
#include "../common/program.hpp"
#include "../common/release.hpp"
#include "encode.hpp"
#include "json_reader.hpp"
#include "json_texts.hpp"
#include "reader_contexts.hpp"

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
void js2qel_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value);
void js2qel_main_parser_context_error(qels_parser_context *context, qels_parser_error *error);
void js2qel_main_parser_context_free(qels_parser_context *context);
}

namespace {

constexpr char kProgram[] = "js2qel";

// Each a printf format with one %s, for the program name as invoked.
constexpr const char *kExamples[] = {
    "    echo null | %s | od -An -tx1",
    "    echo '[1, 2, 3]' | %s | od -An -tx1",
    "    echo '{\"name\": \"qelsc\", \"sizes\": [1, 300, 70000]}' | %s | qelq",
    "    echo '18446744073709551616 1e400' | %s | qels2js",
    "    echo '{\"a\": [1, 2]} true' | %s -v --pretty-print-output",
    "    %s -o data.ubj data.json",
};

constexpr qels_tools::HelpText kHelp = {
    "This program converts JSON objects from stdin to UBJSON objects to stdout.\n"
    "Of the limits, --max-depth applies to the JSON text; JSON has no announced counts or\n"
    "lengths, and the others are taken for a command line shared with qelq and qels2js.",
    kExamples,
};

void report_json_error(const js2qel::JsonTexts &texts) {
  const js2qel::JsonErrorPlace &place = texts.error_place();
  qels_tools::report("JSON error: %s\n    line: %" PRIu64 "\n    column: %" PRIu64
                     "\n    pos: %" PRIu64 "\n",
                     texts.error().text, place.line, place.column, place.position);
}

// Says why the run fails; returns false for the caller to pass on.
bool fail(const char *reason) {
  qels_tools::report("%s: %s\n", kProgram, reason);
  return false;
}

// Writes the UBJSON of one value and on request its listing. False after a failure, which has
// been reported (a failed write is reported by the frame).
bool write_value(js2qel_program &program, qels_library *lib, qels_prmtv *value) {
  qels_writer_context context = {
      &program,
      js2qel_main_writer_context_would_write,
      js2qel_main_writer_context_would_print,
      js2qel_main_writer_context_free,
  };
  qels_writer *writer = nullptr;
  bool converted = qels_writer_new(lib, &writer, &context) == QELS_OK;
  // Only sizes beyond what UBJSON lengths of 32 bits can hold fail here: an encoding over 4 GiB.
  if (converted && qels_writer_write(writer, value) != QELS_OK) {
    qels_tools::report("UBJSON error: the value is too large to write\n");
    converted = false;
  }
  if (converted && program.pretty_print_output == 1 &&
      !qels_tools::show_listing(writer, value, ": ")) {
    converted = fail("the value cannot be listed");
  }
  qels_tools::release(writer);
  return converted && !qels_tools::output_failed();
}

// Turns a text that jansson read into a value, in verbose mode after showing the text, and
// releases the jansson tree as soon as the value is built. False after a failure, which has
// been reported (a failed write is reported by the frame).
bool convert(js2qel_program &program, qels_library *lib, json_t *json, qels_prmtv **out) {
  if (program.verbose == 1) {
    char *text = json_dumps(json, JSON_ENCODE_ANY);
    if (text == nullptr) {
      json_decref(json);
      return fail("out of memory");
    }
    program.length_before = static_cast<uint32_t>(std::strlen(text));
    const bool written =
        qels_tools::print_output("Before: [%u]\n%s\n", program.length_before, text);
    std::free(text);
    if (!written) {
      json_decref(json);
      return false;
    }
  }

  // Only sizes beyond what UBJSON lengths of 32 bits can hold fail here: a text over 4 GiB, a
  // container of more than 2^32 items.
  const qels_result encoded = js2qel_main_encode_json_to_ubjson(json, lib, out);
  json_decref(json);
  if (encoded != QELS_OK) {
    qels_tools::report("UBJSON error: the value is too large to write\n");
    return false;
  }
  return true;
}

// The value that `ubjson`, an encoding made by the writer, holds, read back on `lib`; null when
// it does not read back as one value.
qels_prmtv *value_of_encoding(qels_library *lib, const std::string &ubjson) {
  if (ubjson.size() > UINT32_MAX) return nullptr;
  qels_prmtv *value = nullptr;
  qels_parser_context context = {
      &value,
      js2qel_main_parser_context_parsed,
      js2qel_main_parser_context_error,
      js2qel_main_parser_context_free,
  };
  qels_parser *parser = nullptr;
  // The writer's own bytes, as deep as jansson reads: they need no limit.
  if (qels_parser_new(lib, nullptr, &context, &parser) != QELS_OK) return nullptr;
  const bool read = qels_parser_parse(parser, reinterpret_cast<const uint8_t *>(ubjson.data()),
                                      static_cast<uint32_t>(ubjson.size())) == QELS_OK &&
                    qels_parser_finish(parser) == QELS_OK;
  qels_tools::release(parser);
  if (!read && value != nullptr) qels_tools::release(value);
  return value;
}

// Turns a text that jansson's tree cannot hold, which the reader has encoded, into a value: in
// verbose mode after showing the text as written (jansson cannot show it), and read back from
// its encoding. False after a failure, which has been reported (a failed write is reported by
// the frame).
bool convert_encoding(js2qel_program &program, qels_library *lib,
                      const js2qel::JsonTexts::Text &text, qels_prmtv **out) {
  if (program.verbose == 1) {
    program.length_before = static_cast<uint32_t>(text.written.size());
    if (!qels_tools::print_output("Before: [%u]\n", program.length_before) ||
        !qels_tools::write_output(text.written.data(), text.written.size()) ||
        !qels_tools::write_output("\n", 1)) {
      return false;
    }
  }
  *out = value_of_encoding(lib, text.ubjson);
  return *out != nullptr || fail("the encoding does not read back");
}

int run(js2qel_program &program) {
  qels_library *lib = qels_tools::build_arena_library();
  if (lib == nullptr) return qels_tools::kExitFailure;
  js2qel::OwnedReaderContexts reader_contexts;
  if (!reader_contexts.build()) {
    qels_tools::release(lib);
    return qels_tools::kExitFailure;
  }
  js2qel::JsonTexts texts;
  // The value written last, released once the next text begins: nothing else of `lib` lives
  // from one text to the next, so the context is reset, which empties its blocks without a walk
  // over the value. The last one of the input goes with the blocks in qels_library_free.
  qels_prmtv *written = nullptr;
  int exit_code = qels_tools::kExitSuccess;
  for (;;) {
    js2qel::JsonTexts::Next next = texts.begin();
    if (next == js2qel::JsonTexts::Next::end) break;
    if (written != nullptr) {
      // A context that were no arena would refuse the reset: then the value goes on its own.
      if (qels_library_reset(lib) != QELS_OK) qels_tools::release(written);
      written = nullptr;
    }
    // The verbose report shows the text as jansson read it, and the listing needs the value,
    // so jansson reads every text first then (but those its tree cannot hold); else the texts
    // are encoded straight from the text where that can be done.
    const bool shown = program.verbose == 1 || program.pretty_print_output == 1;
    js2qel::JsonTexts::Text text = {{}, nullptr, {}};
    if (next == js2qel::JsonTexts::Next::text) {
      next = texts.read(reader_contexts.contexts(), shown, &text);
    }
    exit_code = qels_tools::kExitFailure;
    if (next == js2qel::JsonTexts::Next::json_error) {
      report_json_error(texts);
      break;
    }
    if (next == js2qel::JsonTexts::Next::read_failed) {
      // A failed write is reported by the frame.
      if (!qels_tools::output_failed()) qels_tools::report_read_failure(kProgram);
      break;
    }
    if (next == js2qel::JsonTexts::Next::too_large) {
      qels_tools::report("UBJSON error: the value is too large to write\n");
      break;
    }
    if (text.json != nullptr) {
      if (!convert(program, lib, text.json, &written) || !write_value(program, lib, written)) {
        break;
      }
    } else if (shown) {
      if (!convert_encoding(program, lib, text, &written) || !write_value(program, lib, written)) {
        break;
      }
    } else if (!qels_tools::write_output(text.ubjson.data(), text.ubjson.size())) {
      // Neither the verbose report nor the listing is asked for: the bytes are all.
      break;
    }
    exit_code = qels_tools::kExitSuccess;
  }
  qels_tools::release(lib);
  return exit_code;
}

}  // namespace

void js2qel_main_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                            uint32_t length) {
  auto &program = *static_cast<js2qel_program *>(context->userdata);
  if (program.verbose == 1 && !qels_tools::print_output("After: [%u]\n", length)) return;
  if (!qels_tools::write_output(bytes, length) || program.verbose != 1) return;
  program.length_after = length;
  if (program.length_before != 0) {
    qels_tools::print_output(
        "\nCompression/expansion: [%" PRIu64 " percent]\n",
        qels_tools::expansion_percent(program.length_after, program.length_before));
  }
}

void js2qel_main_writer_context_would_print(qels_writer_context *, const char *text,
                                            uint32_t length) {
  // A piece of the listing, which may hold any byte (a string's text is listed raw), so it is
  // written by length.
  qels_tools::write_output(text, length);
}

void js2qel_main_writer_context_free(qels_writer_context *) {}

void js2qel_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value) {
  auto &out = *static_cast<qels_prmtv **>(context->userdata);
  // The encoding of one value holds no second one; should one come, the one before it goes.
  qels_tools::release(out);
  out = value;
}

// The writer's own bytes raise no error; one would fail the parse, which is what counts.
void js2qel_main_parser_context_error(qels_parser_context *, qels_parser_error *) {}

void js2qel_main_parser_context_free(qels_parser_context *) {}

int main(int argc, char **argv) {
  arg_lit *verbose = arg_lit0(
      "v", "verbose",
      "verbosily print input, both input's and output's lengths and compression/expansion rate");
  arg_lit *pretty_print_output = arg_lit0(nullptr, "pretty-print-output",
                                          "also print each value's listing, with or without -v");
  void *table[] = {verbose, pretty_print_output, qels_tools::make_help_flag(),
                   qels_tools::make_option_end()};
  js2qel_program program = {0, 0, 0, 0};
  return qels_tools::run_frame(argc, argv, kProgram, table, kHelp, [&] {
    program.verbose = verbose->count != 0 ? 1 : 0;
    program.pretty_print_output = pretty_print_output->count != 0 ? 1 : 0;
    // The JSON text has no announced counts or lengths, and jansson holds each text whole
    // before it is converted: of the limits, only the nesting bounds what a text may cost.
    js2qel::set_most_nesting(qels_tools::input_limits().depth);
    return run(program);
  });
}
