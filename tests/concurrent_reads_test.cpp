// Values shared between threads: every operation that takes a const value may run on any
// number of threads at once on the same value while no thread changes it.
//
// The threads read parsed documents with every such operation and must all read what one
// thread read alone, from fresh values (a first lookup is the one that would build a large
// dictionary's index). In the ThreadSanitizer build (`make test-tsan`) any write that a read
// still makes, or any allocation it makes from a shared arena, is reported as a race.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/arena.hpp"
#include "qelsc/qelsc.h"
#include "support/parse_and_write.hpp"

namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kRounds = 2;

// ---- documents -------------------------------------------------------------------------------

// UBJSON written by hand, so that the documents do not depend on the writer under test.
class Encoder {
 public:
  Encoder &marker(char m) {
    bytes_.push_back(static_cast<std::uint8_t>(m));
    return *this;
  }
  Encoder &big_endian(std::uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
  }
  Encoder &integer(std::int64_t value) {
    if (value >= 0 && value <= 255) return marker('U').big_endian(value, 1);
    if (value >= -128 && value <= 127) return marker('i').big_endian(value, 1);
    if (value >= -32768 && value <= 32767) return marker('I').big_endian(value, 2);
    return marker('l').big_endian(static_cast<std::uint64_t>(value), 4);
  }
  Encoder &int16(std::int16_t value) { return marker('I').big_endian(value, 2); }
  Encoder &int8(std::int8_t value) { return marker('i').big_endian(value, 1); }
  Encoder &float64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return marker('D').big_endian(bits, 8);
  }
  // A length or count, without its own marker when `typed` says it is implied.
  Encoder &count(std::size_t n) { return integer(static_cast<std::int64_t>(n)); }
  // A key, or the payload of a string or a number.
  Encoder &text(std::string_view bytes) {
    count(bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Encoder &str(std::string_view bytes) { return marker('S').text(bytes); }
  Encoder &hpn(std::string_view digits) { return marker('H').text(digits); }
  const std::vector<std::uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Keys "" then "member 00001", "member 00002" ... (ascending as bytes); from the ninth byte on
// they differ only there, so that searches compare more than the first eight bytes.
std::string member_key(std::size_t i) {
  if (i == 0) return "";
  char key[32];
  std::snprintf(key, sizeof key, "member %05zu", i);
  return key;
}

// A member's value: a mix of every kind, small containers included.
void member_value(Encoder &e, std::size_t i) {
  switch (i % 5) {
    case 0:
      e.integer(static_cast<std::int64_t>(i) * 977 - 40000);
      break;
    case 1:
      e.str("value " + std::to_string(i));
      break;
    case 2:
      e.hpn("1234567890123456789012345678901234567890." + std::to_string(i));
      break;
    case 3:
      e.marker('{').text("a").integer(static_cast<std::int64_t>(i)).text("b").marker('T');
      e.marker('}');
      break;
    default:
      e.marker('[').float64(static_cast<double>(i) / 8).marker('Z').marker('F').marker(']');
      break;
  }
}

const std::size_t kObjectSizes[] = {0, 1, 2, 31, 32, 33, 40, 97, 200, 1000};

// An array of objects of every size, their members written in key order or shuffled; a counted
// object among them as well.
std::vector<std::uint8_t> objects_document(bool ascending) {
  Encoder e;
  e.marker('[');
  std::mt19937 shuffle(20240611);
  for (std::size_t size : kObjectSizes) {
    std::vector<std::size_t> order(size);
    for (std::size_t i = 0; i < size; ++i) order[i] = i;
    if (!ascending) std::shuffle(order.begin(), order.end(), shuffle);
    const bool counted = size == 40;
    e.marker('{');
    if (counted) e.marker('#').count(size);
    for (std::size_t i : order) {
      e.text(member_key(i));
      member_value(e, i);
    }
    if (!counted) e.marker('}');
  }
  e.marker(']');
  return e.bytes();
}

// Containers nested 200 deep, a large object at the bottom.
std::vector<std::uint8_t> deep_document() {
  constexpr int kDepth = 200;
  Encoder e;
  for (int level = 0; level < kDepth; ++level) {
    if (level % 2 == 0)
      e.marker('{').text("level").integer(level).text("next");
    else
      e.marker('[').str("level " + std::to_string(level));
  }
  e.marker('{');
  for (std::size_t i = 0; i < 40; ++i) member_value(e.text(member_key(i)), i);
  e.marker('}');
  for (int level = kDepth - 1; level >= 0; --level) e.marker(level % 2 == 0 ? '}' : ']');
  return e.bytes();
}

// Arrays of every form the parser makes: counted and not, typed, typed constants (which keep
// only a count), and typed objects.
std::vector<std::uint8_t> arrays_document() {
  Encoder e;
  e.marker('[');
  e.marker('[').marker(']');
  e.marker('{').marker('}');
  e.marker('[').marker('#').count(0);
  e.marker('[');
  for (int i = 0; i < 50; ++i) e.int8(static_cast<std::int8_t>(i - 25));
  e.marker(']');
  e.marker('[').marker('#').count(40);
  for (int i = 0; i < 40; ++i) e.str("item " + std::to_string(i));
  e.marker('[').marker('$').marker('i').marker('#').count(100);
  for (int i = 0; i < 100; ++i) e.big_endian(static_cast<std::uint8_t>(i * 3), 1);
  e.marker('[').marker('$').marker('D').marker('#').count(10);
  for (int i = 0; i < 10; ++i) {
    const double value = i * 0.25;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    e.big_endian(bits, 8);
  }
  e.marker('[').marker('$').marker('S').marker('#').count(5);
  for (int i = 0; i < 5; ++i) e.text("typed " + std::to_string(i));
  e.marker('[').marker('$').marker('Z').marker('#').count(1000);
  e.marker('[').marker('$').marker('T').marker('#').count(40);
  e.marker('[').marker('$').marker('F').marker('#').count(3);
  e.marker('{').marker('$').marker('U').marker('#').count(40);
  for (std::size_t i = 0; i < 40; ++i) e.text(member_key(i)).big_endian(i, 1);
  e.marker('{').marker('$').marker('Z').marker('#').count(33);
  for (std::size_t i = 0; i < 33; ++i) e.text(member_key(i));
  e.marker(']');
  return e.bytes();
}

// Containers of integers of mixed widths, which the writer widens to one width.
std::vector<std::uint8_t> mixed_integers_document() {
  Encoder e;
  e.marker('[');
  e.marker('[');
  for (int i = 0; i < 40; ++i) i % 4 == 0 ? e.int8(static_cast<std::int8_t>(i)) : e.int16(1000 + i);
  e.marker(']');
  e.marker('{');
  for (std::size_t i = 0; i < 40; ++i) {
    e.text(member_key(i));
    i % 4 == 0 ? e.int8(static_cast<std::int8_t>(i)) : e.int16(static_cast<std::int16_t>(1000 + i));
  }
  e.marker('}');
  e.marker(']');
  return e.bytes();
}

struct Document {
  const char *name;
  std::vector<std::uint8_t> bytes;
  // The writer widens its containers. It makes the widened copy with the value's own context,
  // not the writer's, so that in an arena context several threads writing the document at once
  // would all take the copy from the one arena: it is written there on one thread only, until
  // the writer makes the copy with its own context.
  bool widened = false;
};

const std::vector<Document> &documents() {
  static const std::vector<Document> all = {
      {"objects with keys ascending", objects_document(true)},
      {"objects with keys in random order", objects_document(false)},
      {"deep", deep_document()},
      {"arrays and typed containers", arrays_document()},
      {"integers of mixed widths", mixed_integers_document(), true},
  };
  return all;
}

// ---- contexts --------------------------------------------------------------------------------

// A caller's builder constructors that hand out the library's own containers: the library then
// makes every container through the builders instead of in its value's block.
qels_result callers_dict_builder(qels_library *lib, qels_glue_dict_builder **out) {
  return qels_glue_dict_list_builder_new(lib, out);
}
qels_result callers_array_builder(qels_library *lib, qels_glue_array_builder **out) {
  return qels_glue_array_array_builder_new(lib, out);
}

struct ContextCase {
  const char *name;
  bool arena;
  bool callers_builders;
};

// Names the case in the tests' names and messages.
void PrintTo(const ContextCase &c, std::ostream *out) { *out << c.name; }

const ContextCase kContexts[] = {
    {"default", false, false},
    {"arena", true, false},
    {"callers_builders", false, true},
    {"callers_builders_arena", true, true},
};

qels_library *new_context(const ContextCase &c) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_builder_new(&builder));
  if (c.arena) {
    EXPECT_EQ(QELS_OK, qels_library_builder_set_arena(builder, QELS_TRUE));
  }
  if (c.callers_builders) {
    EXPECT_EQ(QELS_OK, qels_library_builder_set_glue_dict_builder(builder, callers_dict_builder));
    EXPECT_EQ(QELS_OK, qels_library_builder_set_glue_array_builder(builder, callers_array_builder));
  }
  EXPECT_EQ(QELS_OK, qels_library_builder_build(builder, &lib));
  EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));
  return lib;
}

