// Streams of arrays and objects in their three forms (plain, counted, typed), nested, with
// their errors and limits: every case must give the same values and messages whole, byte by
// byte, split anywhere and in random chunks. Then what input can make the parser hold: a
// count only announces items, so it must never reserve memory for them, and releasing the
// parser in the middle of a nested value must give everything back.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/address_space.hpp"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;
using qels_test::ParserRecorder;
using qels_test::StreamCase;

const StreamCase kArrays[] = {
    {"empty", "5b 5d", {"V []"}},
    {"items in order, noop kept", "5b 5a 4e 54 5d", {"V [null, noop, true]"}},
    {"every value kind as item",
     "5b 55 01 69 ff 49 01 02 6c 00 00 01 00 4c 00 00 00 00 00 00 00 03 64 3f 80 00 00"
     " 44 3f f0 00 00 00 00 00 00 43 41 53 55 01 61 48 55 01 37 46 5d",
     {"V [u8(1), i8(-1), i16(258), i32(256), i64(3), f32(1), f64(1), C(A), \"a\", H\"7\", "
      "false]"}},
    {"nested plain", "5b 5b 5b 5d 5d 5a 5d", {"V [[[]], null]"}},
    {"counted ends with its last item", "5b 23 55 02 5a 5a", {"V [null, null]"}},
    {"counted with int16 count", "5b 23 49 00 02 5a 54", {"V [null, true]"}},
    {"counted with int32 count", "5b 23 6c 00 00 00 01 46", {"V [false]"}},
    {"counted empty completes on the count byte, a later ] is a new marker",
     "5b 23 55 00 5d",
     {"V []", "E At 4 [93] unknown marker"}},
    {"counted refuses ]", "5b 23 55 02 5a 5d", {"E At 5 [93] unknown marker"}},
    {"inner counted ends itself, the first ] closes the outer",
     "5b 5b 23 55 01 5a 5d 5d",
     {"V [[null]]", "E At 7 [93] unknown marker"}},
    {"counted items are marked values of any kind",
     "5b 23 55 03 5b 5d 7b 7d 53 55 00",
     {"V [[], {}, \"\"]"}},
    // Typed: the items are payloads without their marker.
    {"typed int8", "5b 24 69 23 55 03 01 02 03", {"V [i8(1), i8(2), i8(3)]"}},
    {"typed payload bytes are no markers", "5b 24 55 23 55 02 5d 5b", {"V [u8(93), u8(91)]"}},
    {"typed int16", "5b 24 49 23 55 02 00 01 ff fe", {"V [i16(1), i16(-2)]"}},
    {"typed float32", "5b 24 64 23 55 01 3f 80 00 00", {"V [f32(1)]"}},
    {"typed char", "5b 24 43 23 55 02 41 42", {"V [C(A), C(B)]"}},
    {"typed int64", "5b 24 4c 23 55 01 ff ff ff ff ff ff ff ff", {"V [i64(-1)]"}},
    {"typed empty", "5b 24 69 23 55 00 5a", {"V []", "V null"}},
    {"typed strings: length and text without S",
     "5b 24 53 23 55 02 55 01 61 55 01 62",
     {"V [\"a\", \"b\"]"}},
    {"typed numbers", "5b 24 48 23 55 02 55 01 31 55 02 2d 32", {"V [H\"1\", H\"-2\"]"}},
    // Typed of Z, N, T, F: the marker is the whole value, so no byte follows the count.
    {"typed nulls complete on the count byte",
     "5b 24 5a 23 55 03 54",
     {"V [null, null, null]", "V true"}},
    {"typed noops", "5b 24 4e 23 55 02", {"V [noop, noop]"}},
    {"typed trues", "5b 24 54 23 55 01", {"V [true]"}},
    {"typed falses", "5b 24 46 23 49 00 02", {"V [false, false]"}},
    // Typed of [ or {: each element is a container without its opening marker.
    {"typed empty arrays", "5b 24 5b 23 55 02 5d 5d", {"V [[], []]"}},
    {"typed arrays of every form",
     "5b 24 5b 23 55 03 5a 5d 23 55 01 54 24 55 23 55 01 07",
     {"V [[null], [true], [u8(7)]]"}},
    {"typed objects", "5b 24 7b 23 55 02 7d 55 01 61 5a 7d", {"V [{}, {\"a\": null}]"}},
    {"typed in typed",
     "5b 24 5b 23 55 02 24 5a 23 55 02 24 69 23 55 01 05",
     {"V [[null, null], [i8(5)]]"}},
    // The road of one input through the pretty-printer.
    {"counted null and true", "5b 23 55 02 5a 54", {"V [null, true]"}},
};

