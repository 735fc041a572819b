// Integer upgrades: which containers of mixed integer widths are widened so that they come out
// typed, the bytes and listings that result, the metrics and width operations on their own,
// and the container handed to the writer staying as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

// Adds nothing to its base, which supplies lib(). The tests here share the builders and tables
// below: mixed containers are described as runs of integers, and expected results are worked out
// from the counts of each width.
class WriterUpgrade : public CountingLibraryTest {};

using metrics = qels_writer_prmtv_upgrade_strategy_ints_metrics;

constexpr std::int64_t kBig = 1099511627776;  // 2^40: an int64 by qels_prmtv_int

// Runs of integers made with qels_prmtv_int: {number, times}.
using runs = std::initializer_list<std::pair<std::int64_t, int>>;

// Expands the runs in order, so {{1, 1}, {300, 4}} gives 1, 300, 300, 300, 300. The numbers pick
// their own types: 1 and 200 become uint8, -1 int8, 300 int16, 70000 int32 and 2^40 int64. The new
// values have no owner yet, so the caller has to put them into a container.
std::vector<qels_prmtv *> int_items(qels_library *lib, runs numbers) {
  std::vector<qels_prmtv *> items;
  for (const auto &[number, times] : numbers)
    for (int i = 0; i < times; ++i) items.push_back(integer(lib, number));
  return items;
}

qels_prmtv *int_array(qels_library *lib, runs numbers) {
  return array(lib, int_items(lib, numbers));
}

// The same integers as members under the keys a, b, c, ...
qels_prmtv *int_object(qels_library *lib, runs numbers) {
  qels_prmtv *value = object(lib, {});
  // One letter per member, passed with length 1 and therefore without a terminator. Runs have to
  // stay below 26 numbers, as some tests add a member z themselves and a repeated key would not
  // add a new one.
  char key = 'a';
  for (qels_prmtv *item : int_items(lib, numbers)) {
    EXPECT_EQ(QELS_OK, qels_prmtv_object_set(value, 1, &key, item));
    ++key;
  }
  return value;
}

// Puts a space before each copy, so the result can be appended straight to other hex text: two
// times "01" gives " 01 01".
std::string repeat(int times, const std::string &hex) {
  std::string result;
  for (int i = 0; i < times; ++i) result += " " + hex;
  return result;
}

// Payloads without a marker: typed cases repeat them as they are, counted ones put 6c or 4c in
// front. Both strings have to be defined above kCases, whose rows are built from them when the
// program starts.
const std::string kInt32 = "00 01 11 70";              // 70000
const std::string kInt64 = "00 00 01 00 00 00 00 00";  // 2^40