// ---- reading ---------------------------------------------------------------------------------

// Everything the const operations tell of a value, as text, and apart from it the answers that
// contradict others (a lookup that does not find what the iteration yielded, say).
class Reader {
 public:
  void read(const qels_prmtv *value) { visit(value); }
  std::string text;
  std::string faults;

 private:
  void fault(const char *what) {
    faults += what;
    faults += '\n';
  }

  void visit(const qels_prmtv *value) {
    std::uint32_t length = 0;
    if (qels_prmtv_debug_string_get_length(value, &length) != QELS_OK) fault("debug string");
    std::string description(length + 1, '\0');
    EXPECT_EQ(QELS_OK, qels_prmtv_debug_string_copy(value, description.data()));
    text.append(description.data(), length);
    text += '\n';
    qels_prmtv_type type = QELS_TYPE_NULL;
    EXPECT_EQ(QELS_OK, qels_prmtv_get_type(value, &type));
    qels_bool flag = QELS_FALSE;
    EXPECT_EQ(QELS_OK, qels_prmtv_is_null(value, &flag));
    text += flag == QELS_TRUE ? "null\n" : "";
    EXPECT_EQ(QELS_OK, qels_prmtv_is_int(value, &flag));
    std::int64_t number = 0;
    if (flag == QELS_TRUE && qels_prmtv_int_get(value, &number) == QELS_OK)
      text += std::to_string(number) + '\n';
    switch (type) {
      case QELS_TYPE_FLOAT64: {
        double payload = 0;
        EXPECT_EQ(QELS_OK, qels_prmtv_float64_get(value, &payload));
        text += std::to_string(payload) + '\n';
        break;
      }
      case QELS_TYPE_STR:
      case QELS_TYPE_HPN: {
        const bool str = type == QELS_TYPE_STR;
        std::uint32_t text_length = 0;
        (str ? qels_prmtv_str_get_length : qels_prmtv_hpn_get_length)(value, &text_length);
        std::string payload(text_length, '\0');
        (str ? qels_prmtv_str_copy_text : qels_prmtv_hpn_copy_text)(value, payload.data());
        text += payload + '\n';
        break;
      }
      case QELS_TYPE_ARRAY:
        visit_array(value);
        break;
      case QELS_TYPE_OBJECT:
        visit_object(value);
        break;
      default:
        break;
    }
  }

