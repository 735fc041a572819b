#include "ubjson_input.hpp"
#include "release.hpp"

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "command_line.hpp"
#include "input.hpp"
#include "output.hpp"

namespace qels_tools {

namespace {

// The settings of every parser on the input: the limits are the command line's, and no other
// limit is set, no debug log.
qels_parser_settings untrusted_settings = {
    /* limit_bytes_since_last_callback */ 0,
    /* limit_container_length */ 0,
    /* limit_string_length */ 0,
    /* limit_recursion_level */ 0,
    /* debug */ QELS_FALSE,
    /* limit_total_items */ 0,
    // XGBoost's models, and other producers' files, give every length and count as an int64.
    /* accept_int64_lengths */ QELS_TRUE,
    // The values at depth 1 go to a program's item callback, where its context has one
    // (qels2js: the items of a top-level array as they arrive); without one, nothing changes.
    /* item_depth */ 1,
};

// Reports the errors the last call on the parser raised, each with the offset the parser
// gives now.
void report_parser_errors(UbjsonReading &reading, const qels_parser *parser) {
  uint64_t offset = 0;
  if (qels_parser_get_offset(parser, &offset) != QELS_OK) offset = 0;
  for (const std::string &message : reading.errors) {
    report("Parser error: %s\n    offset: %" PRIu64 "\n", message.c_str(), offset);
  }
  reading.errors.clear();
}

int read_into(qels_parser *parser, UbjsonReading &reading) {
  std::array<uint8_t, kInputChunkSize> buffer;
  for (;;) {
    const ssize_t got = read_input(buffer.data(), buffer.size());
    if (got < 0) {
      // A failed write is reported by the frame.
      if (!output_failed()) report_read_failure(reading.program);
      return kExitFailure;
    }
    const qels_result result =
        got == 0 ? qels_parser_finish(parser)
                 : qels_parser_parse(parser, buffer.data(), static_cast<uint32_t>(got));
    // A callback that failed has reported why, and its failure ends the input there: the parser
    // still runs over the rest of the chunk, but what it finds there is not reported, since
    // whether those bytes came in the same read is chance.
    if (result != QELS_OK && !reading.failed) report_parser_errors(reading, parser);
    if (result != QELS_OK || reading.failed) return kExitFailure;
    if (got == 0) return kExitSuccess;
  }
}

}  // namespace

const qels_parser_settings *untrusted_input_settings() {
  const InputLimits &limits = input_limits();
  untrusted_settings.limit_container_length = limits.length;
  untrusted_settings.limit_string_length = limits.string;
  untrusted_settings.limit_recursion_level = limits.depth;
  untrusted_settings.limit_total_items = limits.items;
  return &untrusted_settings;
}

void note_parser_error(UbjsonReading &reading, const qels_parser_error *error) {
  uint32_t length = 0;
  if (qels_parser_error_get_message_length(error, &length) != QELS_OK) return;
  std::string text(length, '\0');
  if (qels_parser_error_get_message_text(error, text.data()) != QELS_OK) return;
  reading.errors.push_back(std::move(text));
}

int parse_standard_input(qels_library *lib, qels_parser_context &context, UbjsonReading &reading) {
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, untrusted_input_settings(), &context, &parser) != QELS_OK) {
    return kExitFailure;
  }
  const int exit_code = read_into(parser, reading);
  qels_tools::release(parser);
  return exit_code;
}

}  // namespace qels_tools
