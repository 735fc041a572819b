// The writer object, its context and callbacks, the exported tables and strategy selection.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

// Adds nothing to its base, which supplies the lib() used by the tests here. Allocation counts are
// read through allocation_counts(), so a test compares against a snapshot of its own instead of
// expecting a fixed number.
class Writer : public CountingLibraryTest {};

// The contexts below live on the stack and own nothing, so there is nothing to release. The
// function exists because a context without a free callback is refused.
void ignore_free(qels_writer_context *) {}

TEST_F(Writer, NewRefusesMissingArguments) {
  qels_writer_context context{nullptr, nullptr, nullptr, ignore_free};
  qels_writer *writer = nullptr;
  const auto before = allocation_counts().allocations;
  EXPECT_EQ(QELS_ERROR, qels_writer_new(nullptr, &writer, &context));
  EXPECT_EQ(QELS_ERROR, qels_writer_new(lib(), nullptr, &context));
  EXPECT_EQ(QELS_ERROR, qels_writer_new(lib(), &writer, nullptr));
  EXPECT_EQ(nullptr, writer);
  EXPECT_EQ(before, allocation_counts().allocations);
}

// A context with nothing to release needs no free callback.
TEST_F(Writer, FreeCallbackIsOptional) {
  std::vector<std::uint8_t> written;
  qels_writer_context context{
      &written,
      [](qels_writer_context *c, const uint8_t *bytes, uint32_t length) {
        static_cast<std::vector<std::uint8_t> *>(c->userdata)->assign(bytes, bytes + length);
      },
      nullptr, nullptr};
  qels_writer *writer = nullptr;
  ASSERT_EQ(QELS_OK, qels_writer_new(lib(), &writer, &context));
  Owned value(uint8(lib(), 7));
  EXPECT_EQ(QELS_OK, qels_writer_write(writer, value.get()));
  EXPECT_EQ(from_hex("55 07"), written);
  EXPECT_EQ(QELS_OK, qels_writer_free(&writer));
  EXPECT_EQ(nullptr, writer);
}

