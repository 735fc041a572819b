// qels2js: converts every UBJSON value read from standard input into JSON text.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../common/command_line.hpp"
#include "../common/help_examples.hpp"
#include "../common/output.hpp"
#include "../common/program.hpp"
#include "../common/release.hpp"
#include "../common/ubjson_input.hpp"
#include "compact_dict.hpp"
#include "encode.hpp"
#include "json_text.hpp"

// The userdata of the parser context and of the writer contexts.
struct qels2js_program {
  qels_library *lib;
  int32_t verbose;
  int32_t pretty_print_input;
  // Byte length of the current value re-written as UBJSON (verbose mode).
  uint32_t length_before;
  // Character length of the current value's JSON text (verbose mode).
  uint32_t length_after;
  // Whether bytes that are not valid UTF-8 become U+FFFD (--replace-invalid), and how many did.
  bool replace_invalid;
  uint64_t replaced;
  qels_tools::UbjsonReading reading;
  // Item by item (the parser delivers the values at depth 1): the JSON text of the top-level
  // array being read, held back while it is short (see kHeldText), and the members of a
  // top-level object, which go back into it when it ends.
  bool in_array;
  bool item_written;
  std::string held_text;
  std::vector<std::pair<std::string, qels_prmtv *>> members;
};

extern "C" {
void qels2js_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value);
void qels2js_main_parser_context_error(qels_parser_context *context, qels_parser_error *error);
void qels2js_main_parser_context_free(qels_parser_context *context);
void qels2js_main_parser_context_item(qels_parser_context *context, const qels_item_path *path,
                                      qels_prmtv *item);
void qels2js_main_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                             uint32_t length);
void qels2js_main_writer_context_would_print(qels_writer_context *context, const char *text,
                                             uint32_t length);
void qels2js_main_writer_context_free(qels_writer_context *context);
}

namespace {

constexpr char kProgram[] = "qels2js";

// The help examples, in the order this program shows them.
namespace ex = qels_tools::help_examples;
constexpr const char *kExamples[] = {
    ex::kNull,       ex::kTrue,          ex::kFalse,       ex::kUint8,        ex::kInt8,
    ex::kInt16,      ex::kInt32,         ex::kInt64,       ex::kFloat32,      ex::kFloat64,
    ex::kChar,       ex::kHighPrecision, ex::kString,      ex::kEmptyArray,   ex::kCountedArray,
    ex::kTypedArray, ex::kObjectOfTwo,   ex::kObjectOfOne, ex::kNestedArrays,
};

constexpr qels_tools::HelpText kHelp = {
    "This program converts UBJSON objects from stdin to JSON objects to stdout.",
    kExamples,
};

// Objects keep their members in the compact dictionary: the value tree is held whole until its
// JSON text is written, and the list dictionary's members take three times the memory.
bool use_compact_dict(qels_library_builder *builder) {
  return qels_library_builder_set_glue_dict_builder(builder, qels2js_compact_dict_builder_new) ==
         QELS_OK;
}

// Releases the members of a top-level object that did not end.
void release_members(qels2js_program &program) {
  for (auto &member : program.members) qels_tools::release(member.second);
  program.members.clear();
}

int run(qels2js_program &program) {
  program.lib = qels_tools::build_arena_library(use_compact_dict);
  if (program.lib == nullptr) return qels_tools::kExitFailure;
  // The verbose report shows each value whole, as UBJSON and as JSON: it takes the values
  // whole. Otherwise the items of a top-level array go out as they arrive, so that memory holds
  // one item at a time, however long the array.
  qels_parser_context context = {
      &program,
      qels2js_main_parser_context_parsed,
      qels2js_main_parser_context_error,
      qels2js_main_parser_context_free,
      program.verbose == 1 ? nullptr : qels2js_main_parser_context_item,
  };
  const int exit_code = qels_tools::parse_standard_input(program.lib, context, program.reading);
  release_members(program);
  qels_tools::release(program.lib);
  if (program.replaced != 0) {
    qels_tools::report("%s: replaced %" PRIu64 " invalid bytes\n", kProgram, program.replaced);
  }
  return exit_code;
}

// Marks the run failed after saying why: no more input is read.
bool fail(qels2js_program &program, const std::string &reason) {
  qels_tools::report("%s: %s\n", kProgram, reason.c_str());
  program.reading.failed = true;
  return false;
}

// The verbose block before the JSON text: the value as the writer encodes it and, on request,
// its listing. False after a failure.
bool show_ubjson(qels2js_program &program, qels_prmtv *value) {
  qels_writer_context context = {
      &program,
      qels2js_main_writer_context_would_write,
      qels2js_main_writer_context_would_print,
      qels2js_main_writer_context_free,
  };
  qels_writer *writer = nullptr;
  if (qels_writer_new(program.lib, &writer, &context) != QELS_OK) return false;
  // The writer refuses an encoding only when it is longer than its 32-bit lengths can say; a
  // listing in pieces has no such limit, and the writer takes every value the parser makes.
  const char *refused = nullptr;
  if (qels_writer_write(writer, value) != QELS_OK) {
    refused = "the value is too large to write";
  } else if (program.pretty_print_input == 1 && !qels_tools::show_listing(writer, value, "\n")) {
    refused = "the value cannot be listed";
  }
  qels_tools::release(writer);
  if (refused != nullptr) return fail(program, refused);
  return qels_tools::write_output("\n", 1);
}

// Hands the JSON text to standard output as it is written.
class StandardOutput : public qels2js::TextSink {
 public:
  bool write(const char *text, std::size_t length) override {
    return qels_tools::write_output(text, length);
  }
};

// Gathers the JSON text, whose length the verbose report gives before the text.
class GatheredText : public qels2js::TextSink {
 public:
  bool write(const char *text, std::size_t length) override {
    text_.append(text, length);
    return true;
  }
  const std::string &text() const { return text_; }