// The rows mostly come in pairs around the edge of a rule, one where it just holds and one with a
// single wide item fewer, so changing a weight or the constant in a rule breaks at least one of
// them. B is the number of bytes that the item count takes.
const OutputCase kCases[] = {
    // int16: count_of_16 >= B + 3, B = 1 up to 255 items.
    {"1 and four 300: int16",
     [](qels_library *l) {
       // Four int16 items meet 1 + 3 = 4. The header names the type once, the items drop their
       // markers, and 1 is widened to 00 01. As the count tells where the array ends, the bytes
       // have no closing bracket, though the listing still shows one.
       return int_array(l, {{1, 1}, {300, 4}});
     },
     "5b 24 49 23 55 05 00 01 01 2c 01 2c 01 2c 01 2c",
     lines({"[[][$][I][#][U][5]", "    [1]", "    [300]", "    [300]", "    [300]", "    [300]",
            "[]]"})},
    {"1 and three 300: counted",
     [](qels_library *l) {
       // Three items miss the required four, so the array keeps its widths and a marker goes in
       // front of each item.
       return int_array(l, {{1, 1}, {300, 3}});
     },
     "5b 23 55 04 55 01 49 01 2c 49 01 2c 49 01 2c", ""},
    {"int8 -1 is sign-extended",
     [](qels_library *l) {
       return int_array(l, {{-1, 1}, {300, 4}});
     },
     "5b 24 49 23 55 05 ff ff 01 2c 01 2c 01 2c 01 2c", ""},
    {"uint8 200 is zero-extended",
     [](qels_library *l) {
       // The top bit of c8 is set, so treating the byte as signed would give ff c8, which is -56
       // instead of 200.
       return int_array(l, {{200, 1}, {300, 4}});
     },
     "5b 24 49 23 55 05 00 c8 01 2c 01 2c 01 2c 01 2c", ""},
    {"1, 300, 70000: counted",
     [](qels_library *l) {
       // No rule holds here. The int32 item rules out int16, and a single int32 is far short of
       // the 1 + 1 + 2 + 3 = 7 needed for int32.
       return int_array(l, {{1, 1}, {300, 1}, {70000, 1}});
     },
     "5b 23 55 03 55 01 49 01 2c 6c 00 01 11 70", ""},
    // int32: count_of_32 >= B + count_of_8 + 2 * count_of_16 + 3.
    {"1 and five 70000: int32",
     [](qels_library *l) {
       // The rule asks for 1 + 1 + 0 + 3 = 5 items of int32, and there are exactly five.
       return int_array(l, {{1, 1}, {70000, 5}});
     },
     "5b 24 6c 23 55 06 00 00 00 01" + repeat(5, kInt32), ""},
    {"1 and four 70000: counted",
     [](qels_library *l) {
       return int_array(l, {{1, 1}, {70000, 4}});
     },
     "5b 23 55 05 55 01" + repeat(4, "6c " + kInt32), ""},
    {"300 and six 70000: int32 (an int16 weighs 2)",
     [](qels_library *l) {
       // With no 8-bit item and one int16 the rule asks for 1 + 0 + 2 + 3 = 6, one more than an
       // 8-bit item in its place would need.
       return int_array(l, {{300, 1}, {70000, 6}});
     },
     "5b 24 6c 23 55 07 00 00 01 2c" + repeat(6, kInt32), ""},
    {"300 and five 70000: counted",
     [](qels_library *l) {
       return int_array(l, {{300, 1}, {70000, 5}});
     },
     "5b 23 55 06 49 01 2c" + repeat(5, "6c " + kInt32), ""},
    // int64: count_of_64 >= B + 3 * (count_of_8 + 1) + 5 * count_of_16 + 6 * count_of_32.
    {"1 and seven 2^40: int64",
     [](qels_library *l) {
       // The rule asks for 1 + 3 * (1 + 1) = 7 items of int64, and there are exactly seven.
       return int_array(l, {{1, 1}, {kBig, 7}});
     },
     "5b 24 4c 23 55 08 00 00 00 00 00 00 00 01" + repeat(7, kInt64), ""},
    {"1 and six 2^40: counted",
     [](qels_library *l) {
       return int_array(l, {{1, 1}, {kBig, 6}});
     },
     "5b 23 55 07 55 01" + repeat(6, "4c " + kInt64), ""},
    {"-1 and seven 2^40: sign-extended",
     [](qels_library *l) {
       return int_array(l, {{-1, 1}, {kBig, 7}});
     },
     "5b 24 4c 23 55 08 ff ff ff ff ff ff ff ff" + repeat(7, kInt64), ""},
    {"300 and nine 2^40: int64 (an int16 weighs 5)",
     [](qels_library *l) {
       // The factor 3 applies even without 8-bit items: 1 + 3 * (0 + 1) + 5 = 9.
       return int_array(l, {{300, 1}, {kBig, 9}});
     },
     "5b 24 4c 23 55 0a 00 00 00 00 00 00 01 2c" + repeat(9, kInt64), ""},
    {"300 and eight 2^40: counted",
     [](qels_library *l) {
       return int_array(l, {{300, 1}, {kBig, 8}});
     },
     "5b 23 55 09 49 01 2c" + repeat(8, "4c " + kInt64), ""},
    {"70000 and ten 2^40: int64 (an int32 weighs 6)",
     [](qels_library *l) {
       // Here the sum is 1 + 3 * (0 + 1) + 6 = 10, met exactly by the ten large numbers.
       return int_array(l, {{70000, 1}, {kBig, 10}});
     },
     "5b 24 4c 23 55 0b 00 00 00 00 00 01 11 70" + repeat(10, kInt64), ""},
    {"70000 and nine 2^40: counted",
     [](qels_library *l) {
       return int_array(l, {{70000, 1}, {kBig, 9}});
     },
     "5b 23 55 0a 6c 00 01 11 70" + repeat(9, "4c " + kInt64), ""},
    // Objects follow the same rules over their member values.
    {"object a to e: int16",
     [](qels_library *l) {
       // Keys take no part in the rule. They keep their own length marker, as in 55 01 61 for a,
       // and have no S, while the member values after them lose their markers.
       return int_object(l, {{1, 1}, {300, 4}});
     },
     "7b 24 49 23 55 05 55 01 61 00 01 55 01 62 01 2c 55 01 63 01 2c 55 01 64 01 2c 55 01 65 01 "
     "2c",
     lines({"[{][$][I][#][U][5]", "    [U][1][a][1]", "    [U][1][b][300]", "    [U][1][c][300]",
            "    [U][1][d][300]", "    [U][1][e][300]", "[}]"})},
    {"object a to d: counted",
     [](qels_library *l) {
       return int_object(l, {{1, 1}, {300, 3}});
     },
     "7b 23 55 04 55 01 61 55 01 55 01 62 49 01 2c 55 01 63 49 01 2c 55 01 64 49 01 2c", ""},
    {"object a to f: int32",
     [](qels_library *l) {
       return int_object(l, {{1, 1}, {70000, 5}});
     },
     "7b 24 6c 23 55 06 55 01 61 00 00 00 01 55 01 62 00 01 11 70 55 01 63 00 01 11 70 55 01 64 "
     "00 01 11 70 55 01 65 00 01 11 70 55 01 66 00 01 11 70",
     ""},
    {"three upgraded arrays, typed [",
     [](qels_library *l) {
       // The outer array holds no integers and is not upgraded itself; it comes out typed because
       // its three items are all arrays. Its header already names the bracket, so the inner arrays
       // drop their 5b but keep their own type and count.
       return array(l, {int_array(l, {{1, 1}, {300, 4}}), int_array(l, {{1, 1}, {300, 4}}),
                        int_array(l, {{-1, 1}, {300, 4}})});
     },
     "5b 24 5b 23 55 03" + repeat(2, "24 49 23 55 05 00 01 01 2c 01 2c 01 2c 01 2c") +
         " 24 49 23 55 05 ff ff 01 2c 01 2c 01 2c 01 2c",
     ""},
    {"upgraded array in an object",
     [](qels_library *l) {
       // One member is too few for a count, so the object ends with 7d, while the counted array
       // inside it has no closing bracket in the bytes.
       return object(l, {{"k", int_array(l, {{1, 1}, {kBig, 7}})}});
     },
     "7b 55 01 6b 5b 24 4c 23 55 08 00 00 00 00 00 00 00 01" + repeat(7, kInt64) + " 7d", ""},
    // An upgraded container nested in another one, which stays counted itself.
    {"upgraded item of a counted array",
     [](qels_library *l) {
       // The items differ in type, so the outer array is counted and the inner one keeps its 5b.
       // The listing adds four spaces per level, which puts the inner items at eight.
       return array(l, {int_array(l, {{1, 1}, {300, 4}}), qels_prmtv_null(), qels_prmtv_true()});
     },
     "5b 23 55 03 5b 24 49 23 55 05 00 01 01 2c 01 2c 01 2c 01 2c 5a 54",
     lines({"[[][#][U][3]", "    [[][$][I][#][U][5]", "        [1]", "        [300]",
            "        [300]", "        [300]", "        [300]", "    []]", "    [Z]", "    [T]",
            "[]]"})},
};

