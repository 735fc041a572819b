#ifndef QELSC_TOOLS_COMMON_UBJSON_INPUT_HPP
#define QELSC_TOOLS_COMMON_UBJSON_INPUT_HPP

// What qelq and qels2js share on the reading side: the parser limits for untrusted input, the
// loop that feeds standard input to the parser, and the report of a parser error.

#include <qelsc/qelsc.h>

#include <cstddef>

namespace qels_tools {

// Standard input is read in chunks of at most this many bytes.
inline constexpr std::size_t kInputChunkSize = 4096;

// The settings both readers create their parser with. Input comes from anywhere, so nesting is
// bounded (the conversions and the writer walk containers level by level) and so is the item
// count of one container (an eight-byte header such as [$Z#l 7F FF FF FF would otherwise make
// the parser collect two billion items). No other limit, no debug log. The record has static
// storage, so it outlives every parser that keeps a reference to it.
const qels_parser_settings *untrusted_input_settings();

// Feeds standard input to the parser in chunks of at most kInputChunkSize bytes until the end
// of the input, a read failure, or the first chunk the parser refuses. Bytes are handed over as
// soon as a read returns them, so each value is handled as soon as its last byte has arrived.
void feed_standard_input(qels_parser *parser);

// Writes "Parser error: <message>" and a line break to standard error, after what standard
// output holds so far.
void report_parser_error(const qels_parser_error *error);

}  // namespace qels_tools

#endif
