// qelq: prints every UBJSON value read from the input (the files, or standard input) as the
// writer's indented listing.

#include <qelsc/qelsc.h>

#include "../common/command_line.hpp"
#include "../common/help_examples.hpp"
#include "../common/output.hpp"
#include "../common/program.hpp"
#include "../common/release.hpp"
#include "../common/ubjson_input.hpp"

// The userdata of the parser context and of every writer context.
struct qelq_program {
  // Null until run builds it. The parser callbacks make their writers from it, so run frees it
  // only after parsing has returned.
  qels_library *lib;
  // Its failed flag is how the callbacks stop further printing: they return nothing, so they can
  // only leave a mark here.
  qels_tools::UbjsonReading reading;
};

namespace {
constexpr char kProgram[] = "qelq";
}

extern "C" {
void qelq_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value);
void qelq_main_parser_context_error(qels_parser_context *context, qels_parser_error *error);
void qelq_main_parser_context_free(qels_parser_context *context);
void qelq_main_writer_context_would_print(qels_writer_context *context, const char *text,
                                          uint32_t length);
void qelq_main_writer_context_free(qels_writer_context *context);
}

namespace {

// The help examples, in the order this program shows them.
namespace ex = qels_tools::help_examples;
constexpr const char *kExamples[] = {
    ex::kNull,       ex::kTrue,        ex::kFalse,         ex::kUint8,        ex::kInt8,
    ex::kInt16,      ex::kInt32,       ex::kInt64,         ex::kFloat32,      ex::kFloat64,
    ex::kChar,       ex::kString,      ex::kHighPrecision, ex::kEmptyArray,   ex::kCountedArray,
    ex::kTypedArray, ex::kObjectOfTwo, ex::kObjectOfOne,   ex::kNestedArrays,
};

constexpr qels_tools::HelpText kHelp = {
    "This program pretty-prints UBJSON objects to stdout.",
    kExamples,
};

int run(qelq_program &program) {
  program.lib = qels_tools::build_arena_library();
  if (program.lib == nullptr) return qels_tools::kExitFailure;
  qels_parser_context context = {
      &program,
      qelq_main_parser_context_parsed,
      qelq_main_parser_context_error,
      qelq_main_parser_context_free,
  };
  const int exit_code = qels_tools::parse_standard_input(program.lib, context, program.reading);
  qels_tools::release(program.lib);
  return exit_code;
}

}  // namespace

void qelq_main_parser_context_parsed(qels_parser_context *context, qels_prmtv *value) {
  auto *program = static_cast<qelq_program *>(context->userdata);
  // After a failure the values that are still in the chunk are only released.
  if (!program->reading.failed) {
    qels_writer_context writer_context = {
        program,
        nullptr,
        qelq_main_writer_context_would_print,
        qelq_main_writer_context_free,
    };
    qels_writer *writer = nullptr;
    qels_result printed = qels_writer_new(program->lib, &writer, &writer_context);
    if (printed == QELS_OK) {
      // The listing goes out piece by piece as the writer makes it: indentation makes it many
      // times the size of the input, and it is never held whole.
      printed = qels_writer_print_pieces(writer, value);
      qels_tools::release(writer);
    }
    if (printed == QELS_OK) {
      qels_tools::write_output("\n", 1);
    } else {
      // The writer takes every value the parser makes; this is the line for the unexpected.
      qels_tools::report("%s: the value cannot be listed\n", kProgram);
      program->reading.failed = true;
    }
    if (qels_tools::output_failed()) program->reading.failed = true;
  }
  // The value is all that the context holds besides the parser, which keeps its own records
  // apart: the reset drops the value's blocks without a walk over it (a context that were no
  // arena would refuse it: then the value goes on its own).
  if (qels_library_reset(program->lib) != QELS_OK) qels_tools::release(value);
}

void qelq_main_parser_context_error(qels_parser_context *context, qels_parser_error *error) {
  qels_tools::note_parser_error(static_cast<qelq_program *>(context->userdata)->reading, error);
}

// Nothing to release: the context is a local of run and its userdata a local of main.
void qelq_main_parser_context_free(qels_parser_context *) {}

void qelq_main_writer_context_would_print(qels_writer_context *, const char *text,
                                          uint32_t length) {
  // A failed write is kept and reported when the work ends; later pieces are not attempted.
  qels_tools::write_output(text, length);
}

// The writer context is a local of the parsed callback, so there is nothing to release here
// either.
void qelq_main_writer_context_free(qels_writer_context *) {}

int main(int argc, char **argv) {
  void *table[] = {qels_tools::make_help_flag(), qels_tools::make_option_end()};
  qelq_program program = {nullptr, {kProgram, {}, false}};
  // The lambda holds program by reference, which stays valid because main waits for run_frame to
  // return.
  return qels_tools::run_frame(argc, argv, kProgram, table, kHelp, [&] { return run(program); });
}
