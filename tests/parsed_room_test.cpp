// Objects and arrays that the one-pass reader makes with room in their own block for what they
// hold (member records with their keys and string values, string items). To a caller they must
// be ordinary values: every operation below runs on a value parsed whole and on its twin parsed
// byte by byte (where every member and item has a block of its own), and after each one the
// two must be equal and write the same bytes. The counting context's teardown finds every
// block released exactly once, whichever way a member or item was let go.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/parse_and_write.hpp"
#include "support/writer_support.hpp"

namespace {

using qels_test::allocation_counts;

// UBJSON of a few shapes, written out by hand.
struct Bytes {
  std::vector<std::uint8_t> out;
  Bytes &raw(std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return *this;
  }
  Bytes &text(const std::string &s) {  // a length and the bytes: a key, or a string after 'S'
    raw({'U', static_cast<int>(s.size())});
    out.insert(out.end(), s.begin(), s.end());
    return *this;
  }
  Bytes &str(const std::string &s) { return raw({'S'}).text(s); }
};

class ParsedRoomTest : public qels_test::CountingLibraryTest {
 protected:
  qels_prmtv *parse(const std::vector<std::uint8_t> &bytes, bool bytewise) {
    qels_test::Parsed parsed = qels_test::parse(lib(), bytes, bytewise ? 1 : bytes.size());
    EXPECT_EQ("", parsed.errors);
    EXPECT_EQ(1u, parsed.values.size());
    if (parsed.values.size() != 1) {
      parsed.release();
      return nullptr;
    }
    return parsed.values[0];
  }

  std::string written(const qels_prmtv *value) {
    return qels_test::render(lib(), value, false).text;
  }

  // Runs each step on the value parsed whole and on the one parsed byte by byte, comparing
  // them after every step.
  void same_after_each(const std::vector<std::uint8_t> &bytes,
                       const std::vector<std::function<void(qels_prmtv *)>> &steps) {
    qels_test::Owned whole(parse(bytes, false));
    qels_test::Owned bytewise(parse(bytes, true));
    ASSERT_NE(nullptr, whole.get());
    ASSERT_NE(nullptr, bytewise.get());
    EXPECT_TRUE(qels_test::equal(whole.get(), bytewise.get()));
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("after step " + std::to_string(i));
      steps[i](whole.get());
      steps[i](bytewise.get());
      EXPECT_TRUE(qels_test::equal(whole.get(), bytewise.get()));
      EXPECT_EQ(written(bytewise.get()), written(whole.get()));
    }
    qels_test::Owned copy(qels_test::copy_of(lib(), whole.get()));
    EXPECT_TRUE(qels_test::equal(copy.get(), bytewise.get()));
  }

  qels_prmtv *get(qels_prmtv *object, const std::string &key) {
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_object_get(object, static_cast<std::uint32_t>(key.size()),
                                             key.data(), &value));
    return value;
  }
  void set(qels_prmtv *object, const std::string &key, qels_prmtv *value) {
    EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, static_cast<std::uint32_t>(key.size()),
                                             key.data(), value));
  }
  void del(qels_prmtv *object, const std::string &key) {
    EXPECT_EQ(QELS_OK,
              qels_prmtv_object_delete(object, static_cast<std::uint32_t>(key.size()), key.data()));
  }
  static void set_text(qels_prmtv *string, const std::string &text) {
    EXPECT_EQ(QELS_OK,
              qels_prmtv_str_set(string, static_cast<std::uint32_t>(text.size()), text.data()));
  }
};

// An object of every kind of member value: strings (one empty), a scalar, a constant, a flat
// array of strings, a flat object, a container holding containers, and members after it.
std::vector<std::uint8_t> mixed_object(bool counted) {
  Bytes b;
  b.raw({'{'});
  if (counted) b.raw({'#', 'U', 10});
  b.text("a").str("first text");
  b.text("b").raw({'U', 7});
  b.text("c").raw({'[', 'S'}).text("x").raw({'S'}).text("yy").raw({'S'}).text("").raw({']'});
  b.text("d").raw({'{'}).text("e").str("f").text("n").raw({'i', 0x80, '}'});
  b.text("g").raw({'T'});
  b.text("h").str("");
  b.text("i").raw({'[', '[', ']', ']'});
  b.text("j").str("after the nesting");
  b.text("k").raw({'D', 0x3f, 0xf0, 0, 0, 0, 0, 0, 0});
  b.text("l").raw({'[', '$', 'S', '#', 'U', 2}).text("typed").text("items");
  if (!counted) b.raw({'}'});
  return b.out;
}

