#ifndef QELSC_TESTS_PARSE_AND_WRITE_HPP
#define QELSC_TESTS_PARSE_AND_WRITE_HPP

// Parsing a UBJSON stream with a given library context, and writing or printing values with
// it: what the round trips of the writer, the plug-in's corpus test and its benchmark compare.
// Nothing here uses the test framework, so that the benchmark can build it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"

namespace qels_test {

// A library context over the process's allocator, with the given dictionary builder or the
// default one.
qels_library *new_plain_library(qels_glue_dict_builder_new_f dict_builder);

struct Parsed {
  std::vector<qels_prmtv *> values;  // owned: release with release()
  std::string errors;                // every message, each followed by a line break

  void release();
};

// Feeds the bytes in chunks of `chunk` bytes, without limits, up to the first call that fails,
// and collects every top-level value.
Parsed parse(qels_library *lib, const std::vector<std::uint8_t> &bytes, std::size_t chunk = 4096);

struct Output {
  std::string text;  // written bytes or printed listing
  bool ok = false;
};

// The value's UBJSON encoding (print = false) or its listing (print = true).
Output render(qels_library *lib, const qels_prmtv *value, bool print);

}  // namespace qels_test

#endif
