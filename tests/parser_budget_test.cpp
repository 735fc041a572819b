// What a small input can make the parser build: the budget of items of one top-level value
// (announced counts included, so that a typed array of nulls cannot make millions of items out
// of nine bytes), empty containers that cost only their value record, and a member that the
// dictionary refuses, which fails the parse instead of disappearing. Every limit must fall on
// the same byte whole, byte by byte and split anywhere, and the figures that matter are
// checked in a child process whose address space is capped.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/address_space.hpp"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;

constexpr char kTotalItems[] = "E Reached limit of total items";

qels_parser_settings budget(uint32_t total_items) {
  qels_parser_settings settings{};
  settings.limit_total_items = total_items;
  return settings;
}

// The ten typed arrays of 16,777,216 nulls in one counted array of the report (94 bytes), or
// the same with `inner` items each.
std::vector<uint8_t> amplifier(std::size_t arrays, uint32_t inner) {
  std::vector<uint8_t> bytes = {'[', '#'};
  if (arrays < 256) {
    bytes.insert(bytes.end(), {'U', static_cast<uint8_t>(arrays)});
  } else {
    bytes.insert(bytes.end(),
                 {'I', static_cast<uint8_t>(arrays >> 8), static_cast<uint8_t>(arrays)});
  }
  for (std::size_t i = 0; i < arrays; ++i) {
    const uint8_t header[] = {'[',
                              '$',
                              'Z',
                              '#',
                              'l',
                              static_cast<uint8_t>(inner >> 24),
                              static_cast<uint8_t>(inner >> 16),
                              static_cast<uint8_t>(inner >> 8),
                              static_cast<uint8_t>(inner)};
    bytes.insert(bytes.end(), std::begin(header), std::end(header));
  }
  return bytes;
}

struct BudgetCase {
  const char *name;
  const char *hex;
  uint32_t total_items;
  std::vector<std::string> expected;
};

const BudgetCase kBudgetCases[] = {
    {"[ZZ[Z]] holds four", "5b 5a 5a 5b 5a 5d 5d", 4, {"V [null, null, [null]]"}},
    {"the fifth item is refused at its marker", "5b 5a 5a 5b 5a 5d 5a 5d", 4, {kTotalItems}},
    {"the end markers are no items", "5b 5b 5d 5b 5d 5d", 2, {"V [[], []]"}},
    {"the budget is per top-level value",
     "5b 5a 5d 5b 5a 5d 5a",
     1,
     {"V [null]", "V [null]", "V null"}},
    {"a count counts in full at once", "5b 23 55 03 5a 5a 5a", 3, {"V [null, null, null]"}},
    {"a count past the budget is refused before any item",
     "5b 23 55 04 5a 5a 5a 5a",
     3,
     {kTotalItems}},
    {"a typed array of nulls counts its items at its count", "5b 24 5a 23 55 05", 4, {kTotalItems}},
    {"counts inside counts add up",
     "5b 23 55 02 5b 23 55 02 5a 5a 5b 23 55 02 5a 5a",
     6,
     {"V [[null, null], [null, null]]"}},
    {"the inner count that passes it",
     "5b 23 55 02 5b 23 55 02 5a 5a 5b 23 55 03 5a 5a 5a",
     6,
     {kTotalItems}},
    {"members count at their key",
     "7b 55 01 61 5a 55 01 62 5a 7d",
     2,
     {"V {\"a\": null, \"b\": null}"}},
    {"the member past it is refused at its key", "7b 55 01 61 5a 55 01 62 5a 7d", 1, {kTotalItems}},
    {"a typed object counts at its count", "7b 24 5a 23 55 02 55 01 61 55 01 62", 1, {kTotalItems}},
    {"members and items together", "7b 55 01 61 5b 5a 5a 5d 7d", 3, {"V {\"a\": [null, null]}"}},
    {"members and items past it", "7b 55 01 61 5b 5a 5a 5d 7d", 2, {kTotalItems}},
    {"a small amplifier",
     "5b 23 55 03 5b 24 5a 23 55 40 5b 24 5a 23 55 40 5b 24 5a 23 55 40",
     130,
     {kTotalItems}},
    // Nothing of the refused value is delivered, whatever follows: the parser takes no more.
    {"after a refusal no byte is taken",
     "5b 5a 5a 5d",
     1,
     {kTotalItems, "E Unexpected data cause parser corruption"}},
};

class ParserBudget : public qels_test::CountingLibraryTest {};