const StreamCase kArrayErrors[] = {
    {"$ after the first item", "5b 5a 24", {"E At 2 [36] unknown marker"}},
    {"# after the first item", "5b 5a 23", {"E At 2 [35] unknown marker"}},
    {"only # after the type", "5b 24 69 5a", {"E At 3 [90] unknown marker"}},
    {"] is no element type", "5b 24 5d", {"E At 2 [93] unknown marker"}},
    {"# is no element type", "5b 24 23", {"E At 2 [35] unknown marker"}},
    {"} closes no array", "5b 7d", {"E At 1 [125] unknown marker"}},
    {"int64 is no count", "5b 23 4c", {"E At 2 [76] unknown marker"}},
    {"] in a typed array is a payload, then none is expected",
     "5b 24 69 23 55 01 5d 5d",
     {"V [i8(93)]", "E At 7 [93] unknown marker"}},
    {"int8 negative count", "5b 23 69 ff", {"E Got int8 negative length"}},
    {"int16 negative count", "5b 23 49 80 00", {"E Got int16 negative length"}},
    {"int32 negative count", "5b 24 5a 23 6c ff ff ff ff", {"E Got int32 negative length"}},
    {"error deep inside", "5b 5b 5b 58", {"E At 3 [88] unknown marker"}},
};

const StreamCase kObjects[] = {
    {"empty", "7b 7d", {"V {}"}},
    {"counted empty completes on the count byte", "7b 23 55 00 5a", {"V {}", "V null"}},
    {"noop member is kept", "7b 55 01 61 4e 7d", {"V {\"a\": noop}"}},
    {"empty key", "7b 55 00 5a 7d", {"V {\"\": null}"}},
    {"every integer marker carries a key length",
     "7b 69 01 61 54 49 00 01 62 46 6c 00 00 00 01 63 5a 55 01 64 5a 7d",
     {"V {\"a\": true, \"b\": false, \"c\": null, \"d\": null}"}},
    {"key bytes are no markers", "7b 55 02 7d 5d 5a 7d", {"V {\"}]\": null}"}},
    {"member values of every kind",
     "7b 55 01 61 5b 5a 5d 55 01 62 7b 7d 55 01 63 53 55 01 78 55 01 64 49 00 05 7d",
     {"V {\"a\": [null], \"b\": {}, \"c\": \"x\", \"d\": i16(5)}"}},
    {"the later of a twice-given key wins", "7b 55 01 61 5a 55 01 61 54 7d", {"V {\"a\": true}"}},
    {"key, string value, end", "7b 55 03 6b 65 79 53 55 01 76 7d", {"V {\"key\": \"v\"}"}},
    {"counted without }", "7b 23 55 01 55 01 61 5a", {"V {\"a\": null}"}},
    {"} after a counted object is a marker for the enclosing context",
     "5b 7b 23 55 01 55 01 61 5a 5d",
     {"V [{\"a\": null}]"}},
    {"counted } refused at top",
     "7b 23 55 01 55 01 61 5a 7d",
     {"V {\"a\": null}", "E At 8 [125] unknown marker"}},
    {"typed uint8 values follow their keys bare",
     "7b 24 55 23 55 02 55 01 61 05 55 01 62 06",
     {"V {\"a\": u8(5), \"b\": u8(6)}"}},
    {"typed null completes on the last key byte",
     "7b 24 5a 23 55 01 55 01 61 5a",
     {"V {\"a\": null}", "V null"}},
    {"typed strings", "7b 24 53 23 55 01 55 01 6b 55 01 76", {"V {\"k\": \"v\"}"}},
    {"typed arrays",
     "7b 24 5b 23 55 02 55 01 61 5a 5d 55 01 62 23 55 00",
     {"V {\"a\": [null], \"b\": []}"}},
    {"typed objects", "7b 24 7b 23 55 01 55 01 61 55 01 62 54 7d", {"V {\"a\": {\"b\": true}}"}},
    {"nested both ways", "5b 7b 55 01 61 5b 7b 7d 5d 7d 5d", {"V [{\"a\": [{}]}]"}},
};

