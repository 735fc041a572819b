// The parser against itself and its own writer. Every input is parsed twice: cut into chunks
// at places the input chooses, with the default containers, and whole, with objects kept by
// the lexmap dictionary plug-in; the two runs must report the same values (members in the same
// order: both dictionaries keep keys in ascending byte order) and the same errors. Every value
// is then written and listed, the written bytes are parsed again, and what comes back must
// equal the value and write the very same bytes. The one-call reader (qels_value_from_bytes)
// must agree with the whole run: the same single value, or a refusal for the same reason, and
// the value must come back equivalent through qels_value_to_bytes. A third run parses the
// stream cut as the first, in an arena context that its parsed callback resets after comparing
// each value with the first run's: the parser must read on through the resets and find the
// same values.
//
// Input layout:
//   byte 0  limit of bytes since the last value (0: none)
//   byte 1  limit of container length (0: kContainerCeiling, see below)
//   byte 2  limit of string length (0: none)
//   byte 3  limit of nesting (0: none)
//   byte 4  number of cuts in its low three bits, then that many cut positions of two bytes
//           each, big-endian, taken modulo the stream length plus one; bit 3 (0x08) accepts
//           int64 lengths; bit 4 (0x10) makes the run with the default containers use an arena
//           context; the top three bits n give the item budget of one value, 4^n (n = 0: none)
//   rest    the UBJSON stream

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "budget_library.hpp"
#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"
#include "round_trip.hpp"