TEST_F(WriterUpgrade, BytesAndListings) {
  for (const OutputCase &c : kCases) check_output_case(lib(), c);
}

// The strategy's result and, when it upgrades, the type of every item of the copy.
struct Upgrade {
  qels_result result;
  std::vector<qels_prmtv_type> types;
};

Upgrade try_upgrade(const qels_prmtv *value) {
  qels_prmtv *copy = nullptr;
  Upgrade upgrade{qels_writer_prmtv_try_upgrade(value, &copy), {}};
  if (upgrade.result != QELS_OK) {
    EXPECT_EQ(nullptr, copy) << "a refusal must leave the out value untouched";
    return upgrade;
  }
  qels_prmtv_type container_type = QELS_TYPE_NULL;
  EXPECT_EQ(QELS_OK, qels_prmtv_get_type(value, &container_type));
  if (container_type == QELS_TYPE_ARRAY) {
    qels_array_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(copy, &iterator));
    while (qels_array_iterator_next(iterator) == QELS_OK) {
      qels_prmtv *item = nullptr;
      EXPECT_EQ(QELS_OK, qels_array_iterator_get(iterator, &item));
      EXPECT_EQ(QELS_OK, qels_prmtv_get_type(item, &upgrade.types.emplace_back()));
    }
    EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
  } else {
    qels_object_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(copy, &iterator));
    while (qels_object_iterator_next(iterator) == QELS_OK) {
      qels_prmtv *item = nullptr;
      EXPECT_EQ(QELS_OK, qels_object_iterator_get_value(iterator, &item));
      EXPECT_EQ(QELS_OK, qels_prmtv_get_type(item, &upgrade.types.emplace_back()));
    }
    EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
  }
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
  return upgrade;
}

