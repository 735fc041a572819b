#ifndef QELSC_PARSER_MESSAGES_HPP
#define QELSC_PARSER_MESSAGES_HPP

// Every error text the parser emits, each stated once. Callers see these texts through the
// error callback and match them, so a text changes only here and only on purpose. The debug
// log's lines are not errors and stay with the code that writes them.

namespace qels::internal::messages {

// A byte arrived while the current processor takes no bytes (after an earlier error).
inline constexpr char corruption[] = "Unexpected data cause parser corruption";
// The input ended inside a value that the caller said was the last.
inline constexpr char end_inside_value[] = "Unexpected end of input inside a value";
// A byte is not a marker of the list that the parser consults at that point; formatted with
// the byte's position in the current call's data and its value, both in decimal.
inline constexpr char unknown_marker_format[] = "At %d [%d] unknown marker";

// A length, count or key length below 0, by the integer type that announced it.
inline constexpr char negative_int8_length[] = "Got int8 negative length";
inline constexpr char negative_int16_length[] = "Got int16 negative length";
inline constexpr char negative_int32_length[] = "Got int32 negative length";
inline constexpr char negative_int64_length[] = "Got int64 negative length";
// An int64 length, count or key length beyond what any length of the parser holds (32 bits).
inline constexpr char int64_length_too_large[] = "Got int64 length too large";

// The text of a high-precision number is not a valid number.
inline constexpr char hpn_syntax[] = "Syntax error for high-precision number.";

// The parser's limits, each refusing what would pass it.
inline constexpr char byte_limit[] = "Reached limit of bytes since last callback";
inline constexpr char recursion_limit[] = "Reached limit of recursion level";
inline constexpr char string_limit[] = "Reached limit of string length";
inline constexpr char container_limit[] = "Reached limit of container length";
inline constexpr char total_items_limit[] = "Reached limit of total items";

// An object's dictionary refused a member.
inline constexpr char cannot_store_member[] = "Cannot store member";

}  // namespace qels::internal::messages

#endif