 private:
  std::string text_;
};

// Where the JSON text counts its replaced bytes; none when bad text is refused instead.
uint64_t *replaced_count(qels2js_program &program) {
  return program.replace_invalid ? &program.replaced : nullptr;
}

// The verbose block after the UBJSON: the JSON text with its length and the ratio of the two.
bool show_json_verbose(qels2js_program &program, qels_prmtv *value) {
  GatheredText gathered;
  if (!qels2js::write_json_text(value, gathered, replaced_count(program))) {
    return fail(program, "out of memory");
  }
  const std::string &text = gathered.text();
  bool written = qels_tools::print_output("After: [%u]\n", static_cast<uint32_t>(text.size())) &&
                 qels_tools::write_output(text.data(), text.size());
  if (written && program.length_before != 0) {
    program.length_after = static_cast<uint32_t>(text.size());
    written = qels_tools::print_output(
        "\nCompression/expansion: [%" PRIu64 " percent]\n",
        qels_tools::expansion_percent(program.length_after, program.length_before));
  }
  return written;
}

// Writes the JSON text of one value (and in verbose mode its statistics). False after a failure.
// The text goes out while it is written, so the value is checked first: a value without a
// JSON form writes nothing at all.
bool show_json(qels2js_program &program, qels_prmtv *value) {
  qels2js::Encoded checked = qels2js::check_json_form(value, program.replace_invalid);
  if (checked.failure == qels2js::EncodeFailure::no_json_form) {
    return fail(program, "value has no JSON form: " + checked.what);
  }
  if (checked.failure != qels2js::EncodeFailure::none) return fail(program, "out of memory");
  if (program.verbose == 1) return show_json_verbose(program, value);
  // A value that yields no JSON value (a top-level no-op) has no text at all.
  qels_prmtv_type type;
  if (qels_prmtv_get_type(value, &type) != QELS_OK) return fail(program, "out of memory");
  if (type == QELS_TYPE_NOOP) return true;
  // One text per line, each ended by its line break, the last one too (JSON Lines): outputs
  // put one after another stay apart, and a reader of a live stream has each record whole as
  // soon as it is written. The reading flushes before it waits for more input.
  StandardOutput output;
  // With the form checked, only a failed write stops the text, which the frame reports.
  return qels2js::write_json_text(value, output, replaced_count(program)) &&
         qels_tools::write_output("\n", 1);
}

// ---- a top-level array item by item ----------------------------------------------------

// The text of an array is held back up to this many bytes and written in pieces of about this
// size: an array that fails (a later item without a JSON form, input cut short) has written
// nothing, as when it was converted whole, unless its text is longer.
constexpr std::size_t kHeldText = 1 << 20;

// Writes out what is held back once it is long enough (all of it with `all`).
bool write_held(qels2js_program &program, bool all) {
  if (!all && program.held_text.size() < kHeldText) return true;
  const bool written = qels_tools::write_output(program.held_text.data(), program.held_text.size());
  program.held_text.clear();
  return written;
}

// Gathers the text of an array's items behind what is held back already, and writes it out
// once it is long, within an item too.
class HeldText : public qels2js::TextSink {
 public:
  explicit HeldText(qels2js_program &program) : program_(program) {}
  bool write(const char *text, std::size_t length) override {
    program_.held_text.append(text, length);
    return write_held(program_, false);
  }

