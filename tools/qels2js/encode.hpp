#ifndef QELSC_TOOLS_QELS2JS_ENCODE_HPP
#define QELSC_TOOLS_QELS2JS_ENCODE_HPP

// The conversion at the heart of qels2js, in a library of its own so that other programs (the
// fuzz targets, say) can link it: a library value tree in, a jansson tree out.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <string>

namespace qels2js {

// Why a value did not become JSON.
enum class EncodeFailure {
  none,
  // Something in the value has no JSON form: a string, key or char whose bytes are not valid
  // UTF-8 (a char above 127 is not UTF-8 on its own).
  no_json_form,
  // jansson could not allocate (or the value tree could not be walked, which only a refused
  // allocation can cause).
  out_of_memory,
};

struct Encoded {
  // The new JSON value with one reference, which the caller releases with json_decref; null
  // when the value yields no JSON value (a no-op) or on a failure.
  json_t *json;
  EncodeFailure failure;
  // With no_json_form: what has no JSON form and where it stands, innermost first, items and
  // members counted from 1 in iteration order, keys shown with their bytes outside printable
  // text as \xHH, e.g. "string not valid UTF-8 at item 2 of member \"list\"".
  std::string what;
};

// Converts `value` and everything it holds. Null, true and false become their JSON constants,
// integers of every width JSON integers, finite floats JSON reals and the others (infinities,
// NaN) null, as JSON.stringify writes them; strings, chars and high-precision numbers become
// JSON strings (a high-precision number keeps its exact text that way). Arrays and objects
// keep their iteration order; object keys keep their full length, zero bytes included. No-op
// items and members are left out: they hold no data. Anything else that cannot be converted
// fails the whole value, so that no container comes out shorter than it was. Containers are
// walked without recursion, so the depth of `value` is bounded only by memory.
Encoded encode_ubjson_to_json(const qels_prmtv *value);

}  // namespace qels2js

extern "C" {

// The conversion of encode_ubjson_to_json with the failures folded into a null result: the
// new JSON value, or null for a no-op, a failure, or a null `value`.
json_t *qels2js_main_encode_ubjson_to_json(const qels_prmtv *value);
}

#endif
