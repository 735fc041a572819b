// Arena contexts: where their memory comes from and when it goes back. That everything a
// caller sees is the same as with a plain context is shown by the whole suite, which runs a
// second time with arena contexts (the "arena." tests).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "qelsc/qelsc.hpp"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"

namespace {

// What alloc_f and free_f were asked for. The contexts of these tests are not watched by the
// counting fixture, so an arena's blocks show here as they are.
struct BlockLog {
  std::vector<std::uint64_t> sizes;  // of every alloc_f call, in order
  std::map<void *, std::uint64_t> live;
  std::size_t releases = 0;
  std::size_t bad_releases = 0;
};
BlockLog g_log;

void *logging_alloc(std::uint64_t size) {
  void *block = std::malloc(size == 0 ? 1 : size);
  g_log.sizes.push_back(size);
  g_log.live[block] = size;
  return block;
}

void logging_free(void *block) {
  if (g_log.live.erase(block) == 0) {
    ++g_log.bad_releases;
    return;
  }
  ++g_log.releases;
  std::free(block);
}

qels_library *new_logged_library(qels_bool arena) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_builder_new(&builder));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder, logging_alloc));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(builder, logging_free));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_arena(builder, arena));
  EXPECT_EQ(QELS_OK, qels_library_builder_build(builder, &lib));
  EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));
  return lib;
}

constexpr std::uint64_t kKiB = 1024;

class Arena : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = BlockLog{};
    lib_ = new_logged_library(QELS_TRUE);
  }
  void TearDown() override {
    if (lib_ != nullptr) {
      EXPECT_EQ(QELS_OK, qels_library_free(&lib_));
    }
    EXPECT_TRUE(g_log.live.empty()) << "blocks still held after qels_library_free";
    EXPECT_EQ(0u, g_log.bad_releases);
  }

  std::vector<qels_prmtv *> int64_values(std::size_t count) {
    std::vector<qels_prmtv *> values(count);
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(QELS_OK, qels_prmtv_int64(lib_, static_cast<std::int64_t>(i), &values[i]));
    return values;
  }

  qels_library *lib_ = nullptr;
};

TEST_F(Arena, RecordsComeFromBlocksThatDoubleUpToTheLargestSize) {
  std::vector<qels_prmtv *> values = int64_values(200000);
  // 200000 records of 24 bytes: a few MiB.
  const std::uint64_t expected[] = {64 * kKiB, 128 * kKiB, 256 * kKiB, 512 * kKiB, 1024 * kKiB};
  ASSERT_GT(g_log.sizes.size(), std::size(expected));
  for (std::size_t i = 0; i < g_log.sizes.size(); ++i)
    EXPECT_EQ(i < std::size(expected) ? expected[i] : 1024 * kKiB, g_log.sizes[i]) << i;
  EXPECT_LE(g_log.sizes.size(), std::size(expected) + 5);

  for (qels_prmtv *&value : values) {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  }
  EXPECT_EQ(0u, g_log.releases) << "the blocks stay with the context until it goes";
}

// A block in which nothing is live any more is filled again from its start.
TEST_F(Arena, ReleasedRoomIsUsedAgain) {
  std::vector<qels_prmtv *> values = int64_values(200000);
  const std::size_t blocks = g_log.sizes.size();
  for (int round = 0; round < 3; ++round) {
    for (qels_prmtv *&value : values) {
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
    }
    values = int64_values(200000);
  }
  EXPECT_EQ(blocks, g_log.sizes.size());
  for (qels_prmtv *&value : values) {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  }
}

// Records of every size, across segment boundaries and past the largest the blocks take,
// released in a mixed order: each one finds its block, so the blocks are all rewound and the
// next round needs no new ones (the largest records have blocks of their own, which come and
// go with them).
TEST_F(Arena, RecordsOfEverySizeGoBackToTheirBlocks) {
  std::mt19937 random(7);
  std::size_t blocks = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<qels_prmtv *> values;
    for (int repeat = 0; repeat < 10; ++repeat)
      for (std::uint32_t length = 0; length < 4400; length += 29) {
        const std::string text(length, static_cast<char>('a' + length % 26));
        qels_prmtv *value = nullptr;
        ASSERT_EQ(QELS_OK, qels_prmtv_str(lib_, length, text.data(), &value));
        values.push_back(value);
      }
    std::shuffle(values.begin(), values.end(), random);
    for (qels_prmtv *&value : values) {
      std::uint32_t length = 0;
      ASSERT_EQ(QELS_OK, qels_prmtv_str_get_length(value, &length));
      std::string text(length, '\0');
      ASSERT_EQ(QELS_OK, qels_prmtv_str_copy_text(value, text.data()));
      ASSERT_EQ(std::string(length, static_cast<char>('a' + length % 26)), text);
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
    }
    const auto bump_blocks = static_cast<std::size_t>(
        std::count_if(g_log.sizes.begin(), g_log.sizes.end(),
                      [](std::uint64_t size) { return size >= 64 * kKiB; }));
    if (round == 0) blocks = bump_blocks;
    EXPECT_EQ(blocks, bump_blocks) << "round " << round;
    EXPECT_EQ(g_log.sizes.size() - bump_blocks, g_log.releases) << "round " << round;
  }
}