// One item that is not an integer keeps any container as it is, wherever it stands.
TEST_F(WriterUpgrade, NonIntegerItemPreventsTheUpgrade) {
  qels_prmtv *(*const others[])(qels_library *) = {
      [](qels_library *) { return qels_prmtv_null(); },
      [](qels_library *) { return qels_prmtv_true(); },
      [](qels_library *l) { return float32(l, 1.5f); },
      [](qels_library *l) { return float64(l, 300.0); },
      [](qels_library *l) { return character(l, 'x'); },
      [](qels_library *l) { return str(l, "x"); },
      [](qels_library *l) { return hpn(l, "300"); },
      [](qels_library *l) {
        return int_array(l, {{300, 1}});
      },
      [](qels_library *l) { return object(l, {}); },
  };
  for (auto other : others) {
    for (const bool first : {true, false}) {
      std::vector<qels_prmtv *> items = int_items(lib(), {{1, 1}, {300, 8}});
      items.insert(first ? items.begin() : items.end(), other(lib()));
      Owned value(array(lib(), items));
      SCOPED_TRACE(describe_value(value.get()));
      EXPECT_EQ(QELS_ERROR, try_upgrade(value.get()).result);
      RecordingWriter writer(lib());
      const auto bytes = writer.write(value.get());
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(from_hex("5b 23 55 0a"),
                std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 4));
    }
  }
  Owned members(int_object(lib(), {{1, 1}, {300, 8}}));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(members.get(), 1, "z", qels_prmtv_null()));
  EXPECT_EQ(QELS_ERROR, try_upgrade(members.get()).result);
}

