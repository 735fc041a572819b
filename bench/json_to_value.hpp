#ifndef QELSC_BENCH_JSON_TO_VALUE_HPP
#define QELSC_BENCH_JSON_TO_VALUE_HPP

// Turning a JSON document into a value tree of the library, the way js2qel does it: integers
// at their narrowest width, other numbers as float64, strings, arrays and objects in document
// order. The benchmark writes that tree once to get the UBJSON bytes that every parser reads.

#include <qelsc/qelsc.h>

#include <nlohmann/json.hpp>

namespace qels_bench {

// The new tree (the caller owns it), or null when a string or key is longer than 32-bit
// lengths allow or the library refuses a value.
qels_prmtv *json_to_value(qels_library *lib, const nlohmann::ordered_json &json);

}  // namespace qels_bench

#endif
