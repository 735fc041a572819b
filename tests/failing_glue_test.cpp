// Containers of a caller's that cannot be made. A context's array and dictionary builders are
// the caller's own, and they may fail (their memory ran out): the builder constructor or its
// build refuses. Whatever container of a stream that hits, on either parser path, the parse
// must fail with a message and release everything, never go on with a value that has no
// container; a copy into such a context must fail the same way. Each stream runs with the
// n-th container failing, for every n up to the number it makes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;

// Containers made until the next one fails (negative: none fails), and how the failure comes.
long countdown = -1;
bool fail_in_build = false;
long containers_made = 0;

// Whether this container is the one to fail.
bool fails_now() {
  ++containers_made;
  return countdown >= 0 && countdown-- == 0;
}

qels_result refusing_array_build(qels_glue_array_builder *, qels_glue_array **) {
  return QELS_ERROR;
}
qels_result refusing_dict_build(qels_glue_dict_builder *, qels_glue_dict **) { return QELS_ERROR; }

// The default containers, behind constructors of the caller's (so the library treats them as
// foreign), failing on their turn.
qels_result failing_array_builder_new(qels_library *lib, qels_glue_array_builder **out) {
  const bool fails = fails_now();
  if (fails && !fail_in_build) return QELS_ERROR;
  if (qels_glue_array_array_builder_new(lib, out) != QELS_OK) return QELS_ERROR;
  if (fails) (*out)->build = refusing_array_build;
  return QELS_OK;
}

qels_result failing_dict_builder_new(qels_library *lib, qels_glue_dict_builder **out) {
  const bool fails = fails_now();
  if (fails && !fail_in_build) return QELS_ERROR;
  if (qels_glue_dict_list_builder_new(lib, out) != QELS_OK) return QELS_ERROR;
  if (fails) (*out)->build = refusing_dict_build;
  return QELS_OK;
}

// Every form of container, nested, with members out of order and strings in arrays.
const char *const kStreams[] = {
    // [{"b": [1, "xy"], "a": {}}, [$U#2 5 6], {#1 "k": []}, [], {}]
    // (Parenthesised: one stream on two lines, not two streams with a comma missing.)
    ("5b 7b 55 01 62 5b 55 01 53 55 02 78 79 5d 55 01 61 7b 7d 7d"
     " 5b 24 55 23 55 02 05 06 7b 23 55 01 55 01 6b 5b 5d 5b 5d 7b 7d 5d"),
    // {$[#2 "p": [#1 Z] "q": [T]}  typed object of arrays, then [#0 and {#0
    "7b 24 5b 23 55 02 55 01 70 23 55 01 5a 55 01 71 54 5d 5b 23 55 00 7b 23 55 00",
    // [$Z#3 and [$S#2 "a" "b"]
    "5b 24 5a 23 55 03 5b 24 53 23 55 02 55 01 61 55 01 62",
};

class FailingGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qels_test::reset_allocation_counts();
    lib_ = qels_test::new_counting_library(failing_dict_builder_new, failing_array_builder_new);
  }
  void TearDown() override {
    countdown = -1;
    EXPECT_EQ(QELS_OK, qels_library_free(&lib_));
    const qels_test::AllocationCounts counts = qels_test::allocation_counts();
    EXPECT_EQ(0u, counts.outstanding) << "blocks not released";
    EXPECT_EQ(0u, counts.bad_releases) << "blocks released twice or never allocated";
  }

  // The stream's events with no container failing, and how many containers it makes.
  std::vector<std::string> complete_run(const qels_parser_settings &settings,
                                        const std::vector<std::uint8_t> &bytes, long *made) {
    countdown = -1;
    containers_made = 0;
    const auto result = qels_test::feed(lib_, &settings, bytes, qels_test::whole(bytes.size()));
    *made = containers_made;
    return result.events;
  }

  qels_library *lib_ = nullptr;
};

TEST_F(FailingGlueTest, ParsingFailsWithAMessageWhereverAContainerCannotBeMade) {
  for (const char *hex : kStreams) {
    SCOPED_TRACE(hex);
    const std::vector<std::uint8_t> bytes = from_hex(hex);
    for (const bool debug : {false, true}) {
      const qels_parser_settings settings{0, 0, 0, 0, debug ? QELS_TRUE : QELS_FALSE};
      qels_test::StderrSilenced silenced;
      long made = 0;
      const std::vector<std::string> complete = complete_run(settings, bytes, &made);
      ASSERT_GE(made, 2);
      for (fail_in_build = false;; fail_in_build = true) {
        for (long n = 0; n < made; ++n) {
          SCOPED_TRACE("container " + std::to_string(n) + (fail_in_build ? " (build)" : "") +
                       (debug ? ", byte-wise" : ""));
          for (const auto &plan :
               {qels_test::whole(bytes.size()), qels_test::fixed(bytes.size(), 1)}) {
            countdown = n;
            const qels_test::FeedResult result = qels_test::feed(lib_, &settings, bytes, plan);
            // The one-pass reader leaves a container it cannot make to the byte-wise path,
            // which asks again: a container that fails only once is then made after all.
            if (result.events == complete) continue;
            ASSERT_FALSE(result.events.empty());
            const std::string &last = result.events.back();
            EXPECT_TRUE(last == "E Cannot store member" ||
                        last == "E Reached limit of container length")
                << last;
            // What came before the failure is what a complete parse delivers.
            for (std::size_t i = 0; i + 1 < result.events.size(); ++i)
              EXPECT_EQ(complete.at(i), result.events[i]);
          }
        }
        if (fail_in_build) break;
      }
    }
  }
}

TEST_F(FailingGlueTest, ACopyFailsWhereverAContainerCannotBeMade) {
  qels_library *source_lib = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_new(&source_lib));
  const std::vector<std::uint8_t> bytes = from_hex(kStreams[0]);
  std::vector<qels_prmtv *> values;
  qels_parser_context context{&values,
                              [](qels_parser_context *c, qels_prmtv *v) {
                                static_cast<std::vector<qels_prmtv *> *>(c->userdata)->push_back(v);
                              },
                              [](qels_parser_context *, qels_parser_error *) {},
                              [](qels_parser_context *) {}};
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(source_lib, nullptr, &context, &parser));
  ASSERT_EQ(QELS_OK,
            qels_parser_parse(parser, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  ASSERT_EQ(1u, values.size());
  countdown = -1;
  containers_made = 0;
  qels_prmtv *copy = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_copy(lib_, values[0], &copy));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
  const long made = containers_made;
  for (fail_in_build = false;; fail_in_build = true) {
    for (long n = 0; n < made; ++n) {
      countdown = n;
      copy = nullptr;
      EXPECT_EQ(QELS_ERROR, qels_prmtv_copy(lib_, values[0], &copy)) << n;
      EXPECT_EQ(nullptr, copy);
    }
    if (fail_in_build) break;
  }
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&values[0]));
  EXPECT_EQ(QELS_OK, qels_library_free(&source_lib));
}

}  // namespace