// With one width only there is nothing to widen: typed already, or (int8 with uint8, which
// count as one width) counted.
TEST_F(WriterUpgrade, OneWidthIsNeverUpgraded) {
  RecordingWriter writer(lib());
  // These numbers would fit 8 bits but were made as int16. Five of them would satisfy the bare
  // count rule, so the refusal comes from there being no second width.
  Owned int16s(array(lib(), {int16(lib(), 1), int16(lib(), 2), int16(lib(), 3), int16(lib(), 4),
                             int16(lib(), 5)}));
  EXPECT_EQ(QELS_ERROR, try_upgrade(int16s.get()).result);
  EXPECT_EQ(from_hex("5b 24 49 23 55 05 00 01 00 02 00 03 00 04 00 05"),
            writer.write(int16s.get()));

  // Nine items would be enough for the rules of int32 and int64 too. The braces give both numbers
  // the same type, which the list needs.
  for (const std::int64_t number : {std::int64_t{70000}, kBig}) {
    Owned same(int_array(lib(), {{number, 9}}));
    EXPECT_EQ(QELS_ERROR, try_upgrade(same.get()).result);
  }
  // Both types count as 8 bits wide but have different markers, 55 and 69, so the array can be
  // neither widened nor typed.
  Owned eights(int_array(lib(), {{1, 3}, {-1, 3}}));
  EXPECT_EQ(QELS_ERROR, try_upgrade(eights.get()).result);
  EXPECT_EQ(from_hex("5b 23 55 06 55 01 55 01 55 01 69 ff 69 ff 69 ff"),
            writer.write(eights.get()));
  Owned empty(array(lib(), {}));
  EXPECT_EQ(QELS_ERROR, try_upgrade(empty.get()).result);
}

// The rules pick the first width that holds, in the order int16, int32, int64, and count B in
// bytes of the item count: 1 up to 255 items, 2 from 256 on.
TEST_F(WriterUpgrade, TargetWidths) {
  const std::vector<qels_prmtv_type> int16s(255, QELS_TYPE_INT16);
  // 255 items keep B at 1, and four int16 items meet 1 + 3. One more item, as in the next array,
  // raises B to 2 and the requirement to five.
  Owned at_255(int_array(lib(), {{1, 251}, {300, 4}}));
  EXPECT_EQ(int16s, try_upgrade(at_255.get()).types);
  Owned at_256(int_array(lib(), {{1, 252}, {300, 4}}));
  EXPECT_EQ(QELS_ERROR, try_upgrade(at_256.get()).result);
  Owned five_at_256(int_array(lib(), {{1, 251}, {300, 5}}));
  EXPECT_EQ(QELS_OK, try_upgrade(five_at_256.get()).result);

  // int16 fails on the int32 item; int32 then holds.
  Owned to_int32(int_array(lib(), {{1, 1}, {300, 1}, {70000, 7}}));
  const Upgrade upgraded = try_upgrade(to_int32.get());
  EXPECT_EQ(std::vector<qels_prmtv_type>(9, QELS_TYPE_INT32), upgraded.types);
  // Objects through the second entry of the table.
  Owned object_to_int64(int_object(lib(), {{1, 1}, {kBig, 7}}));
  EXPECT_EQ(std::vector<qels_prmtv_type>(8, QELS_TYPE_INT64),
            try_upgrade(object_to_int64.get()).types);

  qels_prmtv *copy = nullptr;
  // The strategies take one kind of container each, so the array goes to the object strategy and
  // the other way round. A value that is no container is refused by both, which the string below
  // shows.
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_upgrade_strategy_object(at_255.get(), &copy));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_upgrade_strategy_array(object_to_int64.get(), &copy));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_upgrade_strategy_array(nullptr, &copy));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_upgrade_strategy_array(at_255.get(), nullptr));
  Owned text(str(lib(), "x"));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_try_upgrade(text.get(), &copy));
  EXPECT_EQ(nullptr, copy);
}