namespace {

using qels_fuzz::check;
using qels_fuzz::ParseRun;

// Without a container limit a typed array of a type without payload ("[$Z#l" and a count)
// makes as many values as its count announces, up to 2^32, from six bytes: that is what an
// unlimited parser is asked to do, and would only measure the machine. The harness therefore
// always limits containers, at the worst to this many items.
constexpr std::uint32_t kContainerCeiling = 1024;
constexpr std::size_t kHeaderLength = 5;

struct Input {
  qels_parser_settings settings{};
  bool arena = false;
  std::vector<std::size_t> cuts;  // ascending, each at most stream_length
  const std::uint8_t *stream = nullptr;
  std::size_t stream_length = 0;
};

bool read_input(const std::uint8_t *data, std::size_t size, Input &input) {
  if (size < kHeaderLength) return false;
  qels_parser_settings &settings = input.settings;
  settings.limit_bytes_since_last_callback = data[0];
  settings.limit_container_length = data[1] == 0 ? kContainerCeiling : data[1];
  settings.limit_string_length = data[2];
  settings.limit_recursion_level = data[3];
  settings.debug = QELS_FALSE;
  const unsigned budget = data[4] >> 5;
  settings.limit_total_items = budget == 0 ? 0 : std::uint32_t{1} << (2 * budget);
  settings.accept_int64_lengths = (data[4] & 0x08u) != 0 ? QELS_TRUE : QELS_FALSE;
  const std::size_t cuts = data[4] & 0x07u;
  input.arena = (data[4] & 0x10u) != 0;
  std::size_t offset = kHeaderLength;
  if (size - offset < cuts * 2) return false;
  const std::uint8_t *positions = data + offset;
  offset += cuts * 2;
  input.stream = data + offset;
  input.stream_length = size - offset;
  for (std::size_t i = 0; i < cuts; ++i) {
    const std::size_t position = std::size_t{positions[2 * i]} << 8 | positions[2 * i + 1];
    input.cuts.push_back(position % (input.stream_length + 1));
  }
  std::sort(input.cuts.begin(), input.cuts.end());
  return true;
}

bool message_is(const qels_parse_failure &failure, const char *expected) {
  return std::strcmp(failure.message, expected) == 0;
}

// qels_value_from_bytes on the whole stream, held to what the whole run saw of it.
void check_one_value_call(const Input &input, const ParseRun &whole) {
  qels_library *lib = qels_fuzz::budget_library();
  qels_prmtv *value = nullptr;
  qels_parse_failure failure{};
  const bool read = qels_value_from_bytes(lib, &input.settings, input.stream, input.stream_length,
                                          &value, &failure) == QELS_OK;
  if (whole.failed) {
    check(!read && !whole.errors.empty() && message_is(failure, whole.errors.front().c_str()),
          "the one-call reader does not report the parser's error");
    return;
  }
  if (whole.values.size() != 1 || !read) {
    check(!read && failure.offset <= input.stream_length, "the one-call reader took the input");
    // One value delivered and still refused: a second one begins after it.
    const char *expected = !whole.values.empty()      ? "Expected one value, found more"
                           : input.stream_length == 0 ? "Expected one value, found none"
                                                      : "Unexpected end of input inside a value";
    check(message_is(failure, expected), "the one-call reader gives the wrong reason");
    return;
  }
  int same = 0;
  check(qels_prmtv_equal(value, whole.values.front(), &same) == QELS_OK && same == 1,
        "the one-call reader read another value");
  void *bytes = nullptr;
  std::uint64_t length = 0;
  if (qels_value_to_bytes(lib, value, &bytes, &length) == QELS_OK) {
    qels_prmtv *back = nullptr;
    check(qels_value_from_bytes(lib, nullptr, bytes, length, &back, nullptr) == QELS_OK,
          "the one-call reader refuses what qels_value_to_bytes wrote");
    check(qels_prmtv_equivalent(value, back, &same) == QELS_OK && same == 1,
          "a value written and read back is not equivalent to itself");
    (void)qels_prmtv_free(&back);
    (void)qels_bytes_free(lib, &bytes);
  }
  (void)qels_prmtv_free(&value);
}

qels_library *reset_library() {
  static qels_library *lib = [] {
    qels_library_builder *builder = nullptr;
    qels_library *made = nullptr;
    (void)qels_library_builder_new(&builder);
    (void)qels_library_builder_set_arena(builder, QELS_TRUE);
    (void)qels_library_builder_build(builder, &made);
    (void)qels_library_builder_free(&builder);
    return made;
  }();
  return lib;
}

struct ResetRun {
  qels_parser_context context{};  // first: the callbacks find the run through it
  const ParseRun *expected = nullptr;
  std::size_t values = 0;
  std::size_t errors = 0;
};

ResetRun *reset_run_of(qels_parser_context *context) {
  return reinterpret_cast<ResetRun *>(context);
}

void parse_with_resets(const Input &input, const ParseRun &cut) {
  ResetRun run;
  run.expected = &cut;
  run.context.parsed = [](qels_parser_context *context, qels_prmtv *value) {
    ResetRun *r = reset_run_of(context);
    check(r->values < r->expected->values.size(), "a reset run finds more values");
    int same = 0;
    check(qels_prmtv_equal(value, r->expected->values[r->values], &same) == QELS_OK && same == 1,
          "a reset run finds a different value");
    ++r->values;
    check(qels_library_reset(reset_library()) == QELS_OK, "reset refused");
  };
  run.context.error = [](qels_parser_context *context, qels_parser_error *) {
    ++reset_run_of(context)->errors;
  };
  run.context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  check(qels_parser_new(reset_library(), &input.settings, &run.context, &parser) == QELS_OK,
        "parser");
  std::size_t start = 0;
  bool failed = false;
  for (std::size_t i = 0; i <= input.cuts.size() && !failed; ++i) {
    const std::size_t end = i < input.cuts.size() ? input.cuts[i] : input.stream_length;
    failed = qels_parser_parse(parser, input.stream + start,
                               static_cast<std::uint32_t>(end - start)) != QELS_OK;
    start = end;
  }
  check(qels_parser_free(&parser) == QELS_OK, "parser free");
  check(run.values == cut.values.size(), "a reset run finds fewer values");
  check(run.errors == cut.errors.size(), "a reset run reports other errors");
  // What a refused value left behind goes too, before the next input.
  check(qels_library_reset(reset_library()) == QELS_OK, "reset refused");
}

qels_library *lexmap_library() {
  static qels_library *lib = qels_fuzz::new_budget_library(qels_glue_dict_lexmap_builder_new);
  return lib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input input;
  if (!read_input(data, size, input) || input.stream_length > UINT32_MAX) return 0;
  {
    const qels_fuzz::ArenaForInput context(input.arena);
    ParseRun cut;
    ParseRun whole;
    qels_fuzz::parse(qels_fuzz::budget_library(), &input.settings, input.stream,
                     input.stream_length, input.cuts, cut);
    qels_fuzz::parse(lexmap_library(), &input.settings, input.stream, input.stream_length, {},
                     whole);
    qels_fuzz::check_same_runs(cut, whole);
    check_one_value_call(input, whole);
    parse_with_resets(input, cut);
    for (const qels_prmtv *value : cut.values) {
      ParseRun again;
      qels_fuzz::check_round_trip(value, again);
    }
  }
  check(qels_fuzz::outstanding_blocks() == 0, "blocks left over after the input");
  return 0;
}
