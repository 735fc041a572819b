#ifndef QELSC_TOOLS_QELS2JS_JSON_TEXT_HPP
#define QELSC_TOOLS_QELS2JS_JSON_TEXT_HPP

// The JSON text of a value tree, written straight from the values: the text that jansson's
// json_dumps(encode_ubjson_to_json(value).json, JSON_ENCODE_ANY) gives, byte for byte, but for
// reals, which take the fewest digits that read back as the same double (jansson writes 17),
// and without the jansson tree and the text in one piece that it needs. qels2js writes every value
// this way; memory then holds the value tree and little more.

#include <qelsc/qelsc.h>

#include <cstddef>
#include <cstdint>

#include "encode.hpp"

namespace qels2js {

// Receives the text in pieces, in order.
class TextSink {
 public:
  // False when the piece could not be taken: nothing more is handed over.
  virtual bool write(const char *text, std::size_t length) = 0;

 protected:
  ~TextSink() = default;
};

// Whether `value` has a JSON form, by what encode_ubjson_to_json checks and with the same
// report, building nothing. The result's json is always null. With `replace_invalid`, text
// that is not valid UTF-8 passes, as write_json_text replaces its bad bytes.
Encoded check_json_form(const qels_prmtv *value, bool replace_invalid = false);

// Writes the JSON text of `value` to `sink`, in pieces of up to 64 KiB: nothing for a no-op,
// and in containers no-op items and members are left out. Writes what it meets in order, so a
// value without a JSON form has handed part of its text over before the walk fails: check it
// first when no part may go out. False when the walk failed or the sink refused a piece.
// With `replaced` given, each byte of a string, key or char that is no part of valid UTF-8
// becomes U+FFFD instead of failing the walk, and *replaced grows by the count of such bytes.
bool write_json_text(const qels_prmtv *value, TextSink &sink, uint64_t *replaced = nullptr);

}  // namespace qels2js

#endif