TEST_F(WriterUpgrade, Metrics) {
  // Counting goes by type: int64 5 joins 2^40 under 64 bits although it is small. 1 and -1 share
  // the 8-bit count, and the null and the string go to the rest, so the total is 2 + 1 + 1 + 2 + 2
  // = 8.
  Owned items(array(
      lib(), {integer(lib(), 1), integer(lib(), -1), integer(lib(), 300), integer(lib(), 70000),
              integer(lib(), kBig), int64(lib(), 5), qels_prmtv_null(), str(lib(), "x")}));
  // Filled with nines so that a count which is added to, or left alone, instead of starting at
  // zero gives a wrong number.
  metrics m{9, 9, 9, 9, 9, 9};
  ASSERT_EQ(QELS_OK,
            qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics(items.get(), &m));
  EXPECT_EQ(2u, m.count_of_8);
  EXPECT_EQ(1u, m.count_of_16);
  EXPECT_EQ(1u, m.count_of_32);
  EXPECT_EQ(2u, m.count_of_64);
  EXPECT_EQ(2u, m.count_of_rest);
  EXPECT_EQ(8u, m.count);

  Owned members(
      object(lib(), {{"a", uint8(lib(), 1)}, {"b", int32(lib(), 1)}, {"c", float64(lib(), 1)}}));
  m = metrics{9, 9, 9, 9, 9, 9};
  ASSERT_EQ(QELS_OK,
            qels_writer_prmtv_upgrade_strategy_ints_object_calculate_metrics(members.get(), &m));
  EXPECT_EQ(1u, m.count_of_8);
  EXPECT_EQ(0u, m.count_of_16);
  EXPECT_EQ(1u, m.count_of_32);
  EXPECT_EQ(0u, m.count_of_64);
  EXPECT_EQ(1u, m.count_of_rest);
  EXPECT_EQ(3u, m.count);

  // Refusals leave the metrics as they were.
  m = metrics{9, 9, 9, 9, 9, 9};
  // An array function given an object, and the reverse, must refuse before writing to the metrics,
  // which would otherwise lose their nines.
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics(members.get(), &m));
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_upgrade_strategy_ints_object_calculate_metrics(items.get(), &m));
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics(nullptr, &m));
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics(items.get(), nullptr));
  EXPECT_EQ(9u, m.count);
}

using width_operation = qels_result (*)(const metrics *, const qels_prmtv *, qels_prmtv **);
using metrics_operation = qels_result (*)(const qels_prmtv *, metrics *);

// The operation and the calculate function of a row have to be for the same kind of container,
// since the other kind is refused. Keeping both in the row lets one test body serve arrays and
// objects.
struct WidthCase {
  const char *name;
  width_operation operation;
  metrics_operation calculate;
  qels_prmtv_type target;
  qels_prmtv *(*applies)(qels_library *lib);  // a container whose rule holds
  qels_prmtv *(*too_few)(qels_library *lib);  // one whose rule just fails
};

const WidthCase kWidths[] = {
    {"array int16", qels_writer_prmtv_upgrade_strategy_array_ints_to_int16,
     qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics, QELS_TYPE_INT16,
     [](qels_library *l) {
       // Five int16 items against a requirement of 1 + 3 = 4; the next array has three. The
       // numbers include a negative int8 and a uint8 above 127, so both kinds of extension are
       // exercised.
       return int_array(l, {{-1, 1}, {200, 1}, {-300, 5}});
     },
     [](qels_library *l) {
       return int_array(l, {{-1, 1}, {200, 1}, {-300, 3}});
     }},
    {"array int32", qels_writer_prmtv_upgrade_strategy_array_ints_to_int32,
     qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics, QELS_TYPE_INT32,
     [](qels_library *l) {
       // The rule asks for 1 + 1 + 2 + 3 = 7, so seven items pass and the six in the next array
       // fail.
       return int_array(l, {{-1, 1}, {-300, 1}, {-70000, 7}});
     },
     [](qels_library *l) {
       return int_array(l, {{-1, 1}, {-300, 1}, {-70000, 6}});
     }},
    {"array int64", qels_writer_prmtv_upgrade_strategy_array_ints_to_int64,
     qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics, QELS_TYPE_INT64,
     [](qels_library *l) {
       // The rule asks for 1 + 3 * (1 + 1) + 6 = 13, so thirteen items pass and the twelve in the
       // next array fail.
       return int_array(l, {{200, 1}, {-70000, 1}, {-kBig, 13}});
     },
     [](qels_library *l) {
       return int_array(l, {{200, 1}, {-70000, 1}, {-kBig, 12}});
     }},
    {"object int16", qels_writer_prmtv_upgrade_strategy_object_ints_to_int16,
     qels_writer_prmtv_upgrade_strategy_ints_object_calculate_metrics, QELS_TYPE_INT16,
     [](qels_library *l) {
       return int_object(l, {{-1, 1}, {200, 1}, {-300, 5}});
     },
     [](qels_library *l) {
       return int_object(l, {{-1, 1}, {200, 1}, {-300, 3}});
     }},
    {"object int32", qels_writer_prmtv_upgrade_strategy_object_ints_to_int32,
     qels_writer_prmtv_upgrade_strategy_ints_object_calculate_metrics, QELS_TYPE_INT32,
     [](qels_library *l) {
       return int_object(l, {{-1, 1}, {-300, 1}, {-70000, 7}});
     },
     [](qels_library *l) {
       return int_object(l, {{-1, 1}, {-300, 1}, {-70000, 6}});
     }},
    {"object int64", qels_writer_prmtv_upgrade_strategy_object_ints_to_int64,
     qels_writer_prmtv_upgrade_strategy_ints_object_calculate_metrics, QELS_TYPE_INT64,
     [](qels_library *l) {
       return int_object(l, {{200, 1}, {-70000, 1}, {-kBig, 13}});
     },
     [](qels_library *l) {
       return int_object(l, {{200, 1}, {-70000, 1}, {-kBig, 12}});
     }},
};

