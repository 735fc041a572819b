// js2qel: converts one JSON value read from standard input into UBJSON.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../common/command_line.hpp"
#include "../common/program.hpp"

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
qels_result js2qel_main_encode_json_to_ubjson(json_t *json, qels_library *lib, qels_prmtv **out);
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

// Text lengths of the library are 32-bit; jansson's are not.
bool fits_length(size_t length) { return length <= UINT32_MAX; }

// Turns a jansson tree into a value tree. Containers are walked with an explicit stack of open
// containers rather than by recursion; jansson bounds the depth (2048 levels), the stack does
// not have to.
class JsonToUbjson {
 public:
  explicit JsonToUbjson(qels_library *lib) : lib_(lib) {}

  qels_result encode(json_t *json, qels_prmtv **out) {
    qels_prmtv *root = nullptr;
    if (make(json, &root) != QELS_OK) return QELS_ERROR;
    open(json, root);
    while (!open_.empty()) {
      OpenContainer &top = open_.back();
      json_t *child = nullptr;
      const char *key = nullptr;
      size_t key_length = 0;
      if (json_is_object(top.json)) {
        if (top.member != nullptr) {
          key = json_object_iter_key(top.member);
          child = json_object_iter_value(top.member);
          key_length = json_object_iter_key_len(top.member);
          top.member = json_object_iter_next(top.json, top.member);
        }
        if (key == nullptr) child = nullptr;
      } else if (top.index < json_array_size(top.json)) {
        child = json_array_get(top.json, top.index++);
      }
      if (child == nullptr) {
        open_.pop_back();
        continue;
      }

      qels_prmtv *made = nullptr;
      if ((key != nullptr && !fits_length(key_length)) || make(child, &made) != QELS_OK) {
        qels_prmtv_free(&root);
        open_.clear();
        return QELS_ERROR;
      }
      // The container takes the new value over at once; a container value is filled after it
      // has been placed, through the lent pointer kept on the stack.
      const qels_result placed =
          key != nullptr
              ? qels_prmtv_object_set(top.container, static_cast<uint32_t>(key_length), key, made)
              : qels_prmtv_array_add_last(top.container, made);
      if (placed != QELS_OK) {
        qels_prmtv_free(&made);
        continue;
      }
      open(child, made);  // `top` is not used past this point: the stack may grow
    }
    *out = root;
    return QELS_OK;
  }

 private:
  struct OpenContainer {
    json_t *json;
    qels_prmtv *container;  // lent: owned by its parent, or the root
    void *member;           // objects: the next member
    size_t index;           // arrays: the next item
  };

  void open(json_t *json, qels_prmtv *container) {
    if (json_is_object(json)) {
      open_.push_back(OpenContainer{json, container, json_object_iter(json), 0});
    } else if (json_is_array(json)) {
      open_.push_back(OpenContainer{json, container, nullptr, 0});
    }
  }

  // A new scalar, or an empty container to be filled later.
  qels_result make(json_t *json, qels_prmtv **out) {
    switch (json_typeof(json)) {
      case JSON_OBJECT:
        return qels_prmtv_object(lib_, out);
      case JSON_ARRAY:
        return qels_prmtv_array(lib_, out);
      case JSON_STRING: {
        const size_t length = json_string_length(json);
        if (!fits_length(length)) return QELS_ERROR;
        return qels_prmtv_str(lib_, static_cast<uint32_t>(length), json_string_value(json), out);
      }
      case JSON_INTEGER:
        return qels_prmtv_int(lib_, json_integer_value(json), out);
      case JSON_REAL:
        return qels_prmtv_float64(lib_, json_real_value(json), out);
      case JSON_TRUE:
        *out = qels_prmtv_true();
        return QELS_OK;
      case JSON_FALSE:
        *out = qels_prmtv_false();
        return QELS_OK;
      case JSON_NULL:
        *out = qels_prmtv_null();
        return QELS_OK;
    }
    return QELS_ERROR;
  }

  qels_library *lib_;
  std::vector<OpenContainer> open_;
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

qels_result js2qel_main_encode_json_to_ubjson(json_t *json, qels_library *lib, qels_prmtv **out) {
  if (json == nullptr || lib == nullptr || out == nullptr) return QELS_ERROR;
  JsonToUbjson encoder(lib);
  return encoder.encode(json, out);
}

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