const StreamCase kObjectErrors[] = {
    {"S is no key marker", "7b 53 55 01 61 5a 7d", {"E At 1 [83] unknown marker"}},
    {"int64 is no key length", "7b 4c", {"E At 1 [76] unknown marker"}},
    {"$ after the first member", "7b 55 01 61 5a 24", {"E At 5 [36] unknown marker"}},
    {"# after the first member", "7b 55 01 61 5a 23", {"E At 5 [35] unknown marker"}},
    {"only # after the type", "7b 24 55 5a", {"E At 3 [90] unknown marker"}},
    {"} in a counted object", "7b 23 55 01 7d", {"E At 4 [125] unknown marker"}},
    {"] closes no object", "7b 5d", {"E At 1 [93] unknown marker"}},
    {"a member needs its value", "7b 55 01 61 7d", {"E At 4 [125] unknown marker"}},
    {"int8 negative key length", "7b 69 ff", {"E Got int8 negative length"}},
    {"int16 negative key length", "7b 49 ff ff", {"E Got int16 negative length"}},
    {"int32 negative key length", "7b 6c 80 00 00 00", {"E Got int32 negative length"}},
    {"negative count", "7b 23 69 80", {"E Got int8 negative length"}},
};

const StreamCase kContainerLimits[] = {
    // Items and members: the limit's number is accepted, one more is refused on its marker;
    // the closing marker is always accepted.
    {"array at the item limit", "5b 5a 5a 5d", {"V [null, null]"}, {.container = 2}},
    {"array past the item limit",
     "5b 5a 5a 5a",
     {"E Reached limit of container length"},
     {.container = 2}},
    {"count at the limit", "5b 23 55 02 5a 5a", {"V [null, null]"}, {.container = 2}},
    {"count past the limit",
     "5b 23 55 03",
     {"E Reached limit of container length"},
     {.container = 2}},
    {"typed count past the limit",
     "5b 24 5a 23 55 03",
     {"E Reached limit of container length"},
     {.container = 2}},
    {"the limit holds for every array",
     "5b 5b 5a 5a 5d 5a 5a 5d",
     {"V [[null, null], null, null]"},
     {.container = 3}},
    {"object at the member limit", "7b 55 01 61 5a 7d", {"V {\"a\": null}"}, {.container = 1}},
    {"object past the member limit",
     "7b 55 01 61 5a 55",
     {"E Reached limit of container length"},
     {.container = 1}},
    {"object count past the limit",
     "7b 23 55 02",
     {"E Reached limit of container length"},
     {.container = 1}},
    {"a twice-given key counts twice",
     "7b 55 01 61 5a 55 01 61",
     {"E Reached limit of container length"},
     {.container = 1}},
    // Keys fall under the string limit.
    {"key at the string limit", "7b 55 02 61 62 5a 7d", {"V {\"ab\": null}"}, {.string = 2}},
    {"key past the string limit", "7b 55 03", {"E Reached limit of string length"}, {.string = 2}},
    {"key of a counted object past the string limit",
     "7b 23 55 01 49 00 03",
     {"E Reached limit of string length"},
     {.string = 2}},
    // Nesting: N containers may be open at once; the (N + 1)-th is refused.
    {"containers one after another",
     "5b 5d 7b 7d 5b 5d",
     {"V []", "V {}", "V []"},
     {.recursion = 1}},
    {"nested array past the limit",
     "5b 5b 5d 5d",
     {"E Reached limit of recursion level"},
     {.recursion = 1}},
    {"nested object past the limit",
     "7b 55 01 61 7b",
     {"E Reached limit of recursion level"},
     {.recursion = 1}},
    {"nested at the limit, closing lowers the level",
     "5b 5b 5d 7b 55 01 61 5b 5d 7d 5d",
     {"V [[], {\"a\": []}]"},
     {.recursion = 3}},
    {"third level past a limit of 2",
     "5b 5b 5b",
     {"E Reached limit of recursion level"},
     {.recursion = 2}},
    {"typed array element past the limit fails on the count byte",
     "5b 24 5b 23 55 01",
     {"E Reached limit of recursion level"},
     {.recursion = 1}},
    {"typed object value past the limit fails on the last key byte",
     "7b 24 7b 23 55 01 55 01 61",
     {"E Reached limit of recursion level"},
     {.recursion = 1}},
    {"typed elements each close before the next opens",
     "5b 24 5b 23 55 02 5d 5d",
     {"V [[], []]"},
     {.recursion = 2}},
    // The byte counter runs across a container's items.
    {"container past the byte limit",
     "5b 5a 5a 5d",
     {"E Reached limit of bytes since last callback"},
     {.bytes = 3}},
    {"container at the byte limit", "5b 5a 5a 5d 5b 5d", {"V [null, null]", "V []"}, {.bytes = 4}},
};

