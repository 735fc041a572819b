// Item delivery: with item_depth d, every value at depth d goes to the `item` callback as soon
// as it is complete, with its path, and the containers above keep nothing of it. The same
// calls must come whole, byte by byte, split anywhere, cut anywhere and with the debug log on
// (the byte-wise path), with every block released once; the item budget counts each delivered
// item on its own; and an array of any length of small records is read in bounded memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;

class ParserItemDelivery : public qels_test::CountingLibraryTest {};

qels_parser_settings delivering(std::uint32_t depth) {
  qels_parser_settings settings{};
  settings.item_depth = depth;
  return settings;
}

// The events fed whole with the debug log on, where every byte goes through a processor.
std::vector<std::string> bytewise_events(qels_library *lib, qels_parser_settings settings,
                                         const std::vector<std::uint8_t> &bytes) {
  settings.debug = QELS_TRUE;
  qels_test::StderrSilenced silenced;
  return qels_test::feed(lib, &settings, bytes, qels_test::whole(bytes.size())).events;
}

void expect_delivery(qels_library *lib, const qels_parser_settings &settings,
                     const std::string &hex, const std::vector<std::string> &expected) {
  const auto bytes = from_hex(hex);
  qels_test::expect_stream(lib, &settings, bytes, expected);
  EXPECT_EQ(expected, bytewise_events(lib, settings, bytes));
}

struct DeliveryCase {
  const char *name;
  std::uint32_t depth;
  const char *hex;
  std::vector<std::string> expected;
};

const DeliveryCase kCases[] = {
    {"records of an array",
     1,
     "5b 7b 69 01 61 69 01 7d 7b 69 01 61 69 02 7d 5d",
     {"I [0] {\"a\": i8(1)}", "I [1] {\"a\": i8(2)}", "V []"}},
    {"members of the records",
     2,
     "5b 7b 69 01 61 69 01 7d 7b 69 01 61 69 02 7d 5d",
     {"I [0]{\"a\"@0} i8(1)", "I [1]{\"a\"@0} i8(2)", "V [{}, {}]"}},
    {"members of an object",
     1,
     "7b 69 01 61 5b 69 01 69 02 5d 69 01 62 5a 7d",
     {"I {\"a\"@0} [i8(1), i8(2)]", "I {\"b\"@1} null", "V {}"}},
    {"member of a member",
     2,
     "7b 69 01 61 7b 69 01 62 69 01 7d 7d",
     {"I {\"a\"@0}{\"b\"@0} i8(1)", "V {\"a\": {}}"}},
    {"counted array", 1, "5b 23 69 02 69 05 53 69 01 78", {"I [0] i8(5)", "I [1] \"x\"", "V []"}},
    {"typed array",
     1,
     "5b 24 69 23 69 03 01 02 03",
     {"I [0] i8(1)", "I [1] i8(2)", "I [2] i8(3)", "V []"}},
    {"typed array of nulls", 1, "5b 24 5a 23 69 02", {"I [0] null", "I [1] null", "V []"}},
    {"arrays as element type",
     1,
     "5b 24 5b 23 69 02 23 69 01 69 07 5d",
     {"I [0] [i8(7)]", "I [1] []", "V []"}},
    {"counted object",
     1,
     "7b 23 69 02 69 01 61 54 69 01 62 46",
     {"I {\"a\"@0} true", "I {\"b\"@1} false", "V {}"}},
    {"typed object of arrays", 1, "7b 24 5b 23 69 01 69 01 61 5d", {"I {\"a\"@0} []", "V {}"}},
    {"items of items",
     2,
     "5b 5b 69 01 69 02 5d 5b 7b 69 01 6b 54 7d 5d 5d",
     {"I [0][0] i8(1)", "I [0][1] i8(2)", "I [1][0] {\"k\": true}", "V [[], []]"}},
    {"deep records", 1, "5b 5b 5b 69 01 5d 5d 5b 5d 5d", {"I [0] [[i8(1)]]", "I [1] []", "V []"}},
    {"no-op items", 1, "5b 4e 69 01 5d", {"I [0] noop", "I [1] i8(1)", "V []"}},
    {"empty array", 1, "5b 5d", {"V []"}},
    {"scalar at the top", 1, "69 05", {"V i8(5)"}},
    {"shallower than the depth", 3, "5b 69 01 5b 5d 5d", {"V [i8(1), []]"}},
    {"one value after another",
     1,
     "5b 69 01 5d 69 02 5b 69 03 5d",
     {"I [0] i8(1)", "V []", "V i8(2)", "I [0] i8(3)", "V []"}},
};