TEST_F(ParserBudget, ItemsAndMembersOfOneValueStayWithinTheBudgetHoweverSplit) {
  for (const BudgetCase &row : kBudgetCases) {
    SCOPED_TRACE(row.name);
    const qels_parser_settings settings = budget(row.total_items);
    std::vector<std::string> expected = row.expected;
    if (expected.back() == "E Unexpected data cause parser corruption") {
      // Only a caller that feeds on after the refusal meets the second message.
      const auto fed = qels_test::feed(lib(), &settings, from_hex(row.hex),
                                       qels_test::fixed(from_hex(row.hex).size(), 1),
                                       qels_test::FeedOptions{true});
      EXPECT_EQ(expected, fed.events);
      continue;
    }
    qels_test::expect_stream(lib(), &settings, from_hex(row.hex), expected);
  }
}

// The stream offset after the refusal, for the stream fed in chunks of `chunk` bytes.
uint64_t offset_of_refusal(qels_library *lib, const qels_parser_settings &settings,
                           const std::vector<uint8_t> &bytes, std::size_t chunk) {
  qels_test::ParserRecorder recorder;
  qels_parser *parser = nullptr;
  EXPECT_EQ(QELS_OK, qels_parser_new(lib, &settings, recorder.context(), &parser));
  bool refused = false;
  for (std::size_t at = 0; at < bytes.size() && !refused; at += chunk) {
    const std::size_t size = std::min(chunk, bytes.size() - at);
    refused = qels_parser_parse(parser, bytes.data() + at, static_cast<uint32_t>(size)) != QELS_OK;
  }
  EXPECT_TRUE(refused);
  uint64_t offset = 0;
  EXPECT_EQ(QELS_OK, qels_parser_get_offset(parser, &offset));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_EQ(1u, recorder.events().size());
  return offset;
}

TEST_F(ParserBudget, TheRefusalNamesTheByteThatPassedTheBudget) {
  struct Row {
    const char *hex;
    uint32_t total_items;
    uint64_t refused;
  };
  const Row rows[] = {
      {"5b 5a 5a 5b 5a 5d 5a 5d", 4, 6},             // the fifth item's marker
      {"7b 55 01 61 5a 55 01 62 5a 7d", 1, 5},       // the second key's length marker
      {"5b 5a 5b 24 5a 23 6c 00 00 00 10", 16, 10},  // the count's last byte
      {"5b 55 01 49 00 02 5b 23 49 00 03 5a 5a 5a 5d", 4, 10},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.hex);
    const std::vector<uint8_t> bytes = from_hex(row.hex);
    const qels_parser_settings settings = budget(row.total_items);
    for (std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{3}})
      EXPECT_EQ(row.refused, offset_of_refusal(lib(), settings, bytes, chunk)) << chunk;
  }
  // The amplifier of the report with the programs' budget: refused at the second array's
  // count, after ten items of the outer array and the 16,777,216 of the first.
  EXPECT_EQ(21u, offset_of_refusal(lib(), budget(33554432), amplifier(10, 16777216), 94));
}

// ---- empty containers ----------------------------------------------------------------------

