// Arrays and objects: the three forms, their bytes and listings, through the entry points and
// through the runners that the strategies make; and both paths agreeing on random trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

// Checks container output in two ways. Tables pair a small value with its exact bytes and listing
// and pass each row to check_output_case, while the remaining tests build larger or random values
// and compare the writer's entry points with runner_bytes and runner_listing. Builders such as
// array and object take over the children given to them, so a test holds just the outermost value
// in an Owned. TreeMaker supplies the random trees, which depend on nothing but the seed.
class WriterContainer : public CountingLibraryTest {};

// Fills the list with copies of one pointer, the shared null, so a large count costs no allocation
// per item.
qels_prmtv *nulls(qels_library *lib, int count) {
  std::vector<qels_prmtv *> items(count, qels_prmtv_null());
  return array(lib, items);
}

// A row holds a name, a maker, the expected bytes in hex and the expected listing. One or two
// items give the plain form, closed by 5d. From three items on a count is written, and a type as
// well when the items share a marker.
const OutputCase kArrays[] = {
    {"empty", [](qels_library *l) { return array(l, {}); }, "5b 5d", "[[][]]"},
    {"one null", [](qels_library *l) { return array(l, {qels_prmtv_null()}); }, "5b 5a 5d",
     lines({"[[]", "    [Z]", "[]]"})},
    {"two uint8, plain below the threshold",
     [](qels_library *l) {
       return array(l, {uint8(l, 1), uint8(l, 2)});
     },
     "5b 55 01 55 02 5d", lines({"[[]", "    [U][1]", "    [U][2]", "[]]"})},
    {"three int8, typed",
     [](qels_library *l) {
       // The shared marker 69 moves into the header after 24, so the three items shrink to their
       // payloads 01 02 03, and the count makes a closing 5d unnecessary.
       return array(l, {int8(l, 1), int8(l, 2), int8(l, 3)});
     },
     "5b 24 69 23 55 03 01 02 03",
     lines({"[[][$][i][#][U][3]", "    [1]", "    [2]", "    [3]", "[]]"})},
    {"uint8, int16, int32: counted",
     [](qels_library *l) {
       // Three widths mean no common marker, so each item keeps its own: 300 is 49 01 2c and 70000
       // is 6c 00 01 11 70, high byte first.
       return array(l, {integer(l, 1), integer(l, 300), integer(l, 70000)});
     },
     "5b 23 55 03 55 01 49 01 2c 6c 00 01 11 70",
     lines({"[[][#][U][3]", "    [U][1]", "    [I][300]", "    [l][70000]", "[]]"})},
    {"three nulls: typed on one line", [](qels_library *l) { return nulls(l, 3); },
     "5b 24 5a 23 55 03", "[[][$][Z][#][U][3][]]"},
    {"three strings: typed S",
     [](qels_library *l) {
       // A typed string drops its marker 53 but keeps its length, so "a" is still 55 01 61.
       return array(l, {str(l, "a"), str(l, "b"), str(l, "c")});
     },
     "5b 24 53 23 55 03 55 01 61 55 01 62 55 01 63",
     lines({"[[][$][S][#][U][3]", "    [U][1][a]", "    [U][1][b]", "    [U][1][c]", "[]]"})},
    {"nested array",
     [](qels_library *l) {
       return array(l, {array(l, {uint8(l, 1), uint8(l, 2)})});
     },
     "5b 5b 55 01 55 02 5d 5d",
     lines({"[[]", "    [[]", "        [U][1]", "        [U][2]", "    []]", "[]]"})},
    {"three empty arrays: typed [",
     [](qels_library *l) {
       // The header's type stands for each item's opening 5b. The items are plain, so each still
       // needs its closing 5d.
       return array(l, {array(l, {}), array(l, {}), array(l, {})});
     },
     "5b 24 5b 23 55 03 5d 5d 5d",
     lines({"[[][$][[][#][U][3]", "    []]", "    []]", "    []]", "[]]"})},
    {"true, false, true: counted",
     [](qels_library *l) {
       // True and false have different markers, 54 and 46, so three booleans get a count but no
       // type.
       return array(l, {qels_prmtv_true(), qels_prmtv_false(), qels_prmtv_true()});
     },
     "5b 23 55 03 54 46 54", lines({"[[][#][U][3]", "    [T]", "    [F]", "    [T]", "[]]"})},
    {"typed arrays of counted arrays",
     [](qels_library *l) {
       // Each inner array keeps its own form after losing its 5b: the single null is 5a 5d, the
       // three nulls are just the header 24 5a 23 55 03, and the mixed one is 23 55 03 followed by
       // its marked items.
       return array(l, {nulls(l, 1), nulls(l, 3),
                        array(l, {qels_prmtv_true(), uint8(l, 7), qels_prmtv_true()})});
     },
     "5b 24 5b 23 55 03 5a 5d 24 5a 23 55 03 23 55 03 54 55 07 54",
     lines({"[[][$][[][#][U][3]", "    ", "        [Z]", "    []]", "    [$][Z][#][U][3][]]",
            "    [#][U][3]", "        [T]", "        [U][7]", "        [T]", "    []]", "[]]"})},
};

