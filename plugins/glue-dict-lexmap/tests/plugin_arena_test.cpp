// An arena context with the plug-in: qels_library_free must hand back every block of alloc_f
// whatever is still live (values, their dictionaries and maps, a parser in the middle of an
// object), and the maps must take nothing from the process's allocator, so that nothing of them
// is left either; iterators, which readers on several threads make, stay off the arena. The
// executable has the process's allocator wrapped (lexmap_failing_malloc) to show it; the
// context's own functions go past the wrapper.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "failing_malloc.hpp"
#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"
#include "support/parse_and_write.hpp"

namespace {

using lexmap_test::disarm_allocation_failure;
using lexmap_test::fail_allocation_after;
using lexmap_test::refused_allocations;

// The blocks of alloc_f, kept complemented so that LeakSanitizer does not take the set for a
// reference to them: a block the library fails to release shows up as a leak in the sanitizer
// build, besides being counted here. Readers on several threads call alloc_f at once.
struct BlockLog {
  std::unordered_set<std::uintptr_t> live;
  std::vector<std::uint64_t> sizes;  // of every alloc_f call
  std::size_t bad_releases = 0;
  bool refuse_next = false;
};
BlockLog g_log;
std::mutex g_log_lock;

std::uintptr_t hidden(void *block) { return ~reinterpret_cast<std::uintptr_t>(block); }

void *logging_alloc(std::uint64_t size) {
  const std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log.refuse_next) {
    g_log.refuse_next = false;
    return nullptr;
  }
  void *block = lexmap_test::real_malloc(size == 0 ? 1 : size);
  g_log.live.insert(hidden(block));
  g_log.sizes.push_back(size);
  return block;
}

void logging_free(void *block) {
  const std::lock_guard<std::mutex> hold(g_log_lock);
  if (g_log.live.erase(hidden(block)) == 0) {
    ++g_log.bad_releases;
    return;
  }
  lexmap_test::real_free(block);
}

qels_library *new_library(qels_bool arena) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_builder_new(&builder));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder, logging_alloc));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(builder, logging_free));
  EXPECT_EQ(QELS_OK,
            qels_library_builder_set_glue_dict_builder(builder, qels_glue_dict_lexmap_builder_new));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_arena(builder, arena));
  EXPECT_EQ(QELS_OK, qels_library_builder_build(builder, &lib));
  EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));
  return lib;
}

// ---- documents --------------------------------------------------------------------------------

// {"a": "xyz"}
const std::vector<std::uint8_t> kSmallObject = {'{', 'U', 1, 'a', 'S', 'U', 3, 'x', 'y', 'z', '}'};

void put_key(std::vector<std::uint8_t> &bytes, const std::string &key) {
  if (key.size() < 256) {
    bytes.insert(bytes.end(), {'U', static_cast<std::uint8_t>(key.size())});
  } else {
    bytes.insert(bytes.end(), {'I', static_cast<std::uint8_t>(key.size() >> 8),
                               static_cast<std::uint8_t>(key.size())});
  }
  bytes.insert(bytes.end(), key.begin(), key.end());
}

// Members whose keys make every kind of block a map has: all 256 bytes after one prefix (the
// sorted index grows into a table), keys longer than a node keeps inline, and one longer than
// the arena's largest shared record, which gets an arena block of its own.
std::vector<std::string> wide_keys() {
  std::vector<std::string> keys;
  for (int b = 0; b < 256; ++b) keys.push_back(std::string("k") + static_cast<char>(b));
  for (int i = 0; i < 40; ++i) keys.push_back(std::string(30, 'L') + std::to_string(i));
  keys.push_back(std::string(5000, 'H'));
  return keys;
}

// `objects` top-level objects of the wide keys, each member an int8.
std::vector<std::uint8_t> wide_objects(int objects) {
  std::vector<std::uint8_t> bytes;
  const std::vector<std::string> keys = wide_keys();
  for (int i = 0; i < objects; ++i) {
    bytes.push_back('{');
    for (const std::string &key : keys) {
      put_key(bytes, key);
      bytes.insert(bytes.end(), {'i', static_cast<std::uint8_t>(i)});
    }
    bytes.push_back('}');
  }
  return bytes;
}

std::vector<qels_prmtv *> parse_values(qels_library *lib, const std::vector<std::uint8_t> &bytes) {
  qels_test::Parsed parsed = qels_test::parse(lib, bytes);
  EXPECT_EQ("", parsed.errors);
  return parsed.values;
}