class ParserContainers : public qels_test::CountingLibraryTest {
 protected:
  void run(const StreamCase &row) { qels_test::expect_stream_case(lib(), row); }
};

TEST_F(ParserContainers, Arrays) {
  for (const StreamCase &c : kArrays) run(c);
}

TEST_F(ParserContainers, ArrayErrors) {
  for (const StreamCase &c : kArrayErrors) run(c);
}

TEST_F(ParserContainers, Objects) {
  for (const StreamCase &c : kObjects) run(c);
}

TEST_F(ParserContainers, ObjectErrors) {
  for (const StreamCase &c : kObjectErrors) run(c);
}

TEST_F(ParserContainers, Limits) {
  for (const StreamCase &c : kContainerLimits) run(c);
}

// Streams the tables would not think of: random bytes, mostly markers and small numbers, so
// that containers, counts, types and errors mix at every depth. Whole, byte by byte and in
// random chunks they must agree, and nothing may stay allocated. The container limit stays
// set: a typed container of Z, N, T or F builds its whole count of items from the count byte
// alone, and a random count can be two billion.
TEST_F(ParserContainers, RandomStreamsAgreeHoweverTheyAreSplit) {
  static constexpr char kMarkers[] = "ZNTFUiIlLdDCSH[]{}$#";
  std::mt19937 random(2026);
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> bytes(1 + random() % 40);
    for (uint8_t &byte : bytes) {
      const unsigned kind = random() % 10;
      byte = kind < 6   ? static_cast<uint8_t>(kMarkers[random() % (sizeof kMarkers - 1)])
             : kind < 9 ? static_cast<uint8_t>(random() % 4)
                        : static_cast<uint8_t>(random());
    }
    const qels_parser_settings settings = {
        random() % 4 == 0 ? static_cast<uint32_t>(random() % 20) : 0,
        random() % 4 == 0 ? static_cast<uint32_t>(1 + random() % 3) : 1000,
        random() % 4 == 0 ? static_cast<uint32_t>(random() % 4) : 0,
        random() % 4 == 0 ? static_cast<uint32_t>(random() % 4) : 0, QELS_FALSE};
    SCOPED_TRACE(qels_test::to_hex(bytes));
    const auto whole = qels_test::feed(lib(), &settings, bytes, qels_test::whole(bytes.size()));
    const auto bytewise =
        qels_test::feed(lib(), &settings, bytes, qels_test::fixed(bytes.size(), 1));
    const auto chunks =
        qels_test::feed(lib(), &settings, bytes, qels_test::random_chunks(bytes.size(), round, 5));
    EXPECT_EQ(whole.events, bytewise.events);
    EXPECT_EQ(whole.events, chunks.events);
    EXPECT_TRUE(whole.messages_well_formed);
    // Programs stop at the first error; a caller that keeps feeding must not break anything.
    qels_test::FeedOptions keep_feeding;
    keep_feeding.continue_after_error = true;
    qels_test::feed(lib(), &settings, bytes, qels_test::fixed(bytes.size(), 1), keep_feeding);
    ASSERT_EQ(0u, qels_test::allocation_counts().outstanding);
  }
}