// A stream of small values, each released as it arrives, lives in the same block throughout.
TEST_F(Arena, AStreamOfValuesReleasedOneByOneDoesNotGrow) {
  qels_parser_context context{};
  context.parsed = [](qels_parser_context *, qels_prmtv *value) {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  };
  context.error = [](qels_parser_context *, qels_parser_error *error) {
    ADD_FAILURE() << std::string(error->message_text, error->message_length);
  };
  context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib_, nullptr, &context, &parser));
  // {"a": [1, "xy"], "b": 2.5} in plain containers.
  const std::vector<std::uint8_t> value = qels_test::from_hex(
      "7b 55 01 61 5b 55 01 53 55 02 78 79 5d 55 01 62 44 40 04 00 00 00 00 00 00 7d");
  std::vector<std::uint8_t> chunk;
  for (int i = 0; i < 1000; ++i) chunk.insert(chunk.end(), value.begin(), value.end());
  const auto parse_chunk = [&] {
    return qels_parser_parse(parser, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
  };
  ASSERT_EQ(QELS_OK, parse_chunk());
  const std::size_t blocks = g_log.sizes.size();
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(QELS_OK, parse_chunk());
  EXPECT_EQ(blocks, g_log.sizes.size()) << "10^6 values";
  EXPECT_GE(2u, blocks);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

TEST_F(Arena, ALargeRecordHasABlockOfItsOwnThatGoesBackWithIt) {
  const std::string text(10000, 't');
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK,
            qels_prmtv_str(lib_, static_cast<std::uint32_t>(text.size()), text.data(), &value));
  std::size_t large = 0;
  for (std::uint64_t size : g_log.sizes) large += size > text.size() && size < 64 * kKiB;
  EXPECT_EQ(1u, large);
  const std::size_t live = g_log.live.size();
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  EXPECT_EQ(live - 1, g_log.live.size());
  EXPECT_EQ(1u, g_log.releases);
}

// Values, parsers and writers still alive go with the context; nothing may use them later.
TEST_F(Arena, ReleasingTheContextReleasesEverythingStillMadeWithIt) {
  std::vector<qels_prmtv *> values = int64_values(100000);
  qels_prmtv *text = nullptr;
  const std::string long_text(20000, 'x');
  EXPECT_EQ(QELS_OK, qels_prmtv_str(lib_, static_cast<std::uint32_t>(long_text.size()),
                                    long_text.data(), &text));
  qels_parser_context context{};
  context.parsed = [](qels_parser_context *, qels_prmtv *) {};
  context.error = [](qels_parser_context *, qels_parser_error *) {};
  context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib_, nullptr, &context, &parser));
  const std::uint8_t open_array[] = {'[', '[', 'S', 'U', 3, 'a'};
  EXPECT_EQ(QELS_OK, qels_parser_parse(parser, open_array, sizeof open_array));
  EXPECT_EQ(QELS_OK, qels_library_free(&lib_));
  // TearDown: every block is back.
}

// A round of everything an arena holds: small and large values, a parser with a value half
// read, a writer, a glue record.
void make_a_round(qels_library *lib) {
  for (std::uint32_t length : {0u, 3u, 200u, 4000u, 4097u, 30000u}) {
    const std::string text(length, 'r');
    for (int i = 0; i < 300; ++i) {
      qels_prmtv *value = nullptr;
      ASSERT_EQ(QELS_OK, qels_prmtv_str(lib, length, text.data(), &value));
    }
  }
  static qels_parser_context context{};
  context.parsed = [](qels_parser_context *, qels_prmtv *) {};
  context.error = [](qels_parser_context *, qels_parser_error *) {};
  context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib, nullptr, &context, &parser));
  const std::uint8_t open_array[] = {'[', '[', 'S', 'U', 3, 'a'};
  ASSERT_EQ(QELS_OK, qels_parser_parse(parser, open_array, sizeof open_array));
  static qels_writer_context writer_context{};
  writer_context.free = [](qels_writer_context *) {};
  qels_writer *writer = nullptr;
  ASSERT_EQ(QELS_OK, qels_writer_new(lib, &writer, &writer_context));
  void *record = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_alloc_record(lib, 100, &record));
}

