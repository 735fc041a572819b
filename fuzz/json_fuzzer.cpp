// The two conversions of js2qel and qels2js around the library: JSON text is read by jansson,
// turned into a value, written as UBJSON, parsed back, turned into JSON again and serialised;
// what comes back must be what jansson read. js2qel's reader, which encodes the text without
// jansson, must encode it as the writer encodes the value.
//
// jansson's reading is the reference, so its rules decide what a document means: integers are
// 64-bit (a larger one is no document), keys hold no zero byte, a repeated key keeps its last
// value. A JSON object is a set of members: the library keeps them in its own order, so
// objects compare member by member under the reference's keys. Reals compare by bit pattern,
// which a float64 carries through unchanged. The library could also hand back high-precision
// numbers and chars, which qels2js turns into strings, but no JSON document makes either.

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "budget_library.hpp"
#include "js2qel/encode.hpp"
#include "js2qel/json_reader.hpp"
#include "qels2js/encode.hpp"
#include "qelsc/qelsc.h"
#include "round_trip.hpp"

namespace {

using qels_fuzz::check;

bool same_scalar(const json_t *reference, const json_t *back) {
  switch (json_typeof(reference)) {
    case JSON_INTEGER:
      return json_integer_value(reference) == json_integer_value(back);
    case JSON_REAL: {
      const double a = json_real_value(reference), b = json_real_value(back);
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case JSON_STRING:
      return json_string_length(reference) == json_string_length(back) &&
             std::memcmp(json_string_value(reference), json_string_value(back),
                         json_string_length(reference)) == 0;
    default:  // true, false, null
      return true;
  }
}

// Structural equality, walked with a stack of its own: jansson lets documents nest 2048 deep.
bool same_json(const json_t *reference, const json_t *back) {
  std::vector<std::pair<const json_t *, const json_t *>> work{{reference, back}};
  while (!work.empty()) {
    const auto [a, b] = work.back();
    work.pop_back();
    if (a == nullptr || b == nullptr || json_typeof(a) != json_typeof(b)) return false;
    if (json_is_array(a)) {
      if (json_array_size(a) != json_array_size(b)) return false;
      for (std::size_t i = 0; i < json_array_size(a); ++i)
        work.emplace_back(json_array_get(a, i), json_array_get(b, i));
    } else if (json_is_object(a)) {
      if (json_object_size(a) != json_object_size(b)) return false;
      for (void *member = json_object_iter(const_cast<json_t *>(a)); member != nullptr;
           member = json_object_iter_next(const_cast<json_t *>(a), member)) {
        const char *key = json_object_iter_key(member);
        const json_t *other = json_object_getn(b, key, json_object_iter_key_len(member));
        work.emplace_back(json_object_iter_value(member), other);
      }
    } else if (!same_scalar(a, b)) {
      return false;
    }
  }
  return true;
}

// The serialisation step of qels2js: the text must be there and read back as the same JSON.
void check_serialises(const json_t *json) {
  char *text = json_dumps(json, JSON_ENCODE_ANY);
  check(text != nullptr, "json_dumps refused the converted value");
  json_error_t error;
  json_t *again = json_loads(text, JSON_DECODE_ANY, &error);
  check(again != nullptr && same_json(json, again), "the serialised JSON reads differently");
  json_decref(again);
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  json_error_t error;
  json_t *reference =
      json_loadb(reinterpret_cast<const char *>(data), size, JSON_DECODE_ANY, &error);
  if (reference == nullptr) return 0;
  {
    // Inputs of odd length run with an arena context.
    const qels_fuzz::ArenaForInput context((size & 1) != 0);
    qels_prmtv *value = nullptr;
    check(js2qel_main_encode_json_to_ubjson(reference, qels_fuzz::budget_library(), &value) ==
              QELS_OK,
          "js2qel refused a document that jansson read");
    // js2qel's own reader, where it takes the text, encodes it as the writer encodes the value.
    js2qel::ReadText read{};
    if (js2qel::read_json_text(qels_fuzz::budget_library(), reinterpret_cast<const char *>(data),
                               size, &read)) {
      const std::vector<std::uint8_t> written = qels_fuzz::write_and_print(value).bytes;
      check(read.ubjson.size() == written.size() &&
                std::memcmp(read.ubjson.data(), written.data(), written.size()) == 0,
            "js2qel's reader encodes the text differently");
    }
    qels_fuzz::ParseRun again;
    const qels_prmtv *parsed = qels_fuzz::check_round_trip(value, again);
    check(parsed != nullptr, "a JSON document nests deeper than the writer goes");
    json_t *back = qels2js_main_encode_ubjson_to_json(parsed);
    check(same_json(reference, back), "the JSON that comes back differs from the document");
    check_serialises(back);
    json_decref(back);
    (void)qels_prmtv_free(&value);
  }
  json_decref(reference);
  check(qels_fuzz::outstanding_blocks() == 0, "blocks left over after the input");
  return 0;
}
