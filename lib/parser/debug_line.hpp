#ifndef QELSC_PARSER_DEBUG_LINE_HPP
#define QELSC_PARSER_DEBUG_LINE_HPP

// What the parser writes out besides values: its debug lines (only while the debug switch is
// on) and its error messages.

#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "qelsc/compact_sprintf.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"

namespace qels::internal {

// The debug switch as the caller stored it. A C caller may store any number in the enum;
// reading it as its integer avoids assuming it is 0 or 1.
inline std::uint32_t debug_switch(const qels_parser_settings *settings) noexcept {
  std::uint32_t raw = 0;
  static_assert(sizeof raw == sizeof settings->debug);
  std::memcpy(&raw, &settings->debug, sizeof raw);
  return raw;
}

// Whether the debug steps build their lines (the debug switch must be exactly QELS_TRUE).
inline bool debug_on(const qels_parser *parser) noexcept {
  return parser->settings != nullptr && debug_switch(parser->settings) == QELS_TRUE;
}

// One debug line, built by appending with the growing formatted print and written once.
class debug_line {
 public:
  explicit debug_line(qels_parser *parser) noexcept : parser_(parser) {}
  debug_line(const debug_line &) = delete;
  debug_line &operator=(const debug_line &) = delete;
  ~debug_line() {
    if (text_ != nullptr) free_block(parser_->lib, text_);
  }
  void append(const char *format, ...) noexcept QELS_PRINTF_FORMAT(2, 3);
  // Appends " with present: <debug string of value>".
  void append_present(const qels_prmtv *value) noexcept;
  void write() noexcept { qels_parser_debug(parser_, length_, text_); }

 private:
  qels_parser *parser_;
  char *text_ = nullptr;
  std::uint32_t length_ = 0;
};

// Emits `message` (a zero-terminated literal) and marks the parser as unable to go on.
void fail(qels_parser *parser, const char *message) noexcept;

// Emits a literal message; the parser stays usable.
void emit(qels_parser *parser, const char *message) noexcept;

}  // namespace qels::internal

#endif