TEST_F(ParserContainers, KeyBytesGoThroughAStringValue) {
  // Whatever the value layer makes of a zero byte, a key must read back as the same bytes
  // would from a string value.
  const char bytes[] = {'a', '\0', 'b'};
  qels_prmtv *text = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 3, bytes, &text));
  char key[3];
  EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(text, key));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&text));
  qels_prmtv *object = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, 3, key, qels_prmtv_null()));
  const std::string expected = "V " + qels_test::describe_value(object);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
  qels_test::expect_stream(lib(), nullptr, from_hex("7b 55 03 61 00 62 5a 7d"), {expected});
}

// ---- releasing the parser in the middle of a nested value -----------------------------------

TEST_F(ParserContainers, FreeInTheMiddleOfANestedValueReleasesEverything) {
  const char *partial[] = {
      "5b 5a 53 55 05 61 62",                       // an array holding a null, a string half read
      "5b 5b 5a 5b 53 55 02 78",                    // three arrays deep, each holding items
      "5b 24",                                      // waiting for the element type
      "5b 24 69 23",                                // waiting for the count
      "5b 24 5b 23 55 02 5d 5a",                    // second typed element half built
      "5b 23 55 05 48 55 03 31",                    // a number half read in a counted array
      "7b 55 03 6b",                                // a key half read
      "7b 55 01 61",                                // a key read, its value not begun
      "7b 55 01 61 5b 5a 7b 55 01 62 53 55 02 78",  // objects and arrays interleaved
      "7b 24 7b 23 55 02 55 01 61 55 01 62 5a",     // typed object of objects
      "7b 23 55 03 55 01 61 5a 55 01 62",           // counted object with a pending key
  };
  const qels_parser_settings limits = {1000, 1000, 1000, 1000, QELS_FALSE};
  for (const qels_parser_settings *settings :
       {static_cast<const qels_parser_settings *>(nullptr), &limits}) {
    for (const char *hex : partial) {
      SCOPED_TRACE(hex);
      ParserRecorder recorder;
      qels_parser *parser = nullptr;
      ASSERT_EQ(QELS_OK, qels_parser_new(lib(), settings, recorder.context(), &parser));
      const std::vector<uint8_t> bytes = from_hex(hex);
      EXPECT_EQ(QELS_OK,
                qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size())));
      EXPECT_GT(qels_test::allocation_counts().outstanding, 0u);
      EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
      EXPECT_EQ(1, recorder.free_calls());
      EXPECT_TRUE(recorder.events().empty());  // nothing is delivered on release
      EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
      EXPECT_EQ(0u, qels_test::allocation_counts().bad_releases);
    }
  }
}

TEST_F(ParserContainers, FreeAfterAContainerErrorReleasesEverything) {
  const char *failing[] = {
      "5b 5a 5b 5b",           // nesting refused at the selection
      "5b 5b 24 5b 23 55 01",  // nesting refused for a typed element, on the count byte
      "5b 5a 5a 5a 5a",        // item refused
      "7b 55 01 61 5a 55 01 62 5a 55 01 63 5a 55",  // member refused
      "5b 23 55 09",                                // count refused
      "7b 55 09",                                   // key refused by the string limit
      "7b 55 01 61 5a 23",                          // unknown marker with a member set
  };
  const qels_parser_settings settings = {0, 3, 3, 2, QELS_FALSE};
  for (const char *hex : failing) {
    SCOPED_TRACE(hex);
    const auto result =
        qels_test::feed(lib(), &settings, from_hex(hex), qels_test::fixed(from_hex(hex).size(), 1));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(1, result.free_calls);
    EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
  }
}