TEST_F(ParserItemDelivery, EveryDocumentAtEveryDepthOnEveryPath) {
  for (const DeliveryCase &row : kCases) {
    SCOPED_TRACE(row.name);
    expect_delivery(lib(), delivering(row.depth), row.hex, row.expected);
  }
}

TEST_F(ParserItemDelivery, WithoutTheItemCallbackValuesStayWhole) {
  qels_test::ParserRecorder recorder;
  recorder.context()->item = nullptr;
  const qels_parser_settings settings = delivering(1);
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib(), &settings, recorder.context(), &parser));
  const auto bytes = from_hex("5b 69 01 69 02 5d");
  EXPECT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data(), bytes.size()));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_EQ(std::vector<std::string>{"V [i8(1), i8(2)]"}, recorder.lines());
}

// Each delivered item has the budget of a top-level value, and the items above the delivery
// depth share the enclosing value's; the delivering container's own items count against
// neither, so its length is bounded only by the container-length limit.
TEST_F(ParserItemDelivery, ItemBudgetCountsEachItemAndTheRestApart) {
  const char kItems[] = "E Reached limit of total items";
  qels_parser_settings settings = delivering(1);
  settings.limit_total_items = 2;
  expect_delivery(lib(), settings, "5b 5b 69 01 69 02 5d 5b 69 03 69 04 5d 5b 69 05 69 06 5d 5d",
                  {"I [0] [i8(1), i8(2)]", "I [1] [i8(3), i8(4)]", "I [2] [i8(5), i8(6)]", "V []"});
  expect_delivery(lib(), settings, "5b 5b 69 01 69 02 5d 5b 69 03 69 04 69 05 5d 5d",
                  {"I [0] [i8(1), i8(2)]", kItems});
  expect_delivery(lib(), settings, "5b 23 69 03 69 01 69 02 69 03",
                  {"I [0] i8(1)", "I [1] i8(2)", "I [2] i8(3)", "V []"});
  settings.limit_total_items = 1;
  expect_delivery(lib(), settings, "5b 5b 23 69 02 69 01 69 02", {kItems});
  settings = delivering(2);
  settings.limit_total_items = 2;
  expect_delivery(lib(), settings, "5b 5b 69 01 5d 5b 69 02 5d 5b 69 03 5d 5d",
                  {"I [0][0] i8(1)", "I [1][0] i8(2)", kItems});
}

TEST_F(ParserItemDelivery, OtherLimitsHoldAsWithoutDelivery) {
  qels_parser_settings settings = delivering(1);
  settings.limit_container_length = 2;
  expect_delivery(lib(), settings, "5b 69 01 69 02 69 03 5d",
                  {"I [0] i8(1)", "I [1] i8(2)", "E Reached limit of container length"});
  settings = delivering(1);
  settings.limit_recursion_level = 2;
  expect_delivery(lib(), settings, "5b 5b 69 01 5d 5b 5b 5d 5d 5d",
                  {"I [0] [i8(1)]", "E Reached limit of recursion level"});
  settings = delivering(1);
  settings.limit_string_length = 1;
  expect_delivery(lib(), settings, "5b 53 69 01 61 53 69 02 61 62 5d",
                  {"I [0] \"a\"", "E Reached limit of string length"});
}

// The byte counter restarts after every callback that hands a value over, items included.
TEST_F(ParserItemDelivery, ByteLimitCountsFromTheLastItem) {
  const char *stream = "5b 69 01 69 02 69 03 69 04 5d";
  qels_parser_settings settings = delivering(1);
  settings.limit_bytes_since_last_callback = 3;
  expect_delivery(lib(), settings, stream,
                  {"I [0] i8(1)", "I [1] i8(2)", "I [2] i8(3)", "I [3] i8(4)", "V []"});
  settings.item_depth = 0;
  expect_delivery(lib(), settings, stream, {"E Reached limit of bytes since last callback"});
}

