#ifndef QELSC_TOOLS_JS2QEL_ENCODE_HPP
#define QELSC_TOOLS_JS2QEL_ENCODE_HPP

// The conversion at the heart of js2qel, in a library of its own so that other programs (the
// fuzz targets, say) can link it: a jansson tree in, a library value tree out.

#include <jansson.h>
#include <qelsc/qelsc.h>

extern "C" {

// Converts `json` and everything it holds into a new value made on `lib` and stores it in
// `*out`; the caller owns it and releases it with qels_prmtv_free. Objects become object values
// (keys taken with their full length from jansson, zero bytes included), arrays array values,
// strings string values, integers the narrowest integer value that holds them, reals float64
// values, and true, false and null the shared constants. Members are taken in jansson's
// iteration order; the object value then keeps them in its own order. Containers are walked
// without recursion. Returns QELS_ERROR, leaving `*out` unchanged and nothing allocated, when an
// argument is null, a string or key is longer than a 32-bit length can hold, or a container
// refuses an item or member (one past the 2^32 its count can hold): no value comes out with
// less than the JSON held.
qels_result js2qel_main_encode_json_to_ubjson(json_t *json, qels_library *lib, qels_prmtv **out);
}

#endif
