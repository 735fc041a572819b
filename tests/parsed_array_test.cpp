// Arrays as the parser makes them: for containers of a known count, a typed array of nulls,
// no-ops, trues or falses keeps only the count of its one shared constant, and a counted array
// gets exactly the slots it expects; an array without a count starts with a few slots. To a caller
// both must be ordinary arrays: every operation below runs on a parsed array and on its twin built
// item by item with qels_prmtv_array, and after each one the two must answer alike and write the
// same bytes. Then what they cost: that is the point of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"  // describe_value
#include "support/writer_support.hpp"

namespace {

using qels_test::allocation_counts;
using qels_test::describe_value;
using qels_test::from_hex;

class ParsedArrayTest : public qels_test::CountingLibraryTest {
 protected:
  // The one value of `bytes`, parsed whole (the one-pass reader) or byte by byte (the
  // processors); the caller owns it.
  qels_prmtv *parse(const std::vector<uint8_t> &bytes, bool bytewise = false) {
    struct kept {
      std::vector<qels_prmtv *> values;
      int errors = 0;
    } record;
    qels_parser_context context{};
    context.userdata = &record;
    context.parsed = [](qels_parser_context *self, qels_prmtv *value) {
      static_cast<kept *>(self->userdata)->values.push_back(value);
    };
    context.error = [](qels_parser_context *self, qels_parser_error *) {
      ++static_cast<kept *>(self->userdata)->errors;
    };
    context.free = [](qels_parser_context *) {};
    qels_parser *parser = nullptr;
    EXPECT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, &context, &parser));
    const std::size_t step = bytewise ? 1 : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step)
      EXPECT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data() + at, static_cast<uint32_t>(step)));
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    EXPECT_EQ(0, record.errors);
    EXPECT_EQ(1u, record.values.size());
    for (std::size_t i = 1; i < record.values.size(); ++i) {
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&record.values[i]));
    }
    return record.values.empty() ? nullptr : record.values[0];
  }

  // An ordinary array of the same items as `like`.
  qels_prmtv *twin_of(const qels_prmtv *like) {
    qels_prmtv *twin = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_array(lib(), &twin));
    qels_array_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(like, &iterator));
    while (qels_array_iterator_next(iterator) == QELS_OK) {
      qels_prmtv *item = nullptr;
      EXPECT_EQ(QELS_OK, qels_array_iterator_get(iterator, &item));
      qels_prmtv *copy = nullptr;
      EXPECT_EQ(QELS_OK, qels_prmtv_copy(lib(), item, &copy));
      EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(twin, copy));
    }
    EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
    return twin;
  }

  // Everything a caller can ask of an array, as text: length, ends, every position and one
  // past the end, a walk with the iterator, the bytes written and the listing.
  std::string observe(const qels_prmtv *array) {
    std::string seen;
    uint32_t length = 0;
    seen += "length " + std::to_string(qels_prmtv_array_get_length(array, &length)) + " " +
            std::to_string(length) + "\n";
    qels_prmtv *item = nullptr;
    const auto lend = [&](const char *what, qels_result result) {
      seen += std::string(what) + " " + std::to_string(result) + " " +
              (result == QELS_OK ? describe_value(item) : "-") + "\n";
    };
    lend("first", qels_prmtv_array_get_first(array, &item));
    lend("last", qels_prmtv_array_get_last(array, &item));
    for (uint32_t i = 0; i <= length; ++i) lend("at", qels_prmtv_array_get_at(array, i, &item));
    qels_array_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(array, &iterator));
    lend("get before next", qels_array_iterator_get(iterator, &item));
    while (qels_array_iterator_next(iterator) == QELS_OK)
      lend("walk", qels_array_iterator_get(iterator, &item));
    lend("get past the end", qels_array_iterator_get(iterator, &item));
    EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
    qels_test::RecordingWriter writer(lib());
    const auto bytes = writer.write(array);
    const auto listing = writer.print(array);
    seen += "bytes " + (bytes ? qels_test::to_hex(*bytes) : std::string("refused")) + "\n";
    seen += "listing " + listing.value_or("refused") + "\n";
    return seen;
  }

  // The parsed array and its twin agree, are equal both ways, and copies of the parsed one
  // equal the twin.
  void expect_alike(const qels_prmtv *parsed, const qels_prmtv *twin, const std::string &step) {
    EXPECT_EQ(observe(twin), observe(parsed)) << "after " << step;
    int equal = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_equal(parsed, twin, &equal));
    EXPECT_EQ(1, equal) << "after " << step;
    EXPECT_EQ(QELS_OK, qels_prmtv_equal(twin, parsed, &equal));
    EXPECT_EQ(1, equal) << "after " << step;
    qels_prmtv *copy = nullptr;
    ASSERT_EQ(QELS_OK, qels_prmtv_copy(lib(), parsed, &copy));
    EXPECT_EQ(QELS_OK, qels_prmtv_equal(copy, twin, &equal));
    EXPECT_EQ(1, equal) << "after " << step;
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
  }

 public:
  qels_prmtv *uint8(uint8_t number) {
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_uint8(lib(), number, &value));
    return value;
  }
};