// ---- nesting deeper than any stack ---------------------------------------------------------

int deep_values = 0;
void keep_count_and_free(qels_parser_context *, qels_prmtv *value) {
  ++deep_values;
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}
void fail_on_error(qels_parser_context *, qels_parser_error *) { ADD_FAILURE() << "error"; }
void ignore_context_free(qels_parser_context *) {}

TEST_F(ParserContainers, NestingDeeperThanAnyStack) {
  // Completions of any depth run as a flat loop, and release walks the chain: neither may
  // recurse with the nesting of the input. (The recorder's description of such a value would
  // recurse, so the callbacks here only count.)
  const std::size_t depth = 20000;
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {'{', 'U', 1, 'k', '['});
  bytes.push_back('Z');
  for (std::size_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {']', '}'});
  qels_parser_context context = {nullptr, keep_count_and_free, fail_on_error, ignore_context_free};
  for (const std::size_t fed : {bytes.size(), bytes.size() / 2}) {
    deep_values = 0;
    qels_parser *parser = nullptr;
    ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, &context, &parser));
    EXPECT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(fed)));
    EXPECT_EQ(fed == bytes.size() ? 1 : 0, deep_values);
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
  }
}

// ---- what an announced count may cost -------------------------------------------------------

// A count is only a promise: memory held after it may not grow with it. Bound per open
// container, generous enough for any small up-front reservation, far below what 2^31 item
// slots would take.
constexpr std::uint64_t kBytesPerOpenContainer = 64 * 1024;

TEST_F(ParserContainers, AnnouncedCountReservesNothingUpFront) {
  const char *announcing[] = {
      "5b 23 6c 7f ff ff ff",        // array
      "5b 24 69 23 6c 7f ff ff ff",  // typed array
      "7b 23 6c 7f ff ff ff",        // object
      "7b 24 55 23 6c 7f ff ff ff",  // typed object
  };
  for (const char *hex : announcing) {
    SCOPED_TRACE(hex);
    ParserRecorder recorder;
    qels_parser *parser = nullptr;
    ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, recorder.context(), &parser));
    const std::vector<uint8_t> bytes = from_hex(hex);
    EXPECT_EQ(QELS_OK,
              qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_LT(qels_test::allocation_counts().bytes_outstanding, kBytesPerOpenContainer);
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  }
  // Nested, every level announces 2^31 - 1 items and holds only what has arrived.
  std::string nested;
  const int depth = 200;
  for (int i = 0; i < depth; ++i) nested += "5b 23 6c 7f ff ff ff ";
  ParserRecorder recorder;
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, recorder.context(), &parser));
  const std::vector<uint8_t> bytes = from_hex(nested);
  EXPECT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size())));
  EXPECT_LT(qels_test::allocation_counts().bytes_outstanding, depth * kBytesPerOpenContainer);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

// Keys without zero bytes: the dictionary compares keys only up to a zero byte.
std::string four_digits(uint32_t number) {
  char text[8];
  std::snprintf(text, sizeof text, "%04u", number % 10000);
  return text;
}