  void visit_array(const qels_prmtv *array) {
    std::uint32_t length = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_array_get_length(array, &length));
    qels_prmtv *first = nullptr;
    qels_prmtv *last = nullptr;
    if ((qels_prmtv_array_get_first(array, &first) == QELS_OK) != (length != 0)) fault("first");
    if ((qels_prmtv_array_get_last(array, &last) == QELS_OK) != (length != 0)) fault("last");
    qels_array_iterator *items = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(array, &items));
    std::uint32_t at = 0;
    for (; qels_array_iterator_next(items) == QELS_OK; ++at) {
      qels_prmtv *item = nullptr;
      qels_prmtv *same = nullptr;
      EXPECT_EQ(QELS_OK, qels_array_iterator_get(items, &item));
      if (qels_prmtv_array_get_at(array, at, &same) != QELS_OK || same != item) fault("get_at");
      if ((at == 0 && item != first) || (at + 1 == length && item != last)) fault("first or last");
      visit(item);
    }
    EXPECT_EQ(QELS_OK, qels_array_iterator_free(&items));
    qels_prmtv *beyond = nullptr;
    if (at != length || qels_prmtv_array_get_at(array, length, &beyond) == QELS_OK)
      fault("array length");
  }

  void visit_object(const qels_prmtv *object) {
    std::uint32_t length = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(object, &length));
    std::vector<std::pair<std::string, const qels_prmtv *>> members;
    qels_object_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(object, &iterator));
    while (qels_object_iterator_next(iterator) == QELS_OK) {
      std::uint32_t key_length = 0;
      EXPECT_EQ(QELS_OK, qels_object_iterator_get_key_length(iterator, &key_length));
      std::string key(key_length, '\0');
      EXPECT_EQ(QELS_OK, qels_object_iterator_copy_key(iterator, key.data()));
      qels_prmtv *value = nullptr;
      EXPECT_EQ(QELS_OK, qels_object_iterator_get_value(iterator, &value));
      members.emplace_back(std::move(key), value);
    }
    EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
    if (members.size() != length) fault("object length");
    // Looked up last to first, and just above each key and above all of them, where nothing is.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      const std::string &key = member->first;
      qels_prmtv *found = nullptr;
      if (qels_prmtv_object_get(object, static_cast<std::uint32_t>(key.size()), key.data(),
                                &found) != QELS_OK ||
          found != member->second)
        fault("get");
      const std::string absent = key + '\x7f';
      if (qels_prmtv_object_get(object, static_cast<std::uint32_t>(absent.size()), absent.data(),
                                &found) == QELS_OK)
        fault("get of an absent key");
    }
    qels_prmtv *found = nullptr;
    if (qels_prmtv_object_get(object, 1, "\xff", &found) == QELS_OK) fault("get above every key");
    for (const auto &[key, value] : members) {
      text += key + ": ";
      visit(value);
    }
  }
};

