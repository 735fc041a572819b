#ifndef QELSC_TOOLS_QELS2JS_ENCODE_HPP
#define QELSC_TOOLS_QELS2JS_ENCODE_HPP

// The conversion at the heart of qels2js, in a library of its own so that other programs (the
// fuzz targets, say) can link it: a library value tree in, a jansson tree out.

#include <jansson.h>
#include <qelsc/qelsc.h>

extern "C" {

// Converts `value` and everything it holds into a new jansson value with one reference, which
// the caller releases with json_decref. Null, true and false become their JSON constants,
// integers of every width JSON integers, floats JSON reals, strings, chars and high-precision
// numbers JSON strings (a high-precision number keeps its exact text that way). Arrays and
// objects keep their iteration order; object keys keep their full length, zero bytes included.
// Returns null for a value that yields no JSON value (a no-op, text that is not valid UTF-8, a
// float that is not finite, or a null `value`); inside a container such an item or member is
// left out. Containers are walked without recursion, so the depth of `value` is bounded only by
// memory.
json_t *qels2js_main_encode_ubjson_to_json(const qels_prmtv *value);
}

#endif