// A refusal in the middle: the items before it were delivered, and freeing the parser
// releases the partial record (the fixture checks that nothing is left).
TEST_F(ParserItemDelivery, ErrorInTheMiddleKeepsWhatWasDelivered) {
  expect_delivery(lib(), delivering(1), "5b 7b 69 01 61 69 01 7d 7b 69 01 61 53 69 ff",
                  {"I [0] {\"a\": i8(1)}", "E Got int8 negative length"});
  expect_delivery(lib(), delivering(1), "5b 69 01 7b 69 01 61 5b 69 02 51",
                  {"I [0] i8(1)", "E At 10 [81] unknown marker"});
}

// One record of the array that the bounded-memory run reads: an object of an id, a name and a
// list of three numbers, about 60 bytes.
void append_record(std::vector<std::uint8_t> &bytes, std::uint32_t id) {
  const std::string name = "record number " + std::to_string(id);
  const std::uint8_t head[] = {'{',
                               'U',
                               2,
                               'i',
                               'd',
                               'l',
                               static_cast<std::uint8_t>(id >> 24),
                               static_cast<std::uint8_t>(id >> 16),
                               static_cast<std::uint8_t>(id >> 8),
                               static_cast<std::uint8_t>(id),
                               'U',
                               4,
                               'n',
                               'a',
                               'm',
                               'e',
                               'S',
                               'U',
                               static_cast<std::uint8_t>(name.size())};
  bytes.insert(bytes.end(), std::begin(head), std::end(head));
  bytes.insert(bytes.end(), name.begin(), name.end());
  const std::uint8_t tail[] = {'U', 4, 'l', 'i',  's',  't', '[', 'U', 1,
                               'U', 2, 'd', 0x3f, 0x80, 0,   0,   ']', '}'};
  bytes.insert(bytes.end(), std::begin(tail), std::end(tail));
}

struct Held {
  std::uint64_t most = 0;
  std::uint32_t items = 0;
  bool in_order = true;
};

void note_held(Held &held) {
  held.most = std::max(held.most, qels_test::allocation_counts().bytes_outstanding);
}

// The memory the parser holds while it reads an array of `records` records in 4 KiB chunks,
// as the counting allocator sees it at every item and after every chunk.
Held read_records(qels_library *lib, std::uint32_t records) {
  std::vector<std::uint8_t> bytes = {'['};
  for (std::uint32_t id = 0; id < records; ++id) append_record(bytes, id);
  bytes.push_back(']');
  Held held;
  qels_parser_context context{};
  context.userdata = &held;
  context.parsed = [](qels_parser_context *, qels_prmtv *value) {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  };
  context.error = [](qels_parser_context *context, qels_parser_error *) {
    static_cast<Held *>(context->userdata)->in_order = false;
  };
  context.free = [](qels_parser_context *) {};
  context.item = [](qels_parser_context *context, const qels_item_path *path, qels_prmtv *item) {
    auto &held = *static_cast<Held *>(context->userdata);
    note_held(held);
    held.in_order = held.in_order && path->depth == 1 && path->steps[0].index == held.items;
    ++held.items;
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&item));
  };
  qels_parser_settings settings = delivering(1);
  settings.limit_total_items = 64;
  qels_parser *parser = nullptr;
  EXPECT_EQ(QELS_OK, qels_parser_new(lib, &settings, &context, &parser));
  const std::uint64_t before = qels_test::allocation_counts().bytes_outstanding;
  for (std::size_t at = 0; at < bytes.size(); at += 4096) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(4096, bytes.size() - at));
    if (qels_parser_parse(parser, bytes.data() + at, length) != QELS_OK) held.in_order = false;
    note_held(held);
  }
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  held.most -= before;
  return held;
}

// A growing array costs the parser nothing more: at most one record is held at a time, and
// the item budget of 64 is each record's own.
TEST_F(ParserItemDelivery, LongArrayOfRecordsInBoundedMemory) {
  const Held few = read_records(lib(), 1000);
  const Held many = read_records(lib(), 100000);
  EXPECT_TRUE(few.in_order);
  EXPECT_TRUE(many.in_order);
  EXPECT_EQ(100000u, many.items);
  EXPECT_LT(many.most, 64u * 1024);
  EXPECT_LE(many.most, few.most + 4096);
}

}  // namespace