TEST_F(ParserBudget, ParsedEmptyContainersBehaveAsEmptyOnesAndTakeItemsLater) {
  qels_test::ParserRecorder recorder;
  recorder.keep_values = true;
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, recorder.context(), &parser));
  // Plain, counted, typed: empty arrays and objects of every form, and one inside an array.
  const std::vector<uint8_t> bytes = from_hex(
      "5b 5d 7b 7d 5b 23 55 00 7b 23 55 00 5b 24 69 23 55 00 7b 24 5a 23 55 00 5b 5b 5d 5d");
  ASSERT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  ASSERT_EQ(7u, recorder.values().size());
  qels_prmtv *inner = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(recorder.values()[6], &inner));
  std::vector<qels_prmtv *> empties(recorder.values().begin(), recorder.values().begin() + 6);
  empties.push_back(inner);
  for (qels_prmtv *value : empties) {
    qels_bool is_array = QELS_FALSE;
    EXPECT_EQ(QELS_OK, qels_prmtv_is_array(value, &is_array));
    uint32_t length = 9;
    qels_prmtv *got = nullptr;
    if (is_array == QELS_TRUE) {
      EXPECT_EQ(QELS_OK, qels_prmtv_array_get_length(value, &length));
      EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_first(value, &got));
      EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_last(value, &got));
      EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_first(value));
      qels_array_iterator *iterator = nullptr;
      ASSERT_EQ(QELS_OK, qels_prmtv_array_iterate(value, &iterator));
      EXPECT_EQ(QELS_ERROR, qels_array_iterator_next(iterator));
      EXPECT_EQ(QELS_ERROR, qels_array_iterator_get(iterator, &got));
      EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
    } else {
      EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(value, &length));
      EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(value, 1, "k", &got));
      EXPECT_EQ(QELS_ERROR, qels_prmtv_object_delete(value, 1, "k"));
      qels_object_iterator *iterator = nullptr;
      ASSERT_EQ(QELS_OK, qels_prmtv_object_iterate(value, &iterator));
      EXPECT_EQ(QELS_ERROR, qels_object_iterator_next(iterator));
      EXPECT_EQ(QELS_ERROR, qels_object_iterator_get_key_length(iterator, &length));
      EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
    }
    EXPECT_EQ(0u, length);
  }
  // Written, listed and described as any empty container is.
  EXPECT_EQ("[] {} [] {} [] {} [[]]", qels_test::describe_value(recorder.values()[0]) + " " +
                                          qels_test::describe_value(recorder.values()[1]) + " " +
                                          qels_test::describe_value(recorder.values()[2]) + " " +
                                          qels_test::describe_value(recorder.values()[3]) + " " +
                                          qels_test::describe_value(recorder.values()[4]) + " " +
                                          qels_test::describe_value(recorder.values()[5]) + " " +
                                          qels_test::describe_value(recorder.values()[6]));
  // Filled afterwards, each takes items as a new container does, and keeps them.
  qels_prmtv *text = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 1, "x", &text));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_at(recorder.values()[0], 0, text));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_first(recorder.values()[2], qels_prmtv_true()));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(inner, qels_prmtv_null()));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(recorder.values()[1], 1, "k", qels_prmtv_false()));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_at(recorder.values()[4], 1, qels_prmtv_null()));
  EXPECT_EQ("[\"x\"] {\"k\": false} [true] [[null]]",
            qels_test::describe_value(recorder.values()[0]) + " " +
                qels_test::describe_value(recorder.values()[1]) + " " +
                qels_test::describe_value(recorder.values()[2]) + " " +
                qels_test::describe_value(recorder.values()[6]));
  recorder.release_values();
}

TEST(ParserBudgetWriter, ParsedEmptyContainersWriteAsBuiltOnes) {
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_new(&lib));
  auto write = [lib](const qels_prmtv *value) {
    std::vector<std::string> out;
    qels_writer_context context = {
        &out,
        [](qels_writer_context *c, const uint8_t *bytes, uint32_t length) {
          static_cast<std::vector<std::string> *>(c->userdata)
              ->push_back(qels_test::to_hex(bytes, length));
        },
        [](qels_writer_context *c, const char *text, uint32_t length) {
          static_cast<std::vector<std::string> *>(c->userdata)
              ->push_back(std::string(text, length));
        },
        [](qels_writer_context *) {}};
    qels_writer *writer = nullptr;
    EXPECT_EQ(QELS_OK, qels_writer_new(lib, &writer, &context));
    EXPECT_EQ(QELS_OK, qels_writer_write(writer, value));
    EXPECT_EQ(QELS_OK, qels_writer_print(writer, value));
    EXPECT_EQ(QELS_OK, qels_writer_free(&writer));
    return out;
  };
  // [[], {}] parsed, and built with the constructors.
  qels_test::ParserRecorder recorder;
  recorder.keep_values = true;
  qels_parser *parser = nullptr;
  EXPECT_EQ(QELS_OK, qels_parser_new(lib, nullptr, recorder.context(), &parser));
  const std::vector<uint8_t> bytes = from_hex("5b 5b 5d 7b 7d 5b 23 55 00 5d");
  (void)qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  ASSERT_EQ(1u, recorder.values().size());
  qels_prmtv *built = nullptr, *array = nullptr, *object = nullptr, *counted = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &built));
  EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &array));
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &object));
  EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &counted));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(built, array));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(built, object));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(built, counted));
  EXPECT_EQ(write(built), write(recorder.values()[0]));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&built));
  recorder.release_values();
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

// ---- a refused member ------------------------------------------------------------------------

// A dictionary that refuses the key "no" and takes every other.
qels_result refuse_no(qels_glue_dict *dict, uint32_t key_length, const char *key, void *value) {
  if (key_length == 2 && key[0] == 'n' && key[1] == 'o') return QELS_ERROR;
  return qels_glue_dict_list_set(dict, key_length, key, value);
}
qels_result refusing_build(qels_glue_dict_builder *builder, qels_glue_dict **out) {
  const qels_result result = qels_glue_dict_list_builder_build(builder, out);
  (*out)->set = refuse_no;
  return result;
}
qels_result refusing_dict_builder_new(qels_library *lib, qels_glue_dict_builder **out) {
  const qels_result result = qels_glue_dict_list_builder_new(lib, out);
  (*out)->build = refusing_build;
  return result;
}