// One operation, applied alike to the parsed array and to its twin; returns the result.
using operation = std::function<qels_result(ParsedArrayTest &, qels_prmtv *)>;
struct Step {
  const char *name;
  operation apply;
};

// An add of a value made for the purpose: a refused add leaves it with us, and we release it.
operation add(std::function<qels_prmtv *(ParsedArrayTest &)> make,
              std::function<qels_result(qels_prmtv *, qels_prmtv *)> add_to) {
  return [=](ParsedArrayTest &test, qels_prmtv *array) {
    qels_prmtv *value = make(test);
    const qels_result result = add_to(array, value);
    if (result != QELS_OK) {
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
    }
    return result;
  };
}
qels_prmtv *null_item(ParsedArrayTest &) { return qels_prmtv_null(); }
qels_prmtv *true_item(ParsedArrayTest &) { return qels_prmtv_true(); }
qels_prmtv *false_item(ParsedArrayTest &) { return qels_prmtv_false(); }
qels_result add_last(qels_prmtv *array, qels_prmtv *value) {
  return qels_prmtv_array_add_last(array, value);
}
qels_result add_first(qels_prmtv *array, qels_prmtv *value) {
  return qels_prmtv_array_add_first(array, value);
}
std::function<qels_result(qels_prmtv *, qels_prmtv *)> add_at(uint32_t index) {
  return [=](qels_prmtv *array, qels_prmtv *value) {
    return qels_prmtv_array_add_at(array, index, value);
  };
}
operation delete_at(uint32_t index) {
  return [=](ParsedArrayTest &, qels_prmtv *array) {
    return qels_prmtv_array_delete_at(array, index);
  };
}
operation delete_first() {
  return [](ParsedArrayTest &, qels_prmtv *array) { return qels_prmtv_array_delete_first(array); };
}
operation delete_last() {
  return [](ParsedArrayTest &, qels_prmtv *array) { return qels_prmtv_array_delete_last(array); };
}
// `count` times the operation; the result of the last one.
operation repeat(int count, operation once) {
  return [=](ParsedArrayTest &test, qels_prmtv *array) {
    qels_result result = QELS_OK;
    for (int i = 0; i < count; ++i) result = once(test, array);
    return result;
  };
}

struct ParsedCase {
  const char *name;
  std::string hex;
  std::vector<Step> steps;
};