// The items of a container as integers, in iteration order.
std::vector<std::int64_t> numbers_of(const qels_prmtv *value) {
  std::vector<std::int64_t> numbers;
  qels_bool is_array = QELS_FALSE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_array(value, &is_array));
  auto add = [&](const qels_prmtv *item) {
    EXPECT_EQ(QELS_OK, qels_prmtv_int_get(item, &numbers.emplace_back()));
  };
  if (is_array == QELS_TRUE) {
    qels_array_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(value, &iterator));
    qels_prmtv *item = nullptr;
    while (qels_array_iterator_next(iterator) == QELS_OK &&
           qels_array_iterator_get(iterator, &item) == QELS_OK)
      add(item);
    EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
  } else {
    qels_object_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(value, &iterator));
    qels_prmtv *item = nullptr;
    while (qels_object_iterator_next(iterator) == QELS_OK &&
           qels_object_iterator_get_value(iterator, &item) == QELS_OK)
      add(item);
    EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
  }
  return numbers;
}

// Each width operation on its own: a copy of the target type with the same numbers when its
// rule holds, and nothing at all (not one allocation) when it does not.
TEST_F(WriterUpgrade, WidthOperations) {
  for (const WidthCase &c : kWidths) {
    SCOPED_TRACE(c.name);
    Owned value(c.applies(lib()));
    // A separate copy taken before the upgrade. Comparing with it at the end shows that neither
    // the operation nor the full upgrade touched the container.
    const Owned before(copy_of(lib(), value.get()));
    metrics m{};
    // The operation does not count for itself but relies on the metrics passed in, so they have to
    // be calculated from the same container first.
    ASSERT_EQ(QELS_OK, c.calculate(value.get(), &m));
    qels_prmtv *copy = nullptr;
    ASSERT_EQ(QELS_OK, c.operation(&m, value.get(), &copy));
    Owned owned_copy(copy);
    EXPECT_EQ(numbers_of(value.get()), numbers_of(copy));
    // The full upgrade has to settle on the same width, which also shows that the narrower rules
    // tried before it did not hold for this container.
    EXPECT_EQ(std::vector<qels_prmtv_type>(m.count, c.target), try_upgrade(value.get()).types);
    EXPECT_TRUE(equal(before.get(), value.get()));

    Owned short_value(c.too_few(lib()));
    ASSERT_EQ(QELS_OK, c.calculate(short_value.get(), &m));
    // Taken after the container and its metrics are ready, so the comparison below sees what the
    // operation alone allocates.
    const std::size_t allocations = allocation_counts().allocations;
    qels_prmtv *none = nullptr;
    EXPECT_EQ(QELS_ERROR, c.operation(&m, short_value.get(), &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(allocations, allocation_counts().allocations);

    EXPECT_EQ(QELS_ERROR, c.operation(nullptr, value.get(), &none));
    EXPECT_EQ(QELS_ERROR, c.operation(&m, nullptr, &none));
    EXPECT_EQ(QELS_ERROR, c.operation(&m, value.get(), nullptr));
    Owned text(str(lib(), "x"));
    EXPECT_EQ(QELS_ERROR, c.operation(&m, text.get(), &none));
  }
}

// Metrics that do not describe the container cannot make a width operation lose digits or
// widen what is not an integer: it refuses and leaves nothing behind.
TEST_F(WriterUpgrade, WidthOperationRefusesItemsItCannotHold) {
  const metrics claims_int16{1, 4, 0, 0, 0, 5};
  qels_prmtv *copy = nullptr;
  Owned wider(int_array(lib(), {{1, 1}, {300, 3}, {70000, 1}}));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_upgrade_strategy_array_ints_to_int16(&claims_int16,
                                                                               wider.get(), &copy));
  Owned with_null(int_object(lib(), {{1, 1}, {300, 3}}));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(with_null.get(), 1, "z", qels_prmtv_null()));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_upgrade_strategy_object_ints_to_int16(
                            &claims_int16, with_null.get(), &copy));
  EXPECT_EQ(nullptr, copy);
}