// What one thread learns of a document (parsed twice, as `a` and `b`) with every const
// operation: its contents, the comparisons both ways, a copy into `scratch`, and (with `write`)
// the bytes and the listing of a writer made with `scratch`.
Reader read_document(const qels_prmtv *a, const qels_prmtv *b, qels_library *scratch, bool write) {
  Reader reader;
  reader.read(a);
  reader.read(b);
  int same = -1;
  if (qels_prmtv_equal(a, b, &same) != QELS_OK || same != 1) reader.faults += "a != b\n";
  if (qels_prmtv_equal(b, a, &same) != QELS_OK || same != 1) reader.faults += "b != a\n";
  qels_prmtv *copy = nullptr;
  if (qels_prmtv_copy(scratch, a, &copy) != QELS_OK ||
      qels_prmtv_equal(copy, a, &same) != QELS_OK || same != 1)
    reader.faults += "copy\n";
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
  if (!write) return reader;
  for (bool print : {false, true}) {
    const qels_test::Output written = qels_test::render(scratch, a, print);
    if (!written.ok) reader.faults += "write\n";
    reader.text += written.text;
  }
  return reader;
}

qels_prmtv *parse_one(qels_library *lib, const std::vector<std::uint8_t> &bytes) {
  qels_test::Parsed parsed = qels_test::parse(lib, bytes, bytes.size());
  EXPECT_EQ("", parsed.errors);
  EXPECT_EQ(1u, parsed.values.size());
  if (parsed.values.size() == 1) return parsed.values[0];
  parsed.release();
  return nullptr;
}