// Steps that keep a uniform array uniform (adds of its own constant, deletes, refusals), then
// the add of another item that gives it slots, then ordinary work on those slots.
std::vector<Step> uniform_steps(qels_prmtv *(*own)(ParsedArrayTest &),
                                qels_prmtv *(*other)(ParsedArrayTest &)) {
  return {
      {"add_last of its own constant", add(own, add_last)},
      {"add_at inside", add(own, add_at(3))},
      {"add_at past the end, refused", add(own, add_at(8))},
      {"delete_first", delete_first()},
      {"delete_last", delete_last()},
      {"delete_at past the end, refused", delete_at(5)},
      {"add_at of another constant", add(other, add_at(2))},
      {"add_first of a made value",
       add([](ParsedArrayTest &test) { return test.uint8(7); }, add_first)},
      {"add_at past the end after the slots, refused",
       add([](ParsedArrayTest &test) { return test.uint8(8); }, add_at(99))},
      {"delete_at inside", delete_at(3)},
      {"forty more to grow", repeat(40, add(own, add_last))},
      {"down to nothing", repeat(50, delete_last())},
      {"delete of an empty array, refused", delete_first()},
      {"a new first item", add(other, add_last)},
  };
}

// Steps for arrays with the exact slots of their count: past them, far past them, and back.
std::vector<Step> sized_steps() {
  return {
      {"add_last past the slots",
       add([](ParsedArrayTest &test) { return test.uint8(9); }, add_last)},
      {"add_first", add(null_item, add_first)},
      {"add_at past the end, refused", add(true_item, add_at(500))},
      {"a hundred more to grow", repeat(100, add(false_item, add_last))},
      {"delete_at inside", delete_at(1)},
      {"shrink back below the first capacity", repeat(98, delete_first())},
      {"down to nothing", repeat(20, delete_last())},
      {"a new first item", add(true_item, add_last)},
  };
}

TEST_F(ParsedArrayTest, EveryOperationOnAParsedArrayIsWhatItDoesOnAnOrdinaryOne) {
  const std::vector<ParsedCase> cases = {
      {"typed nulls", "5b 24 5a 23 55 05", uniform_steps(null_item, true_item)},
      {"typed trues", "5b 24 54 23 55 05", uniform_steps(true_item, false_item)},
      {"typed falses, 16-bit count", "5b 24 46 23 49 00 05", uniform_steps(false_item, null_item)},
      {"typed no-ops", "5b 24 4e 23 55 05",
       uniform_steps([](ParsedArrayTest &) { return qels_prmtv_noop(); }, null_item)},
      {"typed nulls inside an array", "5b 5b 24 5a 23 55 05 5d", {}},
      {"counted, one item", "5b 23 55 01 55 01", sized_steps()},
      {"counted, two floats", "5b 23 55 02 44 3f f0 00 00 00 00 00 00 44 40 00 00 00 00 00 00 00",
       sized_steps()},
      {"typed uint8, ten", "5b 24 55 23 55 0a 01 02 03 04 05 06 07 08 09 0a", sized_steps()},
      {"typed uint8, twelve", "5b 24 55 23 55 0c 01 02 03 04 05 06 07 08 09 0a 0b 0c",
       sized_steps()},
      {"uncounted, two floats", "5b 44 3f f0 00 00 00 00 00 00 44 40 00 00 00 00 00 00 00 5d",
       sized_steps()},
      {"uncounted, past its first slots", "5b 55 01 55 02 55 03 55 04 55 05 5d", sized_steps()},
  };
  for (const ParsedCase &row : cases) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (bytewise ? ", byte by byte" : ", whole"));
      qels_prmtv *parsed = parse(from_hex(row.hex), bytewise);
      ASSERT_NE(nullptr, parsed);
      if (row.steps.empty()) {
        // The array inside: the rest of the table works on the one at the top.
        qels_prmtv *inner = nullptr;
        ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(parsed, &inner));
        qels_prmtv *twin = twin_of(inner);
        expect_alike(inner, twin, "parse");
        EXPECT_EQ(QELS_OK, qels_prmtv_free(&twin));
        EXPECT_EQ(QELS_OK, qels_prmtv_free(&parsed));
        continue;
      }
      qels_prmtv *twin = twin_of(parsed);
      expect_alike(parsed, twin, "parse");
      for (const Step &step : row.steps) {
        const qels_result on_twin = step.apply(*this, twin);
        EXPECT_EQ(on_twin, step.apply(*this, parsed)) << step.name;
        expect_alike(parsed, twin, step.name);
      }
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&twin));
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&parsed));
    }
  }
}