// Thins a map out again: the table goes back to a shrinking sorted index, cut labels are
// folded, a value is replaced.
void thin_out(qels_library *lib, qels_prmtv *object) {
  for (int b = 0; b < 250; ++b) {
    const char key[2] = {'k', static_cast<char>(b)};
    EXPECT_EQ(QELS_OK, qels_prmtv_object_delete(object, 2, key));
  }
  const std::string cut(30, 'L');
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_int8(lib, 1, &value));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, static_cast<std::uint32_t>(cut.size()),
                                           cut.data(), value));
  EXPECT_EQ(QELS_OK, qels_prmtv_int8(lib, 2, &value));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, static_cast<std::uint32_t>(cut.size()),
                                           cut.data(), value));
}

// ---- what is live when the context goes -------------------------------------------------------

struct Scenario {
  const char *name;
  void (*run)(qels_library *lib);
};

// A parser that stays, with its context, in the middle of an object.
qels_parser_context g_parser_context;

const Scenario kScenarios[] = {
    {"a parsed object kept", [](qels_library *lib) { parse_values(lib, kSmallObject); }},
    {"a parsed object released first",
     [](qels_library *lib) {
       for (qels_prmtv *value : parse_values(lib, kSmallObject)) {
         EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
       }
     }},
    {"many wide objects kept, some thinned out",
     [](qels_library *lib) {
       const std::vector<qels_prmtv *> values = parse_values(lib, wide_objects(30));
       EXPECT_EQ(30u, values.size());
       for (std::size_t i = 0; i < values.size(); i += 3) thin_out(lib, values[i]);
     }},
    {"many wide objects, every other one released",
     [](qels_library *lib) {
       std::vector<qels_prmtv *> values = parse_values(lib, wide_objects(30));
       for (std::size_t i = 0; i < values.size(); i += 2) {
         EXPECT_EQ(QELS_OK, qels_prmtv_free(&values[i]));
       }
     }},
    {"a parser stopped inside an object",
     [](qels_library *lib) {
       g_parser_context = qels_parser_context{};
       g_parser_context.parsed = [](qels_parser_context *, qels_prmtv *) {
         ADD_FAILURE() << "nothing is complete";
       };
       g_parser_context.error = [](qels_parser_context *, qels_parser_error *) {
         ADD_FAILURE() << "no error either";
       };
       g_parser_context.free = [](qels_parser_context *) {};
       qels_parser *parser = nullptr;
       ASSERT_EQ(QELS_OK, qels_parser_new(lib, nullptr, &g_parser_context, &parser));
       const std::vector<std::uint8_t> bytes = wide_objects(1);
       EXPECT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data(),
                                            static_cast<std::uint32_t>(bytes.size() - 1)));
     }},
};

TEST(PluginArena, ContextReleaseHandsBackEveryBlockWhateverIsLive) {
  for (const Scenario &scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    g_log = BlockLog{};
    qels_library *lib = new_library(QELS_TRUE);
    scenario.run(lib);
    EXPECT_FALSE(g_log.live.empty());
    ASSERT_EQ(QELS_OK, qels_library_free(&lib));
    EXPECT_TRUE(g_log.live.empty())
        << g_log.live.size() << " of " << g_log.sizes.size() << " blocks of alloc_f still held";
    EXPECT_EQ(0u, g_log.bad_releases);
  }
}

// The loop to run under valgrind or LeakSanitizer: whatever a context left behind, of alloc_f
// or of the process's allocator, would add up over the contexts.
TEST(PluginArena, TwoHundredContextsInARowLeaveNothing) {
  g_log = BlockLog{};
  for (int i = 0; i < 200; ++i) {
    qels_library *lib = new_library(QELS_TRUE);
    parse_values(lib, kSmallObject);
    EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  }
  EXPECT_TRUE(g_log.live.empty()) << g_log.live.size() << " blocks of alloc_f still held";
  EXPECT_EQ(0u, g_log.bad_releases);
}