class ConcurrentReads : public ::testing::TestWithParam<ContextCase> {
 protected:
  void SetUp() override { lib_ = new_context(GetParam()); }
  void TearDown() override { EXPECT_EQ(QELS_OK, qels_library_free(&lib_)); }
  qels_library *lib_ = nullptr;
};

TEST_P(ConcurrentReads, EightThreadsReadWhatOneReadsAlone) {
  const bool arena = GetParam().arena;
  for (const Document &document : documents()) {
    SCOPED_TRACE(document.name);
    const bool write = !(arena && document.widened);
    // Read alone from values of their own, so that the shared ones are untouched until the
    // threads start.
    std::string expected;
    {
      qels_prmtv *a = parse_one(lib_, document.bytes);
      qels_prmtv *b = parse_one(lib_, document.bytes);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      const Reader alone = read_document(a, b, lib_, write);
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&a));
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&b));
      ASSERT_EQ("", alone.faults);
      expected = alone.text;
    }

    qels_prmtv *a = parse_one(lib_, document.bytes);
    qels_prmtv *b = parse_one(lib_, document.bytes);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    std::vector<Reader> seen(kThreads * kRounds);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // A plain context may serve every thread; an arena context serves one at a time, so
        // what a thread makes (the copy, the writer) it makes with a context of its own.
        qels_library *own = arena ? new_context(kContexts[0]) : nullptr;
        start.arrive_and_wait();
        for (unsigned round = 0; round < kRounds; ++round)
          seen[t * kRounds + round] = read_document(a, b, arena ? own : lib_, write);
        if (own != nullptr) {
          EXPECT_EQ(QELS_OK, qels_library_free(&own));
        }
      });
    }
    for (std::thread &thread : threads) thread.join();
    for (const Reader &reading : seen) {
      EXPECT_EQ("", reading.faults);
      EXPECT_TRUE(reading.text == expected) << "a thread read something else";
    }
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&a));
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&b));
  }
}

INSTANTIATE_TEST_SUITE_P(Contexts, ConcurrentReads, ::testing::ValuesIn(kContexts),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the arena stays the owner's ----------------------------------------------------------------

// Records taken from the arena of the context being watched.
std::atomic<std::uint64_t> g_records_taken{0};
const qels::internal::arena_watch kCountRecords = {[](void *, std::uint64_t) { ++g_records_taken; },
                                                   [](void *) {}, [](void *) {},
                                                   [](void *, std::uint64_t) {}};

// Reading values of an arena context takes nothing from its arena (other threads may read the
// same values meanwhile), except that a large dictionary's first search gets its index there.
TEST(ConcurrentReadsArena, ReadsTakeNoRecordsOnceEachDictionaryWasSearched) {
  for (const ContextCase &c : kContexts) {
    if (!c.arena) continue;
    SCOPED_TRACE(c.name);
    qels_library *lib = new_context(c);
    qels_library *scratch = new_context(kContexts[0]);
    for (const Document &document : documents()) {
      SCOPED_TRACE(document.name);
      qels_prmtv *a = parse_one(lib, document.bytes);
      qels_prmtv *b = parse_one(lib, document.bytes);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      Reader searched;
      searched.read(a);
      searched.read(b);
      g_records_taken = 0;
      qels::internal::watch_arena(lib, &kCountRecords);
      const Reader reading = read_document(a, b, scratch, !document.widened);
      qels::internal::watch_arena(lib, nullptr);
      EXPECT_EQ("", reading.faults);
      EXPECT_EQ(0u, g_records_taken.load());
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&a));
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&b));
    }
    EXPECT_EQ(QELS_OK, qels_library_free(&scratch));
    EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  }
}

}  // namespace
