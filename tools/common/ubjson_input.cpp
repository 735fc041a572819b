#include "ubjson_input.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qels_tools {

namespace {

constexpr qels_parser_settings kUntrustedInputSettings = {
    /* limit_bytes_since_last_callback */ 0,
    /* limit_container_length */ 16777216,
    /* limit_string_length */ 0,
    /* limit_recursion_level */ 1024,
    /* debug */ QELS_FALSE,
};

}  // namespace

const qels_parser_settings *untrusted_input_settings() { return &kUntrustedInputSettings; }

void feed_standard_input(qels_parser *parser) {
  std::array<uint8_t, kInputChunkSize> buffer;
  for (;;) {
    // read(2) rather than fread: it returns what a pipe holds now instead of waiting for a full
    // chunk, so a value is printed as soon as it is complete.
    const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (qels_parser_parse(parser, buffer.data(), static_cast<uint32_t>(got)) != QELS_OK) return;
    if (got == 0) return;
  }
}

void report_parser_error(const qels_parser_error *error) {
  uint32_t length = 0;
  if (qels_parser_error_get_message_length(error, &length) != QELS_OK) return;
  std::string text(length, '\0');
  if (qels_parser_error_get_message_text(error, text.data()) != QELS_OK) return;
  // The values before the error are still in stdout's buffer; let them come out first when
  // both streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "Parser error: %s\n", text.c_str());
}

}  // namespace qels_tools
