#ifndef QELSC_TOOLS_COMMON_UBJSON_INPUT_HPP
#define QELSC_TOOLS_COMMON_UBJSON_INPUT_HPP

// What qelq and qels2js share on the reading side: the parser limits for untrusted input, the
// loop that feeds the input (input.hpp: the files, or standard input) to the parser, and the
// report of a parser error.

#include <qelsc/qelsc.h>

#include <cstddef>
#include <string>
#include <vector>

namespace qels_tools {

// The input is read in chunks of at most this many bytes.
inline constexpr std::size_t kInputChunkSize = 4096;

// The settings both readers create their parser with: the limits of the command line
// (command_line.hpp's input_limits, whose defaults bound nesting, the items of one container
// and of one value), no other limit, no debug log. The record has static storage, so it
// outlives every parser that keeps a reference to it.
const qels_parser_settings *untrusted_input_settings();

// What a reading program's callbacks and its input loop share; one lives in each program
// record.
struct UbjsonReading {
  // The program's own name, for its reports.
  const char *program;
  // The messages of the parser errors raised by the current call on the parser. They are
  // reported once the call has returned, when the parser's offset names the refused byte.
  std::vector<std::string> errors;
  // Set by a callback of the program that could not handle a value and has said why (or whose
  // output failed, which the frame reports): the input ends there, so no more of it is read and
  // no parser error after it is reported, and the exit code is 2.
  bool failed;
};

// Keeps the message of `error` for the report; the programs' error callbacks call it.
void note_parser_error(UbjsonReading &reading, const qels_parser_error *error);

// Creates a parser on `lib` with the untrusted-input settings and `context` (whose userdata
// leads the callbacks to `reading`), feeds it the input (the files in order, or standard input)
// in chunks of at most
// kInputChunkSize bytes, tells it where the input ends, and frees it. Bytes are handed over as
// soon as a read returns them; before a read that would wait, standard output is flushed, so
// each value comes out as soon as its last byte has arrived. Reading stops at the end of the
// input, at the first parser error, when reading fails, and when `reading.failed` is set.
// A parser error is reported as "Parser error: <message>" and "    offset: <n>", n counted from
// the first byte of the input (of the first file); a failed read as input.hpp's
// report_read_failure does.
// Returns kExitSuccess when the input ended between two values and nothing failed, else
// kExitFailure.
int parse_standard_input(qels_library *lib, qels_parser_context &context, UbjsonReading &reading);

}  // namespace qels_tools

#endif