// Same row layout as the arrays. Each member is a key followed by its value, and the typed forms
// take the marker away from the value alone.
const OutputCase kObjects[] = {
    {"empty", [](qels_library *l) { return object(l, {}); }, "7b 7d", "[{][}]"},
    {"two strings, plain",
     [](qels_library *l) {
       // A key is written as length and text without a marker, 55 01 61, whereas the string value
       // after it carries 53.
       return object(l, {{"a", str(l, "x")}, {"bc", str(l, "yz")}});
     },
     "7b 55 01 61 53 55 01 78 55 02 62 63 53 55 02 79 7a 7d",
     lines({"[{]", "    [U][1][a][S][U][1][x]", "    [U][2][bc][S][U][2][yz]", "[}]"})},
    {"three uint8, typed U",
     [](qels_library *l) {
       return object(l, {{"a", uint8(l, 1)}, {"b", uint8(l, 2)}, {"c", uint8(l, 3)}});
     },
     "7b 24 55 23 55 03 55 01 61 01 55 01 62 02 55 01 63 03",
     lines({"[{][$][U][#][U][3]", "    [U][1][a][1]", "    [U][1][b][2]", "    [U][1][c][3]",
            "[}]"})},
    {"mixed members, counted",
     [](qels_library *l) {
       // The members are added as c, a, b but expected as a, b, c: output follows key order, not
       // insertion order.
       return object(l, {{"c", qels_prmtv_null()}, {"a", uint8(l, 1)}, {"b", str(l, "x")}});
     },
     "7b 23 55 03 55 01 61 55 01 55 01 62 53 55 01 78 55 01 63 5a",
     lines({"[{][#][U][3]", "    [U][1][a][U][1]", "    [U][1][b][S][U][1][x]", "    [U][1][c][Z]",
            "[}]"})},
    {"three nulls, typed Z, still one line per member",
     [](qels_library *l) {
       // Unlike an array of nulls, the body cannot be left out, because the keys still have to be
       // written.
       return object(
           l, {{"a", qels_prmtv_null()}, {"b", qels_prmtv_null()}, {"c", qels_prmtv_null()}});
     },
     "7b 24 5a 23 55 03 55 01 61 55 01 62 55 01 63",
     lines({"[{][$][Z][#][U][3]", "    [U][1][a]", "    [U][1][b]", "    [U][1][c]", "[}]"})},
    {"array member",
     [](qels_library *l) {
       return object(l, {{"k", array(l, {uint8(l, 1)})}});
     },
     "7b 55 01 6b 5b 55 01 5d 7d",
     lines({"[{]", "    [U][1][k][[]", "        [U][1]", "    []]", "[}]"})},
    {"object member",
     [](qels_library *l) {
       return object(l, {{"o", object(l, {{"p", qels_prmtv_true()}})}});
     },
     "7b 55 01 6f 7b 55 01 70 54 7d 7d",
     lines({"[{]", "    [U][1][o][{]", "        [U][1][p][T]", "    [}]", "[}]"})},
    {"empty key",
     [](qels_library *l) {
       return object(l, {{"", qels_prmtv_false()}});
     },
     "7b 55 00 46 7d", lines({"[{]", "    [U][0][][F]", "[}]"})},
    {"key with a zero byte",
     [](qels_library *l) {
       // The explicit length 3 keeps the bytes after the zero, which a plain literal would lose.
       // The expected line needs its length, 18, for the same reason.
       return object(l, {{std::string_view("a\0b", 3), qels_prmtv_true()}});
     },
     "7b 55 03 61 00 62 54 7d", lines({"[{]", std::string_view("    [U][3][a\0b][T]", 18), "[}]"})},
    {"array of objects",
     [](qels_library *l) {
       return array(l, {object(l, {}), object(l, {{"a", qels_prmtv_null()}}), object(l, {})});
     },
     "5b 24 7b 23 55 03 7d 55 01 61 5a 7d 7d",
     // A typed item lists no marker token, so the member's line break follows the indent.
     lines({"[[][$][{][#][U][3]", "    [}]", "    ", "        [U][1][a][Z]", "    [}]", "    [}]",
            "[]]"})},
};