TEST_F(Writer, LifecycleAndContext) {
  // Created with new so that the test decides when the destructor runs, which is after the writer
  // has been released by hand.
  auto *writer = new RecordingWriter(lib());
  qels_writer_context *context = nullptr;
  ASSERT_EQ(QELS_OK, qels_writer_get_context(writer->get(), &context));
  // The writer hands back the very context it was given, not a copy, so changes made through
  // either pointer are seen by both.
  EXPECT_EQ(writer->context(), context);
  EXPECT_EQ(lib(), writer->get()->lib);
  EXPECT_EQ(QELS_ERROR, qels_writer_get_context(writer->get(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_writer_get_context(nullptr, &context));

  // free calls the context's free callback once and clears the pointer.
  EXPECT_EQ(QELS_OK, writer->release());
  EXPECT_EQ(1, writer->frees());
  // The first release cleared the pointer, so the second one finds no writer. It reports an error
  // and must not reach the free callback again, which the unchanged count shows.
  EXPECT_EQ(QELS_ERROR, writer->release());
  EXPECT_EQ(1, writer->frees());
  EXPECT_EQ(QELS_ERROR, qels_writer_free(nullptr));
  delete writer;
}

TEST_F(Writer, EntryPointsRefuseMissingArgumentsAndCallbacks) {
  // The two flags say which callbacks the writer gets, write first and then print.
  RecordingWriter print_only(lib(), false, true);
  Owned value(uint8(lib(), 7));
  const auto before = allocation_counts().allocations;
  EXPECT_EQ(QELS_ERROR, qels_writer_write(print_only.get(), value.get()));
  // A missing callback is noticed before any work is done, so the refused write must not have
  // allocated anything.
  EXPECT_EQ(before, allocation_counts().allocations);
  EXPECT_TRUE(print_only.writes().empty());
  // The same writer can still print.
  EXPECT_EQ("[U][7]", print_only.print(value.get()));

  RecordingWriter write_only(lib(), true, false);
  EXPECT_EQ(QELS_ERROR, qels_writer_print(write_only.get(), value.get()));
  EXPECT_TRUE(write_only.prints().empty());
  EXPECT_EQ(from_hex("55 07"), write_only.write(value.get()));

  EXPECT_EQ(QELS_ERROR, qels_writer_write(nullptr, value.get()));
  // The writer that can write gets the null value here, and the one that can print gets it below.
  // Swapped, the calls would fail for want of a callback and say nothing about the value.
  EXPECT_EQ(QELS_ERROR, qels_writer_write(write_only.get(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_writer_print(nullptr, value.get()));
  EXPECT_EQ(QELS_ERROR, qels_writer_print(print_only.get(), nullptr));
}

// Calls are independent: each one hands over its own complete output.
TEST_F(Writer, SuccessiveCallsAreIndependent) {
  RecordingWriter writer(lib());
  Owned first(int16(lib(), 300));
  // One item is below the threshold of three, so the array is written without a count and ends
  // with its closing bracket: 5b 54 5d.
  Owned second(array(lib(), {qels_prmtv_true()}));
  ASSERT_TRUE(writer.write(first.get()).has_value());
  ASSERT_TRUE(writer.write(second.get()).has_value());
  ASSERT_TRUE(writer.print(first.get()).has_value());
  // Both writes went through the same writer, so a buffer carried over from the first call would
  // show up in the second entry. The print lands in a list of its own.
  ASSERT_EQ(2u, writer.writes().size());
  EXPECT_EQ(from_hex("49 01 2c"), writer.writes()[0]);
  EXPECT_EQ(from_hex("5b 54 5d"), writer.writes()[1]);
  EXPECT_EQ(std::vector<std::string>{"[I][300]"}, writer.prints());
}

// The output buffer and everything the first pass builds are released by the time the call
// returns; only the caller's value remains.
TEST_F(Writer, ReleasesEverythingPerCall) {
  RecordingWriter writer(lib());
  // The members are chosen to need different kinds of runners: a string with its length, an array
  // of three equal types, which reaches the threshold for a counted header, and a constant without
  // payload.
  Owned value(object(lib(), {{"a", str(lib(), "x")},
                             {"b", array(lib(), {int8(lib(), 1), int8(lib(), 2), int8(lib(), 3)})},
                             {"c", qels_prmtv_null()}}));
  // Taken once the value exists, so the comparisons below cover just what the calls allocate and
  // give back.
  const auto outstanding = allocation_counts().outstanding;
  ASSERT_TRUE(writer.write(value.get()).has_value());
  EXPECT_EQ(outstanding, allocation_counts().outstanding);
  ASSERT_TRUE(writer.print(value.get()).has_value());
  EXPECT_EQ(outstanding, allocation_counts().outstanding);
  ASSERT_TRUE(runner_bytes(writer.get(), value.get()).has_value());
  ASSERT_TRUE(runner_listing(writer.get(), value.get()).has_value());
  EXPECT_EQ(outstanding, allocation_counts().outstanding);
}

TEST_F(Writer, Tables) {
  // An ASSERT, because the loop below indexes sixteen entries and must not run past a shorter
  // table.
  ASSERT_EQ(16u, qels_writer_prmtv_write_strategies_top_len);
  // The position in the table is part of what is checked, so a strategy added or moved there has
  // to be changed at the same index here.
  const qels_writer_prmtv_write_strategy order[] = {
      qels_writer_prmtv_write_strategy_null,    qels_writer_prmtv_write_strategy_noop,
      qels_writer_prmtv_write_strategy_true,    qels_writer_prmtv_write_strategy_false,
      qels_writer_prmtv_write_strategy_int8,    qels_writer_prmtv_write_strategy_uint8,
      qels_writer_prmtv_write_strategy_int16,   qels_writer_prmtv_write_strategy_int32,
      qels_writer_prmtv_write_strategy_int64,   qels_writer_prmtv_write_strategy_float32,
      qels_writer_prmtv_write_strategy_float64, qels_writer_prmtv_write_strategy_char,
      qels_writer_prmtv_write_strategy_str,     qels_writer_prmtv_write_strategy_hpn,
      qels_writer_prmtv_write_strategy_array,   qels_writer_prmtv_write_strategy_object,
  };
  for (uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(reinterpret_cast<void *>(order[i]),
              reinterpret_cast<void *>(qels_writer_prmtv_write_strategies_top[i]))
        << i;
  // Containers with fewer items than this are written plainly, with a closing bracket and no
  // count.
  EXPECT_EQ(3u, qels_writer_prmtv_write_strategy_array_threshold);
  ASSERT_EQ(2u, qels_writer_prmtv_upgrade_strategies_len);
  EXPECT_EQ(reinterpret_cast<void *>(qels_writer_prmtv_upgrade_strategy_array),
            reinterpret_cast<void *>(qels_writer_prmtv_upgrade_strategies[0]));
  EXPECT_EQ(reinterpret_cast<void *>(qels_writer_prmtv_upgrade_strategy_object),
            reinterpret_cast<void *>(qels_writer_prmtv_upgrade_strategies[1]));
}

// Selection hands out the runner of the one strategy that accepts the value.
TEST_F(Writer, FindBestWriteStrategy) {
  RecordingWriter writer(lib());
  // The value is borrowed: the Owned objects declared below, or the library in the case of shared
  // constants, keep it alive for the length of the loop.
  struct Pick {
    qels_prmtv *value;
    qels_writer_prmtv_write_strategy strategy;
    char marker;
  };
  Owned f(float64(lib(), 1.0));
  Owned h(hpn(lib(), "1"));
  Owned o(object(lib(), {}));
  const Pick picks[] = {
      {qels_prmtv_false(), qels_writer_prmtv_write_strategy_false, 'F'},
      {f.get(), qels_writer_prmtv_write_strategy_float64, 'D'},
      {h.get(), qels_writer_prmtv_write_strategy_hpn, 'H'},
      {o.get(), qels_writer_prmtv_write_strategy_object, '{'},
  };
  for (const Pick &pick : picks) {
    qels_writer_prmtv_runner *runner = nullptr;
    // The indent of 12 is an arbitrary number that has to come back in the runner, which shows
    // that selection passes it on to the strategy.
    ASSERT_EQ(QELS_OK,
              qels_writer_prmtv_find_best_write_strategy(writer.get(), pick.value, 12, &runner));
    EXPECT_EQ(reinterpret_cast<void *>(pick.strategy), reinterpret_cast<void *>(runner->strategy));
    EXPECT_EQ(pick.marker, runner->marker);
    EXPECT_EQ(12u, runner->indent);
    EXPECT_EQ(lib(), runner->lib);
    runner->free(runner);
  }
  // A missing value matches no strategy, and the out pointer must stay as it was.
  qels_writer_prmtv_runner *untouched = nullptr;
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_find_best_write_strategy(writer.get(), nullptr, 0, &untouched));
  EXPECT_EQ(nullptr, untouched);
}

}  // namespace