TEST_F(ParserContainers, CountedContainersGrowToTheirRealCount) {
  // More items than any up-front reservation: every one must arrive, in order.
  const uint32_t count = 5000;
  std::vector<uint8_t> array = {'[', '#', 'I', count >> 8, count & 0xff};
  std::vector<uint8_t> typed = {'[', '$', 'I', '#', 'I', count >> 8, count & 0xff};
  std::vector<uint8_t> object = {'{', '#', 'I', count >> 8, count & 0xff};
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t high = static_cast<uint8_t>(i >> 8), low = static_cast<uint8_t>(i);
    array.insert(array.end(), {'I', high, low});
    typed.insert(typed.end(), {high, low});
    const std::string key = four_digits(i);
    object.insert(object.end(), {'U', 4});
    object.insert(object.end(), key.begin(), key.end());
    object.insert(object.end(), {'I', high, low});
  }
  for (const std::vector<uint8_t> *bytes : {&array, &typed, &object}) {
    ParserRecorder recorder;
    recorder.keep_values = true;
    qels_parser *parser = nullptr;
    ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, recorder.context(), &parser));
    EXPECT_EQ(QELS_OK,
              qels_parser_parse(parser, bytes->data(), static_cast<uint32_t>(bytes->size())));
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    ASSERT_EQ(1u, recorder.values().size());
    qels_prmtv *value = recorder.values()[0];
    qels_bool is_object = QELS_FALSE;
    EXPECT_EQ(QELS_OK, qels_prmtv_is_object(value, &is_object));
    uint32_t length = 0;
    if (is_object == QELS_TRUE) {
      EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(value, &length));
      ASSERT_EQ(count, length);
      for (uint32_t i = 0; i < count; ++i) {
        qels_prmtv *member = nullptr;
        ASSERT_EQ(QELS_OK, qels_prmtv_object_get(value, 4, four_digits(i).c_str(), &member)) << i;
        int16_t number = -1;
        EXPECT_EQ(QELS_OK, qels_prmtv_int16_get(member, &number));
        ASSERT_EQ(static_cast<int16_t>(i), number);
      }
    } else {
      EXPECT_EQ(QELS_OK, qels_prmtv_array_get_length(value, &length));
      ASSERT_EQ(count, length);
      for (uint32_t i = 0; i < count; ++i) {
        qels_prmtv *item = nullptr;
        EXPECT_EQ(QELS_OK, qels_prmtv_array_get_at(value, i, &item));
        int16_t number = -1;
        EXPECT_EQ(QELS_OK, qels_prmtv_int16_get(item, &number));
        ASSERT_EQ(static_cast<int16_t>(i), number);
      }
    }
  }
}

// Runs `parse_announcing` in a child process whose address space is capped at 1 GiB: a parser
// that reserved what a count or length announces would fail to allocate (and stop) there.
using qels_test::kAddressSanitizer;

int parsed_values = 0;
int parse_errors = 0;
void count_parsed(qels_parser_context *, qels_prmtv *value) {
  ++parsed_values;
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}
void count_error(qels_parser_context *, qels_parser_error *) { ++parse_errors; }
void ignore_free(qels_parser_context *) {}

// 0 when every stream is accepted and waits for more; a distinct code for each failure.
int parse_announcing_under_1gib() {
  const rlim_t one_gib = rlim_t{1} << 30;
  const rlimit limit = {one_gib, one_gib};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 10;
  qels_library *lib = nullptr;
  if (qels_library_new(&lib) != QELS_OK) return 11;
  std::string nested_counts;
  for (int i = 0; i < 1000; ++i) nested_counts += "5b 23 6c 7f ff ff ff ";
  const std::string streams[] = {
      "5b 23 6c 7f ff ff ff",                          // the six bytes of the report
      "7b 23 6c 7f ff ff ff",                          // the same for an object
      "53 6c 7f ff ff ff",                             // and for a string
      "48 6c 7f ff ff ff",                             // and for a high-precision number
      "5b 24 5b 23 6c 7f ff ff ff 23 6c 7f ff ff ff",  // typed array of counted arrays
      nested_counts,
  };
  int code = 20;
  for (const std::string &hex : streams) {
    qels_parser_context context = {nullptr, count_parsed, count_error, ignore_free};
    qels_parser *parser = nullptr;
    if (qels_parser_new(lib, nullptr, &context, &parser) != QELS_OK) return code;
    const std::vector<uint8_t> bytes = from_hex(hex);
    if (qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size())) != QELS_OK)
      return code + 1;
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    if (parsed_values != 0 || parse_errors != 0) return code + 2;
    code += 10;
  }
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  return 0;
}

TEST(ParserAddressSpace, AnnouncedSizesParseUnder1GiB) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) _exit(parse_announcing_under_1gib());
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child stopped by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