TEST_F(WriterContainer, Arrays) {
  for (const OutputCase &c : kArrays) check_output_case(lib(), c);
}

TEST_F(WriterContainer, Objects) {
  for (const OutputCase &c : kObjects) check_output_case(lib(), c);
}

// Counts above 255 take a wider integer; the listing keeps one line per item.
TEST_F(WriterContainer, CountWidths) {
  // 256 is the first count that no longer fits in U, so it becomes 49 01 00. Being typed nulls,
  // the items add neither bytes nor lines.
  RecordingWriter writer(lib());
  Owned many(nulls(lib(), 256));
  EXPECT_EQ(from_hex("5b 24 5a 23 49 01 00"), writer.write(many.get()));
  EXPECT_EQ("[[][$][Z][#][I][256][]]", writer.print(many.get()));

  std::vector<qels_prmtv *> items;
  // Alternating markers rule out a type, so the items stay in the output. 40000 is above the int16
  // maximum of 32767, so the count is written as l, 00 00 9c 40.
  for (int i = 0; i < 40000; ++i) items.push_back(i % 2 == 0 ? qels_prmtv_true() : uint8(lib(), 1));
  Owned mixed(array(lib(), items));
  const auto bytes = *writer.write(mixed.get());
  EXPECT_EQ(from_hex("5b 23 6c 00 00 9c 40 54 55 01"),
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10));
  EXPECT_EQ(bytes, runner_bytes(writer.get(), mixed.get()));
  const std::string listing = *writer.print(mixed.get());
  const std::string head = "[[][#][l][40000]\n    [T]\n    [U][1]\n";
  EXPECT_EQ(head, listing.substr(0, head.size()));
  EXPECT_EQ(listing, runner_listing(writer.get(), mixed.get()));
}

// The runner of a typed array holds the first item's runner as its type runner.
TEST_F(WriterContainer, RunnerShape) {
  RecordingWriter writer(lib());
  Owned value(array(lib(), {int8(lib(), 1), int8(lib(), 2), int8(lib(), 3)}));
  qels_writer_prmtv_runner *runner = nullptr;
  // Starting at indent 4 rather than 0 shows that items are placed relative to their container:
  // theirs is 4 + 4 = 8.
  ASSERT_EQ(QELS_OK, qels_writer_prmtv_write_strategy_array(writer.get(), value.get(), 4, &runner));
  const auto *context =
      static_cast<const qels_writer_prmtv_write_strategy_context_array *>(runner->userdata);
  EXPECT_EQ('[', runner->marker);
  EXPECT_EQ(4u, runner->indent);
  EXPECT_EQ(3u, context->length);
  EXPECT_EQ(0u, context->was_upgraded);
  EXPECT_EQ(1u, context->multiline);
  // This compares pointers, not contents: the type runner is the same object as the first item's
  // runner, so code that frees a context must not free both.
  EXPECT_EQ(context->item_runners[0], context->type_runner);
  EXPECT_EQ(8u, context->item_runners[2]->indent);
  ASSERT_NE(nullptr, context->count_runner);
  EXPECT_EQ('U', context->count_runner->marker);
  // Freeing the root has to release the item and count runners too, since the test frees nothing
  // else and the fixture checks for leftover allocations.
  runner->free(runner);

  // One member is below the threshold, so the plain form is chosen and neither a count runner nor
  // a type runner exists.
  Owned plain(object(lib(), {{"a", qels_prmtv_null()}}));
  ASSERT_EQ(QELS_OK,
            qels_writer_prmtv_write_strategy_object(writer.get(), plain.get(), 0, &runner));
  const auto *object_context =
      static_cast<const qels_writer_prmtv_write_strategy_context_object *>(runner->userdata);
  EXPECT_EQ(nullptr, object_context->count_runner);
  EXPECT_EQ(nullptr, object_context->type_runner);
  EXPECT_EQ(4u, object_context->value_runners[0]->indent);
  runner->free(runner);
}

// Writing leaves the value as it was and does not take it over.
TEST_F(WriterContainer, ValueIsUnchanged) {
  RecordingWriter writer(lib());
  Owned value(array(lib(), {integer(lib(), 1), integer(lib(), 300), str(lib(), "x")}));
  ASSERT_TRUE(writer.write(value.get()).has_value());
  ASSERT_TRUE(writer.print(value.get()).has_value());
  uint32_t length = 0;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_length(value.get(), &length));
  EXPECT_EQ(3u, length);
  qels_prmtv *second = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_at(value.get(), 1, &second));
  qels_prmtv_type type = QELS_TYPE_NULL;
  EXPECT_EQ(QELS_OK, qels_prmtv_get_type(second, &type));
  EXPECT_EQ(QELS_TYPE_INT16, type);
}