TEST_F(ParsedRoomTest, EveryOperationOnAParsedObjectIsWhatItDoesOnAnOrdinaryOne) {
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "plain");
    same_after_each(
        mixed_object(counted),
        {
            [&](qels_prmtv *o) { set(o, "a", qels_test::str(lib(), "replaced")); },
            [&](qels_prmtv *o) { set_text(get(o, "j"), std::string(100, 'L')); },
            [&](qels_prmtv *o) { del(o, "j"); },
            [&](qels_prmtv *o) { del(o, "b"); },
            [&](qels_prmtv *o) {
              qels_prmtv *items = get(o, "c");
              EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_first(items));
              qels_prmtv *item = nullptr;
              EXPECT_EQ(QELS_OK, qels_prmtv_array_get_first(items, &item));
              set_text(item, "a longer text than before");
              EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(items, qels_test::str(lib(), "z")));
            },
            [&](qels_prmtv *o) { EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_last(get(o, "l"))); },
            [&](qels_prmtv *o) { set(o, "0 below every key", qels_test::str(lib(), "new")); },
            [&](qels_prmtv *o) { del(o, "d"); },
            [&](qels_prmtv *o) { del(o, "a"); },
        });
  }
}

// Enough members in key order for the members to wait once a key arrives out of order: those
// made so far are taken back out of the dictionary, and the one a repeated key replaces is
// dropped.
TEST_F(ParsedRoomTest, MembersTakenBackForAKeyOutOfOrderGoBackOrGoOnce) {
  for (const bool repeated : {false, true}) {
    SCOPED_TRACE(repeated ? "a repeated key" : "a key below the others");
    Bytes b;
    b.raw({'{'});
    for (int i = 0; i < 40; ++i) {
      const std::string key = std::to_string(10 + i);
      b.text(key).str(key);
    }
    b.text(repeated ? "15" : "0").str("late").text("60").raw({'U', 1}).raw({'}'});
    same_after_each(b.out, {[&](qels_prmtv *o) { del(o, repeated ? "15" : "0"); }});
  }
}

// What the room is for. The array grows past the few slots an array without a count starts
// with, and its slots then take a block of their own.
TEST_F(ParsedRoomTest, AnObjectOfStringsTakesOneBlockAndAnArrayOfStringsTwo) {
  // An arena context gives no room (its records cost next to nothing already), so there only
  // the values are compared.
  const bool counts_blocks = !qels_test::arena_contexts();
  Bytes object;
  object.raw({'{'});
  for (int i = 0; i < 20; ++i) object.text("key" + std::to_string(10 + i)).str("some text");
  object.raw({'}'});
  Bytes array;
  array.raw({'['});
  for (int i = 0; i < 20; ++i) array.str("item " + std::to_string(i));
  array.raw({']'});
  const struct {
    std::vector<std::uint8_t> bytes;
    std::size_t blocks;
  } cases[] = {{object.out, 1}, {array.out, 2}};
  for (const auto &c : cases) {
    const std::size_t before = allocation_counts().outstanding;
    qels_test::Owned whole(parse(c.bytes, false));
    if (counts_blocks) {
      EXPECT_EQ(c.blocks, allocation_counts().outstanding - before);
    }
    qels_test::Owned bytewise(parse(c.bytes, true));
    EXPECT_TRUE(qels_test::equal(whole.get(), bytewise.get()));
  }
}

// Sizing the room reads ahead: never further than a bounded stretch, even where items take no
// bytes. Here a member value announces 2^31 nulls in six bytes, which the container limit then
// refuses.
TEST_F(ParsedRoomTest, ReadingAheadStopsSoonWhereItemsTakeNoBytes) {
  Bytes b;
  b.raw({'{'}).text("a").raw({'[', '$', 'Z', '#', 'l', 0x7f, 0xff, 0xff, 0xff});
  b.text("b").str("after").raw({'}'});
  qels_parser_settings settings{};
  settings.limit_container_length = 1024;
  struct outcome {
    int values = 0;
    int errors = 0;
  } seen;
  qels_parser_context context{};
  context.userdata = &seen;
  context.parsed = [](qels_parser_context *self, qels_prmtv *value) {
    ++static_cast<outcome *>(self->userdata)->values;
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  };
  context.error = [](qels_parser_context *self, qels_parser_error *) {
    ++static_cast<outcome *>(self->userdata)->errors;
  };
  context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib(), &settings, &context, &parser));
  const auto start = std::chrono::steady_clock::now();
  (void)qels_parser_parse(parser, b.out.data(), static_cast<std::uint32_t>(b.out.size()));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_LT(took.count(), 1.0);  // looking at every announced item takes many seconds
  EXPECT_EQ(0, seen.values);
  EXPECT_EQ(1, seen.errors);
}

}  // namespace