// qels_library_reset drops everything of a round at once: the large records' blocks go back,
// the others are kept and filled again, so later rounds obtain no block but the large ones.
TEST_F(Arena, ResetReleasesEverythingAndReusesTheBlocks) {
  std::size_t blocks_per_round = 0;
  std::size_t bump_blocks = 0;
  for (int round = 0; round < 3; ++round) {
    const std::size_t before = g_log.sizes.size();
    make_a_round(lib_);
    const std::size_t taken = g_log.sizes.size() - before;
    const std::size_t live_before_reset = g_log.live.size();
    ASSERT_EQ(QELS_OK, qels_library_reset(lib_));
    if (round == 0) {
      bump_blocks = g_log.live.size();
      blocks_per_round = taken - bump_blocks;  // the large records' blocks
      EXPECT_EQ(900u, blocks_per_round);
    } else {
      EXPECT_EQ(blocks_per_round, taken) << "round " << round;
    }
    EXPECT_EQ(live_before_reset - blocks_per_round, g_log.live.size()) << "round " << round;
    EXPECT_EQ(bump_blocks, g_log.live.size()) << "round " << round;
  }
  EXPECT_EQ(0u, g_log.bad_releases);
}

TEST_F(Arena, ResetRefusesAPlainContext) {
  qels_library *plain = new_logged_library(QELS_FALSE);
  EXPECT_EQ(QELS_ERROR, qels_library_reset(plain));
  EXPECT_EQ(QELS_ERROR, qels_library_reset(nullptr));
  EXPECT_EQ(QELS_OK, qels_library_free(&plain));
  EXPECT_EQ(QELS_OK, qels_library_reset(lib_)) << "an arena context with nothing in it";
}

// A stream of values, the context reset from the parsed callback instead of a release of each
// value: the parser reads on (its own records are kept apart), and the stream lives in the same
// blocks throughout. The values are ones whose parsing frees memory around the hand-over: a
// string longer than the first text buffer, at the top level and in an object, and arrays
// nested deeper than the one-pass reader keeps on its stack.
TEST_F(Arena, AStreamOfValuesWithAResetFromTheCallbackDoesNotGrow) {
  struct stream {
    qels_library *lib;
    std::size_t values;
  } read{lib_, 0};
  qels_parser_context context{};
  context.userdata = &read;
  context.parsed = [](qels_parser_context *c, qels_prmtv *) {
    auto *s = static_cast<stream *>(c->userdata);
    ++s->values;
    EXPECT_EQ(QELS_OK, qels_library_reset(s->lib));
  };
  context.error = [](qels_parser_context *, qels_parser_error *error) {
    ADD_FAILURE() << std::string(error->message_text, error->message_length);
  };
  context.free = [](qels_parser_context *) {};
  // {"a": [1, "xy"], "b": 2.5, "c": "x" * 5000}, "y" * 70000 (longer than the first buffer of
  // a text read in pieces), 200 nested arrays.
  std::vector<std::uint8_t> values = qels_test::from_hex(
      "7b 55 01 61 5b 55 01 53 55 02 78 79 5d 55 01 62 44 40 04 00 00 00 00 00 00 "
      "55 01 63 53 49 13 88");
  values.insert(values.end(), 5000, 'x');
  values.push_back('}');
  for (std::uint8_t byte : qels_test::from_hex("53 6c 00 01 11 70")) values.push_back(byte);
  values.insert(values.end(), 70000, 'y');
  values.insert(values.end(), 200, '[');
  values.insert(values.end(), 200, ']');
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib_, nullptr, &context, &parser));
  std::size_t blocks = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(QELS_OK,
              qels_parser_parse(parser, values.data(), static_cast<std::uint32_t>(values.size())));
    if (i == 0) blocks = g_log.live.size();
    ASSERT_EQ(blocks, g_log.live.size()) << i;
  }
  // Byte by byte too: the values then end inside the processors, not the one-pass reader, and
  // the long text is gathered in buffers.
  for (std::uint8_t byte : values) ASSERT_EQ(QELS_OK, qels_parser_parse(parser, &byte, 1));
  EXPECT_EQ(blocks, g_log.live.size());
  EXPECT_EQ(301u * 3, read.values);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

