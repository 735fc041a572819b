#ifndef QELSC_FUZZ_ROUND_TRIP_HPP
#define QELSC_FUZZ_ROUND_TRIP_HPP

// The parse and write steps that the fuzz targets over the library share, each checking the
// library's promises as it goes: a recorded parse of a stream cut into chunks, the writing and
// listing of a value, and the round trip of a value through its bytes. Every broken promise
// stops the process through qels_fuzz::fail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"

namespace qels_fuzz {

// One step of a delivered item's path, copied out of the callback.
struct ItemStep {
  bool in_object;
  std::uint32_t index;
  std::string key;
  bool operator==(const ItemStep &) const = default;
};

// A value handed to the item callback (under the settings' item_depth).
struct DeliveredItem {
  std::vector<ItemStep> path;
  qels_prmtv *value;       // owned; released with the run
  std::size_t top_values;  // the values handed to `parsed` before it
};

// One parse of a stream: the values, delivered items and errors that the callbacks received.
struct ParseRun {
  qels_parser_context context{};     // first: the callbacks find the run through it
  std::vector<qels_prmtv *> values;  // owned; released with the run
  std::vector<DeliveredItem> items;
  // The messages, with the position of "At %d [%d] unknown marker" counted from the start of
  // the stream rather than of the call, so that runs cut differently compare.
  std::vector<std::string> errors;
  std::size_t call_offset = 0;
  bool failed = false;
  int frees = 0;

  ParseRun();
  ParseRun(const ParseRun &) = delete;
  ParseRun &operator=(const ParseRun &) = delete;
  ~ParseRun();
};

// Parses the stream with `lib`, in the chunks between the cuts (ascending positions,
// none beyond `length`), and frees the parser. Stops after the first call that fails, as the
// programs do; checks that a call fails exactly when it reports an error, that every message
// is well formed and that freeing the parser calls the context's free once.
void parse(qels_library *lib, const qels_parser_settings *settings, const std::uint8_t *stream,
           std::size_t length, const std::vector<std::size_t> &cuts, ParseRun &run);

// The two runs agree on whether the stream fails, on the errors and on the values.
void check_same_runs(const ParseRun &a, const ParseRun &b);

struct Output {
  std::vector<std::uint8_t> bytes;
  std::string listing;
};

// Writes and lists the value; both must succeed with one callback each, of the lengths that the
// value's runner announces.
Output write_and_print(const qels_prmtv *value);

// Writes the value, parses the bytes back (with budget_library()) and checks that the result
// equals the value and writes and lists exactly as the value does. Returns the value parsed
// back, which `again` owns; or null when the value is nested deeper than the writer goes, after
// checking that both writer entry points refuse it.
const qels_prmtv *check_round_trip(const qels_prmtv *value, ParseRun &again);

}  // namespace qels_fuzz

#endif