// ---- both paths agree on random trees -------------------------------------------------------

class TreeMaker {
 public:
  // Draws are taken straight from the engine with %, not through library distributions, so the
  // seed shown in a failure's trace rebuilds the same tree.
  TreeMaker(qels_library *lib, std::uint64_t seed) : lib_(lib), random_(seed) {}

  // Returns a value that the caller must own or hand to a container.
  qels_prmtv *value(int depth) {
    // Kinds 14 to 17 are the containers. Below depth 4 they are no longer drawn, which ends the
    // recursion: containers occur at depths 0 to 4 and hold scalars at depth 5.
    const int kind = static_cast<int>(random_() % (depth > 4 ? 14 : 18));
    switch (kind) {
      case 0:
        return qels_prmtv_null();
      case 1:
        return qels_prmtv_noop();
      case 2:
        return qels_prmtv_true();
      case 3:
        return qels_prmtv_false();
      case 4:
        return int8(lib_, static_cast<std::int8_t>(random_()));
      case 5:
        return uint8(lib_, static_cast<std::uint8_t>(random_()));
      case 6:
        return int16(lib_, static_cast<std::int16_t>(random_()));
      case 7:
        return int32(lib_, static_cast<std::int32_t>(random_()));
      case 8:
        return int64(lib_, static_cast<std::int64_t>(random_()));
      case 9:
        // Dividing a 32-bit integer keeps the result finite while giving it a fraction.
        return float32(lib_, static_cast<float>(static_cast<std::int32_t>(random_())) / 7.0f);
      case 10:
        return float64(lib_, static_cast<double>(static_cast<std::int64_t>(random_())) / 3e9);
      case 11:
        return character(lib_, static_cast<char>(random_()));
      case 12:
        return str(lib_, text());
      case 13:
        return hpn(lib_, std::to_string(static_cast<std::int64_t>(random_())));
      case 14:
      case 15:
        return items(depth);
      default:
        return members(depth);
    }
  }

 private:
  // Runs of one type now and then, so that typed forms come up too.
  std::vector<qels_prmtv *> children(int depth) {
    if (random_() % 5 == 0) return integers();
    const int count = static_cast<int>(random_() % 7);
    std::vector<qels_prmtv *> result;
    const bool uniform = random_() % 2 == 0;
    for (int i = 0; i < count; ++i)
      result.push_back(uniform ? (random_() % 2 ? qels_prmtv_null() : str(lib_, text()))
                               : value(depth + 1));
    if (uniform && !result.empty() && random_() % 3 == 0)
      for (auto &item : result)
        if (item != qels_prmtv_null()) {
          EXPECT_EQ(QELS_OK, qels_prmtv_free(&item));
          item = qels_prmtv_null();
        }
    return result;
  }
  // Integers of mostly one width among a few narrower ones, so that some are upgraded.
  std::vector<qels_prmtv *> integers() {
    static constexpr std::int64_t kWidths[] = {1, -100, 300, 70000, 1099511627776};
    const std::int64_t wide = kWidths[2 + random_() % 3];
    std::vector<qels_prmtv *> result;
    for (int i = static_cast<int>(random_() % 14); i > 0; --i)
      result.push_back(integer(lib_, random_() % 4 == 0 ? kWidths[random_() % 5] : wide));
    return result;
  }
  qels_prmtv *items(int depth) { return array(lib_, children(depth)); }
  qels_prmtv *members(int depth) {
    qels_prmtv *object_value = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_object(lib_, &object_value));
    for (qels_prmtv *child : children(depth)) {
      const std::string key = text();
      EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object_value, static_cast<uint32_t>(key.size()),
                                               key.data(), child));
    }
    return object_value;
  }
  std::string text() {
    std::string t(random_() % 6, 'a');
    for (char &c : t) c = static_cast<char>('a' + random_() % 26);
    return t;
  }

  qels_library *lib_;
  std::mt19937_64 random_;
};

TEST_F(WriterContainer, EntryPointsMatchRunners) {
  RecordingWriter writer(lib());
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    TreeMaker maker(lib(), seed);
    Owned value(maker.value(0));
    // The runner tree serves as the reference for the direct path, so a mismatch shows that the
    // two disagree, not which of them is wrong.
    EXPECT_EQ(runner_bytes(writer.get(), value.get()), writer.write(value.get()));
    EXPECT_EQ(runner_listing(writer.get(), value.get()), writer.print(value.get()));
  }
}

}  // namespace