// The caller releases that text through free_f, so it is a block of its own from alloc_f.
TEST_F(Arena, TheTextOfCompactSprintfIsABlockOfTheCallers) {
  char *text = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib_, &text, &length, "%s %d", "abc", 12));
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib_, &text, &length, "!"));
  EXPECT_EQ("abc 12!", std::string(text, length));
  ASSERT_EQ(2u, g_log.sizes.size());
  EXPECT_EQ(7u, g_log.sizes[0]);
  EXPECT_EQ(8u, g_log.sizes[1]);
  EXPECT_EQ(1u, g_log.live.count(text));
  lib_->free_f(text);
  EXPECT_EQ(2u, g_log.releases);
}

TEST_F(Arena, ValuesOfAnArenaAndOfAPlainContextMix) {
  qels_library *plain = new_logged_library(QELS_FALSE);
  qels_prmtv *plain_array = nullptr;
  qels_prmtv *arena_array = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_array(plain, &plain_array));
  EXPECT_EQ(QELS_OK, qels_prmtv_array(lib_, &arena_array));
  for (int i = 0; i < 100; ++i) {
    qels_prmtv *from_arena = nullptr;
    qels_prmtv *from_plain = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_int(lib_, i, &from_arena));
    EXPECT_EQ(QELS_OK, qels_prmtv_str(plain, 3, "abc", &from_plain));
    EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(plain_array, from_arena));
    EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(arena_array, from_plain));
  }
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&plain_array));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&arena_array));
  EXPECT_EQ(QELS_OK, qels_library_free(&plain));
  EXPECT_EQ(QELS_OK, qels_library_free(&lib_));
  EXPECT_TRUE(g_log.live.empty());
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the arena marks released room, so a stale pointer into a block is
// found as it would be in a block of its own.
TEST_F(Arena, AReleasedRecordCannotBeRead) {
  qels_prmtv *value = nullptr;
  qels_prmtv *keep = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_int64(lib_, 5, &value));
  EXPECT_EQ(QELS_OK, qels_prmtv_int64(lib_, 6, &keep));
  qels_prmtv *stale = value;
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  std::int64_t read = 0;
  EXPECT_DEATH((void)qels_prmtv_int64_get(stale, &read), "use-after-poison");
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&keep));
}

// After a reset nothing of the context is live any more, and a stale pointer into it is
// found like one into a block released to free_f.
TEST_F(Arena, AValueIsGoneAfterAReset) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_int64(lib_, 5, &value));
  EXPECT_EQ(QELS_OK, qels_library_reset(lib_));
  std::int64_t read = 0;
  EXPECT_DEATH((void)qels_prmtv_int64_get(value, &read), "use-after-poison");
}
#endif

TEST(ArenaCpp, TheBuilderOfTheCppInterfaceMakesArenaContexts) {
  g_log = BlockLog{};
  {
    qels::library lib =
        qels::library::builder().alloc_f(logging_alloc).free_f(logging_free).arena().build();
    qels::value text = qels::value::string("abc", lib);
    EXPECT_EQ("abc", text.as_string());
    ASSERT_EQ(1u, g_log.sizes.size());
    EXPECT_EQ(64 * kKiB, g_log.sizes[0]);
  }
  EXPECT_TRUE(g_log.live.empty());
}

// The fixtures of the suite build what the run asks for and count an arena's records as
// blocks, so the counts of every test hold for both kinds of context.
class ArenaFixture : public qels_test::CountingLibraryTest {};

TEST_F(ArenaFixture, CountsRecordsWhateverTheContext) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_int64(lib(), 7, &value));
  const qels_test::AllocationCounts counts = qels_test::allocation_counts();
  EXPECT_EQ(qels_test::arena_contexts(), counts.arena_blocks == 1);
  EXPECT_EQ(1u, counts.outstanding);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
}

// The counting fixture learns of a reset: every record it released counts as released.
TEST_F(ArenaFixture, AResetReleasesEveryRecordTheFixtureCounts) {
  if (!qels_test::arena_contexts()) GTEST_SKIP() << "only arena contexts reset";
  for (int i = 0; i < 1000; ++i) {
    qels_prmtv *text = nullptr;
    qels_prmtv *number = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_str(lib(), 5000, std::string(5000, 'q').data(), &text));
    EXPECT_EQ(QELS_OK, qels_prmtv_int64(lib(), i, &number));
  }
  ASSERT_LE(2000u, qels_test::allocation_counts().outstanding);
  ASSERT_EQ(QELS_OK, qels_library_reset(lib()));
  const qels_test::AllocationCounts counts = qels_test::allocation_counts();
  EXPECT_EQ(0u, counts.outstanding);
  EXPECT_EQ(0u, counts.bytes_outstanding);
  EXPECT_EQ(0u, counts.bad_releases);
}

}  // namespace
