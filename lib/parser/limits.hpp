#ifndef QELSC_PARSER_LIMITS_HPP
#define QELSC_PARSER_LIMITS_HPP

// Every limit of the parser's settings, stated once: the container length, the string length,
// the item budget of a top-level value, the nesting level, the bytes between two callbacks,
// and whether an int64 may stand for a length. The byte-wise path asks these functions as it
// goes; the one-pass reader, which must refuse nothing itself, asks the same ones before it
// takes an item, and keeps only copies it got from them (the plain numbers below), so the two
// cannot disagree.
//
// A limit of 0 stands for none throughout, and so do missing settings.

#include <cstdint>

#include "parser/blocks.hpp"
#include "qelsc/parser.h"

namespace qels::internal {

// ---- the container-length limit -------------------------------------------------------------

// Whether a container already holding `count` items may take no more.
inline bool container_full(const qels_parser *parser, std::uint32_t count) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->limit_container_length != 0 &&
         settings->limit_container_length <= count;
}

// Whether a count announces more items than the limit allows.
inline bool count_past_limit(const qels_parser *parser, std::uint32_t count) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->limit_container_length != 0 &&
         settings->limit_container_length < count;
}

// ---- the string limit -----------------------------------------------------------------------

// The longest string, number text or key the limit allows (every length, without one).
inline std::uint32_t longest_text(const qels_parser *parser) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->limit_string_length != 0 ? settings->limit_string_length
                                                                   : UINT32_MAX;
}

// Whether a text of `length` bytes is longer than `longest` (from longest_text) allows.
[[gnu::always_inline]] inline constexpr bool text_past_limit(std::uint32_t longest,
                                                             std::uint32_t length) noexcept {
  return length > longest;
}

inline bool string_past_limit(const qels_parser *parser, std::uint32_t length) noexcept {
  return text_past_limit(longest_text(parser), length);
}

// ---- lengths --------------------------------------------------------------------------------

// Whether `L` (int64) may stand where a length, count or key length does.
inline bool int64_lengths(const qels_parser *parser) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->accept_int64_lengths != QELS_FALSE;
}

// Whether the number a length marker announced can be a length: not negative, and within the
// 32 bits every length of the parser has.
inline constexpr bool is_usable_length(std::int64_t number) noexcept {
  return number >= 0 && number <= std::int64_t{UINT32_MAX};
}

// ---- the item budget of one top-level value -------------------------------------------------

// The items and members that one top-level value may announce in all.
inline std::uint32_t item_budget(const qels_parser *parser) noexcept {
  return parser->settings != nullptr ? parser->settings->limit_total_items : 0;
}

// Whether `more` items announced after `items` pass `budget` (from item_budget).
[[gnu::always_inline]] inline constexpr bool past_item_budget(std::uint32_t budget,
                                                              std::uint64_t items,
                                                              std::uint64_t more) noexcept {
  return budget != 0 && items + more > budget;
}

// Whether `more` items announced now would pass the budget of the top-level value.
inline bool items_past_budget(qels_parser *parser, std::uint64_t more) noexcept {
  return past_item_budget(item_budget(parser), record_of(parser)->total_items, more);
}

inline void count_items(qels_parser *parser, std::uint64_t more) noexcept {
  record_of(parser)->total_items += more;
}

// Counts `more` announced items, or fails the parse when they pass the budget.
bool take_items(qels_parser *parser, std::uint64_t more) noexcept;

// The limits at a marker in a plain array or object that holds `count` items or members: the
// end marker always passes, an item or key marker is refused (with its message) by the
// container-length limit or the item budget, and counted (`counted` false: the item is
// delivered, and counts against no budget); `#` and `$` announce the form of the container
// and are neither. Returns whether the marker passes.
bool admits_marker(qels_parser *parser, std::uint32_t count, std::uint8_t marker,
                   std::uint8_t end_marker, bool counted) noexcept;

// ---- the nesting limit ----------------------------------------------------------------------

// Whether the parser counts the levels of open containers at all: only under a nesting limit.
inline bool levels_counted(const qels_parser_settings *settings) noexcept {
  return settings != nullptr && settings->limit_recursion_level != 0;
}

// Whether `level` open containers pass the nesting limit.
inline bool level_past_limit(const qels_parser *parser, std::uint32_t level) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return levels_counted(settings) && settings->limit_recursion_level < level;
}

// ---- the byte limit between two callbacks -------------------------------------------------

// Whether the parser counts the bytes it takes between two callbacks: only under a limit.
inline bool bytes_counted(const qels_parser_settings *settings) noexcept {
  return settings != nullptr && settings->limit_bytes_since_last_callback != 0;
}

// Under the byte limit, the bytes from here on up to the one the limit falls on (that one
// included, so at least 1): as many as the fast paths may take in one go.
inline std::uint32_t bytes_up_to_limit(const qels_parser *parser) noexcept {
  const std::uint32_t limit = parser->settings->limit_bytes_since_last_callback;
  return parser->bytes_since_last_callback < limit ? limit - parser->bytes_since_last_callback : 1;
}

}  // namespace qels::internal

#endif