TEST(ParserRefusedMember, ARefusedMemberFailsTheParseAndNothingLeaks) {
  qels_library *lib = qels_test::new_counting_library(refusing_dict_builder_new);
  const char *const streams[] = {
      "7b 55 01 61 5a 55 02 6e 6f 54 7d",                       // {"a": null, "no": true}
      "7b 55 02 6e 6f 5b 53 55 01 78 7b 55 01 79 5a 7d 5d 7d",  // "no": ["x", {"y": null}]
      "7b 23 55 02 55 01 7a 5a 55 02 6e 6f 46",                 // counted, out of key order
      "7b 24 53 23 55 01 55 02 6e 6f 55 01 76",                 // typed
      "7b 55 01 61 5a 55 02 6e 6f 53 55 01 78 7d",              // a string value
  };
  for (const char *hex : streams) {
    SCOPED_TRACE(hex);
    qels_test::expect_stream(lib, nullptr, from_hex(hex), {"E Cannot store member"});
  }
  // The refusal names the byte that completed the member's value.
  const std::vector<uint8_t> bytes = from_hex(streams[1]);
  for (std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{4}})
    EXPECT_EQ(16u, offset_of_refusal(lib, qels_parser_settings{}, bytes, chunk)) << chunk;
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
}

// ---- the figures, in a child with a capped address space --------------------------------------

using qels_test::kAddressSanitizer;

int g_values = 0;
int g_errors = 0;
void count_value(qels_parser_context *, qels_prmtv *value) {
  ++g_values;
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}
void count_error(qels_parser_context *, qels_parser_error *) { ++g_errors; }
void ignore_free(qels_parser_context *) {}

// In a child whose address space may grow by `mebibytes` from here: parses the stream whole
// and exits with 0 when it gave `values` values and `errors` errors within `seconds`.
void expect_parse_within(const std::vector<uint8_t> &bytes, const qels_parser_settings *settings,
                         int values, int errors, rlim_t mebibytes, double seconds) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    const rlim_t cap = qels_test::address_space_now() + (mebibytes << 20);
    const rlimit limit = {cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    const auto start = std::chrono::steady_clock::now();
    qels_library *lib = nullptr;
    EXPECT_EQ(QELS_OK, qels_library_new(&lib));
    qels_parser_context context = {nullptr, count_value, count_error, ignore_free};
    qels_parser *parser = nullptr;
    EXPECT_EQ(QELS_OK, qels_parser_new(lib, settings, &context, &parser));
    (void)qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    EXPECT_EQ(QELS_OK, qels_library_free(&lib));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (g_values != values || g_errors != errors) _exit(11);
    _exit(took.count() < seconds ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child stopped by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status)) << "10: no cap, 11: other values or errors, 12: too slow";
}

TEST(ParserBudgetFigures, TheAmplifiersAreRefusedWithinTheBudgetsMemory) {
  // Without a budget the 94 bytes make 167,772,160 items (1.3 GiB of item slots alone). With
  // one of 2^22 the first typed array is refused at its count; with the programs' 2^25 the
  // second is, after the first has taken its 128 MiB, exactly: items that arrive without bytes
  // are all reserved at once instead of by growing past them.
  const qels_parser_settings small = budget(4194304);
  expect_parse_within(amplifier(10, 16777216), &small, 0, 1, 16, 1.0);
  expect_parse_within(amplifier(1000, 16777216), &small, 0, 1, 16, 1.0);
  const qels_parser_settings programs = budget(33554432);
  expect_parse_within(amplifier(10, 16777216), &programs, 0, 1, 160, 2.0);
  expect_parse_within(amplifier(1000, 16777216), &programs, 0, 1, 160, 2.0);
}

TEST(ParserBudgetFigures, AMillionEmptyContainersParseIntoLessThan64MiB) {
  // Each used to carry a whole container with ten item slots: 257 MB for these 2 MB.
  using namespace std::string_literals;
  for (const std::string &empty : {"[]"s, "{}"s, "[#U\0"s}) {
    SCOPED_TRACE(empty);
    std::string text = "[";
    for (int i = 0; i < 1000000; ++i) text += empty;
    text += "]";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    expect_parse_within(bytes, nullptr, 1, 0, 64, 5.0);
  }
}

}  // namespace