// The runner of an upgraded container writes its own copy and releases it; the container
// handed in keeps its items, their types and their numbers.
TEST_F(WriterUpgrade, GivenContainerIsUnchanged) {
  Owned items(int_array(lib(), {{1, 1}, {300, 4}}));
  Owned members(int_object(lib(), {{1, 1}, {kBig, 7}}));
  // Neither the outer array nor its items are left out of the check: the inner array meets the
  // int32 rule with five items and the inner object the int16 rule with four, so both are widened
  // while the outer array is not.
  Owned nested(array(
      lib(), {int_array(lib(), {{1, 1}, {70000, 5}}), int_object(lib(), {{-1, 1}, {300, 4}})}));
  for (const qels_prmtv *value : {items.get(), members.get(), nested.get()}) {
    // All three routes run before the comparison, so a change made by any of them would show.
    const Owned before(copy_of(lib(), value));
    SCOPED_TRACE(describe_value(value));
    RecordingWriter writer(lib());
    ASSERT_TRUE(writer.write(value).has_value());
    ASSERT_TRUE(writer.print(value).has_value());
    ASSERT_TRUE(runner_bytes(writer.get(), value).has_value());
    EXPECT_TRUE(equal(before.get(), value));
  }

  RecordingWriter writer(lib());
  qels_writer_prmtv_runner *runner = nullptr;
  ASSERT_EQ(QELS_OK, qels_writer_prmtv_write_strategy_array(writer.get(), items.get(), 0, &runner));
  const auto *context =
      static_cast<const qels_writer_prmtv_write_strategy_context_array *>(runner->userdata);
  EXPECT_EQ(1u, context->was_upgraded);
  // Unlike a string runner, which points at the caller's value, this one points at the widened
  // copy.
  EXPECT_NE(items.get(), runner->prmtv);
  // A type runner exists because the upgraded array is written with a single type in its header,
  // and its marker is the one of the new width.
  ASSERT_NE(nullptr, context->type_runner);
  EXPECT_EQ('I', context->type_runner->marker);
  runner->free(runner);

  // Reuses the runner variable, so the array runner has to be freed before this call overwrites
  // the pointer.
  ASSERT_EQ(QELS_OK,
            qels_writer_prmtv_write_strategy_object(writer.get(), members.get(), 0, &runner));
  const auto *object_context =
      static_cast<const qels_writer_prmtv_write_strategy_context_object *>(runner->userdata);
  EXPECT_EQ(1u, object_context->was_upgraded);
  EXPECT_NE(members.get(), runner->prmtv);
  ASSERT_NE(nullptr, object_context->type_runner);
  // Seven numbers of 2^40 beside one uint8 meet the int64 rule, hence the L.
  EXPECT_EQ('L', object_context->type_runner->marker);
  runner->free(runner);
}

}  // namespace