 private:
  qels2js_program &program_;
};

// Why an item has no JSON form, told as the report of the whole array tells it: the item's
// place in the array (`position`, from 1) after its own. Releases the item.
std::string where_in_array(qels2js_program &program, qels_prmtv *item, uint32_t position) {
  qels_prmtv *wrapper = nullptr;
  if (qels_prmtv_array(program.lib, &wrapper) != QELS_OK) {
    qels_tools::release(item);
    return {};
  }
  if (qels_prmtv_array_add_last(wrapper, item) != QELS_OK) qels_tools::release(item);
  std::string what = qels2js::check_json_form(wrapper, program.replace_invalid).what;
  qels_tools::release(wrapper);
  // The wrapper's place closes the report, "item 1", which becomes the item's own.
  if (what.empty() || what.back() != '1') return what;
  what.pop_back();
  return what + std::to_string(position);
}

// Adds the JSON text of one item of the top-level array, the opening bracket before the first.
// The item is released. False after a failure.
//
// The item's text goes straight behind the held-back text, unchecked: a walk that fails leaves
// part of it there, and the held-back text is then dropped, so that an array whose text had not
// been written out yet writes nothing, as when it was checked whole first. Only then is the item
// checked, for the report.
bool take_array_item(qels2js_program &program, qels_prmtv *item, uint32_t index) {
  if (!program.in_array) {
    program.in_array = true;
    program.item_written = false;
    program.held_text.assign(1, '[');
  }
  qels_prmtv_type type;
  if (qels_prmtv_get_type(item, &type) != QELS_OK) {
    qels_tools::release(item);
    return fail(program, "out of memory");
  }
  // No-op items are left out, as in an array converted whole.
  if (type == QELS_TYPE_NOOP) {
    qels_tools::release(item);
    return true;
  }
  if (program.item_written) program.held_text += ", ";
  program.item_written = true;
  HeldText held(program);
  if (qels2js::write_json_text(item, held, replaced_count(program))) {
    qels_tools::release(item);
    return true;
  }
  program.held_text.clear();
  if (qels_tools::output_failed()) {
    qels_tools::release(item);
    return false;  // the frame reports it
  }
  const qels2js::Encoded checked = qels2js::check_json_form(item, program.replace_invalid);
  if (checked.failure != qels2js::EncodeFailure::no_json_form) {
    qels_tools::release(item);
    return fail(program, "out of memory");
  }
  return fail(program, "value has no JSON form: " + where_in_array(program, item, index + 1));
}

// The top-level array whose items went out has ended (the parser hands it over empty).
bool end_array(qels2js_program &program) {
  program.in_array = false;
  program.held_text += ']';
  return write_held(program, true) && qels_tools::write_output("\n", 1);
}

// Puts the members of a top-level object, each handed over on its own, back into it in the
// order they came, as the parser would have stored them.
bool restore_members(qels2js_program &program, qels_prmtv *object) {
  bool restored = true;
  for (auto &member : program.members) {
    restored = restored && qels_prmtv_object_set(object, static_cast<uint32_t>(member.first.size()),
                                                 member.first.data(), member.second) == QELS_OK;
    if (!restored) qels_tools::release(member.second);
  }
  program.members.clear();
  return restored || fail(program, "out of memory");
}

}  // namespace

