// qels2js: converts every UBJSON value read from standard input into JSON text.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/command_line.hpp"
#include "../common/program.hpp"
#include "../common/ubjson_input.hpp"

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
json_t *qels2js_main_encode_ubjson_to_json(const qels_prmtv *value);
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

// Turns a value tree into a jansson tree. Containers are walked with an explicit stack of open
// containers rather than by recursion, so the depth of the input never meets the depth of the
// C stack. Values that yield no JSON value (no-op, text that jansson refuses, non-finite
// floats) are left out of their container.
class UbjsonToJson {
 public:
  json_t *encode(const qels_prmtv *root) {
    enter(root);
    while (!open_.empty()) {
      OpenContainer &top = open_.back();
      const qels_prmtv *child = nullptr;
      if (top.items != nullptr) {
        if (qels_array_iterator_next(top.items) == QELS_OK) {
          qels_prmtv *item = nullptr;
          if (qels_array_iterator_get(top.items, &item) == QELS_OK) child = item;
        } else {
          qels_array_iterator_free(&top.items);
          close_innermost();
          continue;
        }
      } else {
        if (qels_object_iterator_next(top.members) == QELS_OK) {
          uint32_t key_length = 0;
          qels_prmtv *member = nullptr;
          if (qels_object_iterator_get_key_length(top.members, &key_length) == QELS_OK) {
            top.key.resize(key_length);
            if (qels_object_iterator_copy_key(top.members, top.key.data()) == QELS_OK &&
                qels_object_iterator_get_value(top.members, &member) == QELS_OK) {
              child = member;
            }
          }
        } else {
          qels_object_iterator_free(&top.members);
          close_innermost();
          continue;
        }
      }
      // `top` is not used past this point: entering a container grows the stack.
      if (child != nullptr) enter(child);
    }
    json_t *result = result_;
    result_ = nullptr;
    return result;
  }

 private:
  struct OpenContainer {
    json_t *json;
    qels_array_iterator *items;     // set for arrays
    qels_object_iterator *members;  // set for objects
    std::string key;                // key of the member being converted
  };

  // Opens a container for its items, or places a scalar at once.
  void enter(const qels_prmtv *value) {
    qels_prmtv_type type;
    if (qels_prmtv_get_type(value, &type) != QELS_OK) return;
    if (type == QELS_TYPE_ARRAY) {
      qels_array_iterator *items = nullptr;
      if (qels_prmtv_array_iterate(value, &items) != QELS_OK) return;
      open_.push_back(OpenContainer{json_array(), items, nullptr, {}});
    } else if (type == QELS_TYPE_OBJECT) {
      qels_object_iterator *members = nullptr;
      if (qels_prmtv_object_iterate(value, &members) != QELS_OK) return;
      open_.push_back(OpenContainer{json_object(), nullptr, members, {}});
    } else {
      place(encode_scalar(value, type));
    }
  }

  void close_innermost() {
    json_t *done = open_.back().json;
    open_.pop_back();
    place(done);
  }

  // Hands a new JSON value (or none) to the innermost open container, or makes it the result.
  void place(json_t *json) {
    if (json == nullptr) return;
    if (open_.empty()) {
      result_ = json;
      return;
    }
    OpenContainer &parent = open_.back();
    // Both calls take the reference over, also when they refuse (the value is then released):
    // a key that is not valid UTF-8 drops its member. The key goes in with its length, so a key
    // holding a zero byte stays whole.
    if (parent.items != nullptr) {
      json_array_append_new(parent.json, json);
    } else {
      json_object_setn_new(parent.json, parent.key.data(), parent.key.size(), json);
    }
  }

  json_t *encode_text(uint32_t length, qels_result (*copy)(const qels_prmtv *, char *),
                      const qels_prmtv *value) {
    scratch_.resize(length);
    if (copy(value, scratch_.data()) != QELS_OK) return nullptr;
    return json_stringn(scratch_.data(), length);
  }

  json_t *encode_scalar(const qels_prmtv *value, qels_prmtv_type type) {
    switch (type) {
      case QELS_TYPE_NULL:
        return json_null();
      case QELS_TYPE_TRUE:
        return json_true();
      case QELS_TYPE_FALSE:
        return json_false();
      case QELS_TYPE_INT8:
      case QELS_TYPE_UINT8:
      case QELS_TYPE_INT16:
      case QELS_TYPE_INT32:
      case QELS_TYPE_INT64: {
        int64_t number = 0;
        if (qels_prmtv_int_get(value, &number) != QELS_OK) return nullptr;
        return json_integer(number);
      }
      case QELS_TYPE_FLOAT32: {
        float number = 0;
        if (qels_prmtv_float32_get(value, &number) != QELS_OK) return nullptr;
        return json_real(static_cast<double>(number));
      }
      case QELS_TYPE_FLOAT64: {
        double number = 0;
        if (qels_prmtv_float64_get(value, &number) != QELS_OK) return nullptr;
        return json_real(number);
      }
      case QELS_TYPE_STR: {
        uint32_t length = 0;
        if (qels_prmtv_str_get_length(value, &length) != QELS_OK) return nullptr;
        return encode_text(length, qels_prmtv_str_copy_text, value);
      }
      case QELS_TYPE_HPN: {
        // A high-precision number becomes a string: a JSON number would lose its precision.
        uint32_t length = 0;
        if (qels_prmtv_hpn_get_length(value, &length) != QELS_OK) return nullptr;
        return encode_text(length, qels_prmtv_hpn_copy_text, value);
      }
      case QELS_TYPE_CHAR: {
        char character = 0;
        if (qels_prmtv_char_get(value, &character) != QELS_OK) return nullptr;
        return json_stringn(&character, 1);
      }
      default:  // no-op
        return nullptr;
    }
  }

  std::vector<OpenContainer> open_;
  json_t *result_ = nullptr;
  std::string scratch_;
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

json_t *qels2js_main_encode_ubjson_to_json(const qels_prmtv *value) {
  UbjsonToJson encoder;
  return encoder.encode(value);
}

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