TEST_F(ParsedArrayTest, AnIteratorGoesOnAcrossTheAddThatGivesAUniformArrayItsSlots) {
  qels_prmtv *parsed = parse(from_hex("5b 24 5a 23 55 04"));
  ASSERT_NE(nullptr, parsed);
  qels_prmtv *twin = twin_of(parsed);
  std::vector<std::string> walks[2];
  qels_prmtv *arrays[2] = {parsed, twin};
  for (int which = 0; which < 2; ++which) {
    qels_array_iterator *iterator = nullptr;
    ASSERT_EQ(QELS_OK, qels_prmtv_array_iterate(arrays[which], &iterator));
    int position = 0;
    while (qels_array_iterator_next(iterator) == QELS_OK) {
      qels_prmtv *item = nullptr;
      ASSERT_EQ(QELS_OK, qels_array_iterator_get(iterator, &item));
      walks[which].push_back(describe_value(item));
      if (position++ == 1) {
        ASSERT_EQ(QELS_OK, qels_prmtv_array_add_at(arrays[which], 0, uint8(1)));
        ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(arrays[which], qels_prmtv_true()));
        ASSERT_EQ(QELS_OK, qels_prmtv_array_delete_at(arrays[which], 3));
      }
    }
    EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
  }
  EXPECT_EQ(walks[1], walks[0]);
  EXPECT_EQ(5u, walks[0].size());  // two, then three more of the five left
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&twin));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&parsed));
}

// ---- what they cost ------------------------------------------------------------------------

TEST_F(ParsedArrayTest, ATypedArrayOfAMillionConstantsTakesOneSmallBlock) {
  // 1,048,576 nulls from 9 bytes of input (8 MiB of slots in an ordinary array), and as many
  // trues inside a plain array.
  const std::vector<std::string> inputs = {"5b 24 5a 23 6c 00 10 00 00",
                                           "5b 5b 24 54 23 6c 00 10 00 00 5d"};
  for (const std::string &hex : inputs) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(hex + (bytewise ? ", byte by byte" : ", whole"));
      const auto before = allocation_counts();
      qels_prmtv *parsed = parse(from_hex(hex), bytewise);
      ASSERT_NE(nullptr, parsed);
      EXPECT_LT(allocation_counts().bytes_outstanding - before.bytes_outstanding, 1024u);
      qels_test::RecordingWriter writer(lib());
      const auto bytes = writer.write(parsed);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(from_hex(hex), *bytes);
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&parsed));
    }
  }
}

TEST_F(ParsedArrayTest, AnArrayOfTwoItemsTakesLessThanAnOrdinaryOne) {
  // Two floats, as geographic coordinates come, with a count and without; the same built by
  // hand.
  for (const char *hex : {"5b 23 55 02 44 3f f0 00 00 00 00 00 00 44 40 00 00 00 00 00 00 00",
                          "5b 44 3f f0 00 00 00 00 00 00 44 40 00 00 00 00 00 00 00 5d"}) {
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(hex) + (bytewise ? ", byte by byte" : ", whole"));
      const auto before = allocation_counts();
      qels_prmtv *parsed = parse(from_hex(hex), bytewise);
      ASSERT_NE(nullptr, parsed);
      const auto parsed_counts = allocation_counts();
      qels_prmtv *twin = twin_of(parsed);
      const auto after = allocation_counts();
      // One block for the array and one per float, in both.
      EXPECT_EQ(3u, parsed_counts.outstanding - before.outstanding);
      EXPECT_EQ(3u, after.outstanding - parsed_counts.outstanding);
      const std::uint64_t parsed_bytes = parsed_counts.bytes_outstanding - before.bytes_outstanding;
      const std::uint64_t twin_bytes = after.bytes_outstanding - parsed_counts.bytes_outstanding;
      // The eight slots it does not need: 64 bytes less.
      EXPECT_EQ(twin_bytes - 8 * sizeof(void *), parsed_bytes);
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&twin));
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&parsed));
    }
  }
}

}  // namespace