void qels2js_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value) {
  auto &program = *static_cast<qels2js_program *>(context->userdata);
  // After a failure the values that are still in the chunk are only released.
  if (!program.reading.failed) {
    bool shown = false;
    if (program.in_array) {
      shown = end_array(program);
    } else {
      shown = restore_members(program, value) &&
              (program.verbose != 1 || show_ubjson(program, value)) && show_json(program, value);
    }
    if (!shown) program.reading.failed = true;
  }
  qels_tools::release(value);
}

void qels2js_main_parser_context_item(qels_parser_context *context, const qels_item_path *path,
                                      qels_prmtv *item) {
  auto &program = *static_cast<qels2js_program *>(context->userdata);
  const qels_item_step &step = path->steps[0];
  if (program.reading.failed) {
    qels_tools::release(item);
  } else if (step.in_object == QELS_TRUE) {
    program.members.emplace_back(std::string(step.key, step.key_length), item);
  } else if (!take_array_item(program, item, step.index)) {
    program.reading.failed = true;
  }
}

void qels2js_main_parser_context_error(qels_parser_context *context, qels_parser_error *error) {
  qels_tools::note_parser_error(static_cast<qels2js_program *>(context->userdata)->reading, error);
}

void qels2js_main_parser_context_free(qels_parser_context *) {}

void qels2js_main_writer_context_would_write(qels_writer_context *context, const uint8_t *bytes,
                                             uint32_t length) {
  auto &program = *static_cast<qels2js_program *>(context->userdata);
  program.length_before = length;
  if (qels_tools::print_output("Before: [%u]\n", length) &&
      qels_tools::write_output(bytes, length)) {
    qels_tools::write_output("\n", 1);
  }
}

void qels2js_main_writer_context_would_print(qels_writer_context *, const char *text,
                                             uint32_t length) {
  // A failed write is kept and reported when the work ends; later pieces are not attempted.
  qels_tools::write_output(text, length);
}

void qels2js_main_writer_context_free(qels_writer_context *) {}

int main(int argc, char **argv) {
  arg_lit *verbose = arg_lit0(
      "v", "verbose",
      "verbosily print input, both input's and output's lengths and compression/expansion rate");
  arg_lit *pretty_print_input =
      arg_lit0(nullptr, "pretty-print-input", "if verbose, then also pretty-print the input");
  arg_lit *replace_invalid = arg_lit0(
      nullptr, "replace-invalid",
      "write bytes that are not valid UTF-8 as U+FFFD (in strings, keys, chars) and count them");
  void *table[] = {verbose, pretty_print_input, replace_invalid, qels_tools::make_help_flag(),
                   qels_tools::make_option_end()};
  qels2js_program program = {nullptr, 0,     0,  0, 0, false, 0, {kProgram, {}, false},
                             false,   false, {}, {}};
  return qels_tools::run_frame(argc, argv, kProgram, table, kHelp, [&] {
    program.verbose = verbose->count != 0 ? 1 : 0;
    program.pretty_print_input = pretty_print_input->count != 0 ? 1 : 0;
    program.replace_invalid = replace_invalid->count != 0;
    return run(program);
  });
}