// In an arena context the maps are the arena's: with every call to the process's allocator
// refused, objects are still made, filled, thinned and released. Iterators are not: several
// threads walk one object at once, each with iterators from alloc_f and the process's
// allocator, and read it whole.
TEST(PluginArena, MapsTakeNothingFromTheProcessAllocatorIteratorsTakeNothingFromTheArena) {
  g_log = BlockLog{};
  qels_library *lib = new_library(QELS_TRUE);
  const std::vector<std::uint8_t> bytes = wide_objects(4);
  fail_allocation_after(0);
  std::vector<qels_prmtv *> values = parse_values(lib, bytes);
  ASSERT_EQ(4u, values.size());
  thin_out(lib, values[0]);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&values[3]));
  EXPECT_EQ(0, refused_allocations()) << "a call reached the process's allocator";
  disarm_allocation_failure();

  const std::size_t blocks = g_log.sizes.size();
  constexpr int kRounds = 200;
  std::vector<std::size_t> walked(4, 0);
  std::latch start(static_cast<std::ptrdiff_t>(walked.size()));
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < walked.size(); ++t) {
    readers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        qels_object_iterator *iterator = nullptr;
        if (qels_prmtv_object_iterate(values[1], &iterator) != QELS_OK) return;
        while (qels_object_iterator_next(iterator) == QELS_OK) ++walked[t];
        EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
      }
    });
  }
  for (std::thread &reader : readers) reader.join();
  for (std::size_t count : walked) EXPECT_EQ(kRounds * wide_keys().size(), count);
  EXPECT_GT(g_log.sizes.size(), blocks) << "the iterators' records come from alloc_f";
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  EXPECT_TRUE(g_log.live.empty());
  EXPECT_EQ(0u, g_log.bad_releases);
}

// ---- the context's records for a caller's glue --------------------------------------------------

TEST(ContextRecords, RefuseNullsAndOccupiedTargets) {
  g_log = BlockLog{};
  qels_library *lib = new_library(QELS_FALSE);
  qels_bool arena = QELS_TRUE;
  void *none = nullptr;
  int other = 0;
  void *occupied = &other;
  const qels_result refusals[] = {
      qels_library_is_arena(nullptr, &arena),       qels_library_is_arena(lib, nullptr),
      qels_library_alloc_record(nullptr, 8, &none), qels_library_alloc_record(lib, 8, nullptr),
      qels_library_alloc_record(lib, 8, &occupied), qels_library_free_record(nullptr, &occupied),
      qels_library_free_record(lib, nullptr),       qels_library_free_record(lib, &none),
  };
  for (std::size_t i = 0; i < std::size(refusals); ++i)
    EXPECT_EQ(QELS_ERROR, refusals[i]) << "refusal #" << i;
  EXPECT_EQ(QELS_TRUE, arena);
  EXPECT_EQ(&other, occupied);
  EXPECT_TRUE(g_log.sizes.empty());
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

// A plain context's record is one block of alloc_f; an arena context's are cut from the arena's
// blocks and those still live go back with the context.
TEST(ContextRecords, PlainRecordsAreBlocksOfAllocFArenaRecordsGoWithTheContext) {
  g_log = BlockLog{};
  qels_library *plain = new_library(QELS_FALSE);
  qels_bool arena = QELS_TRUE;
  ASSERT_EQ(QELS_OK, qels_library_is_arena(plain, &arena));
  EXPECT_EQ(QELS_FALSE, arena);
  void *record = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_alloc_record(plain, 40, &record));
  EXPECT_EQ(std::vector<std::uint64_t>{40}, g_log.sizes);
  EXPECT_EQ(1u, g_log.live.count(hidden(record)));
  ASSERT_EQ(QELS_OK, qels_library_free_record(plain, &record));
  EXPECT_EQ(nullptr, record);
  EXPECT_TRUE(g_log.live.empty());
  g_log.refuse_next = true;
  EXPECT_EQ(QELS_ERROR, qels_library_alloc_record(plain, 40, &record)) << "alloc_f had none";
  EXPECT_EQ(nullptr, record);
  EXPECT_EQ(QELS_OK, qels_library_free(&plain));

  g_log = BlockLog{};
  qels_library *lib = new_library(QELS_TRUE);
  ASSERT_EQ(QELS_OK, qels_library_is_arena(lib, &arena));
  EXPECT_EQ(QELS_TRUE, arena);
  std::vector<void *> records(100, nullptr);
  for (void *&each : records) {
    ASSERT_EQ(QELS_OK, qels_library_alloc_record(lib, 24, &each));
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(each) % 8);
  }
  EXPECT_EQ(1u, g_log.sizes.size()) << "small records share the arena's first block";
  for (std::size_t i = 0; i < records.size(); i += 2)
    ASSERT_EQ(QELS_OK, qels_library_free_record(lib, &records[i]));
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  EXPECT_TRUE(g_log.live.empty());
  EXPECT_EQ(0u, g_log.bad_releases);
}

}  // namespace
