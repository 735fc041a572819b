// The two refusals that keep the writer safe on extreme values: nesting deeper than
// QELS_WRITER_MAX_DEPTH, and outputs whose length does not fit in 32 bits. Both return
// QELS_ERROR, call no callback and leave nothing allocated (the fixture checks the last).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/prmtv_record.hpp"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

class WriterLimits : public CountingLibraryTest {};

// Arrays (or, every other level, objects under the key "k") nested `depth` deep around null.
qels_prmtv *nested(qels_library *lib, std::uint32_t depth, bool with_objects) {
  qels_prmtv *value = qels_prmtv_null();
  for (std::uint32_t level = 0; level < depth; ++level) {
    qels_prmtv *outer = nullptr;
    if (with_objects && level % 2 == 1) {
      EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &outer));
      EXPECT_EQ(QELS_OK, qels_prmtv_object_set(outer, 1, "k", value));
    } else {
      EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &outer));
      EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(outer, value));
    }
    value = outer;
  }
  return value;
}

// A context that keeps only the length and the ends of what it receives, for outputs too
// large to copy.
struct Measure {
  qels_writer_context context{this, on_write, on_print, [](qels_writer_context *) {}};
  int calls = 0;
  std::uint64_t length = 0;
  std::string head;
  std::string tail;

  static void keep(qels_writer_context *context, const char *data, uint32_t length) {
    auto *m = static_cast<Measure *>(context->userdata);
    ++m->calls;
    m->length = length;
    m->head.assign(data, length < 16 ? length : 16);
    m->tail.assign(data + (length < 16 ? 0 : length - 16), length < 16 ? length : 16);
  }
  static void on_write(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
    keep(context, reinterpret_cast<const char *>(bytes), length);
  }
  static void on_print(qels_writer_context *context, const char *text, uint32_t length) {
    keep(context, text, length);
  }
};

TEST_F(WriterLimits, DeepestAcceptedNesting) {
  Owned value(nested(lib(), QELS_WRITER_MAX_DEPTH, false));
  RecordingWriter writer(lib());
  const auto bytes = writer.write(value.get());
  ASSERT_TRUE(bytes.has_value());
  std::vector<std::uint8_t> expected(QELS_WRITER_MAX_DEPTH, '[');
  expected.push_back('Z');
  expected.insert(expected.end(), QELS_WRITER_MAX_DEPTH, ']');
  EXPECT_EQ(expected, *bytes);
  // The runners that the strategies make directly handle the same depth.
  EXPECT_EQ(bytes, runner_bytes(writer.get(), value.get()));

  // The listing indents every level by four more spaces: about 4 * depth^2 characters.
  Measure measure;
  qels_writer *printer = nullptr;
  ASSERT_EQ(QELS_OK, qels_writer_new(lib(), &printer, &measure.context));
  ASSERT_EQ(QELS_OK, qels_writer_print(printer, value.get()));
  EXPECT_EQ(1, measure.calls);
  const std::uint64_t depth = QELS_WRITER_MAX_DEPTH;
  // Level d (indent 4 * (d - 1)) adds its marker and closing tokens, two line breaks, its
  // item's indent and its own: 12 + 8 * (d - 1) characters; the null adds [Z] at the centre.
  EXPECT_EQ(3 + 12 * depth + 4 * depth * (depth - 1), measure.length);
  EXPECT_EQ("[[]\n    [[]\n    ", measure.head);
  EXPECT_EQ("\n    []]\n[]]", measure.tail.substr(measure.tail.size() - 12));
  EXPECT_EQ(QELS_OK, qels_writer_free(&printer));
}

TEST_F(WriterLimits, DeeperNestingIsRefused) {
  for (const bool with_objects : {false, true}) {
    SCOPED_TRACE(with_objects ? "arrays and objects" : "arrays");
    Owned value(nested(lib(), QELS_WRITER_MAX_DEPTH + 1, with_objects));
    RecordingWriter writer(lib());
    EXPECT_EQ(std::nullopt, writer.write(value.get()));
    EXPECT_EQ(std::nullopt, writer.print(value.get()));
    EXPECT_TRUE(writer.writes().empty());
    EXPECT_TRUE(writer.prints().empty());
    qels_writer_prmtv_runner *runner = nullptr;
    EXPECT_EQ(QELS_ERROR,
              qels_writer_prmtv_find_best_write_strategy(writer.get(), value.get(), 0, &runner));
    EXPECT_EQ(nullptr, runner);

    // One level less is fine again, from inside the value too.
    qels_prmtv *inner = nullptr;
    ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(value.get(), &inner));
    EXPECT_TRUE(writer.write(inner).has_value());
  }
}

// A thousand levels around a million-odd items: the items alone are indented by some 4000
// spaces each, so the listing passes 4 GiB, while the encoding stays small.
TEST_F(WriterLimits, ListingBeyondFourGibIsRefused) {
  std::vector<qels_prmtv *> items;
  for (int i = 0; i < 1100000; ++i)
    items.push_back(i % 2 == 0 ? qels_prmtv_true() : qels_prmtv_false());
  qels_prmtv *value = array(lib(), items);
  for (int level = 1; level < 1000; ++level) value = array(lib(), {value});
  Owned owned(value);

  RecordingWriter writer(lib());
  EXPECT_EQ(std::nullopt, writer.print(owned.get()));
  EXPECT_TRUE(writer.prints().empty());
  qels_writer_prmtv_runner *runner = nullptr;
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_find_best_write_strategy(writer.get(), owned.get(), 0, &runner));

  // Writing needs only the encoding to fit: 999 plain levels and one counted array.
  Measure measure;
  qels_writer *bytes_writer = nullptr;
  ASSERT_EQ(QELS_OK, qels_writer_new(lib(), &bytes_writer, &measure.context));
  ASSERT_EQ(QELS_OK, qels_writer_write(bytes_writer, owned.get()));
  EXPECT_EQ(1, measure.calls);
  EXPECT_EQ(2u * 999 + 1 + 6 + 1100000, measure.length);  // [ and ] per level, [#l<count>, items
  EXPECT_EQ(QELS_OK, qels_writer_free(&bytes_writer));
}

// Strings whose records claim lengths near 4 GiB (the text is never read when the length is
// refused, so a small text stands in for it).
class ClaimedLength {
 public:
  ClaimedLength(qels_prmtv *value, std::uint32_t claimed)
      : record_(qels::internal::record_of<qels::internal::prmtv_text_record>(value)),
        real_(record_->length) {
    record_->length = claimed;
  }
  ~ClaimedLength() { record_->length = real_; }

 private:
  qels::internal::prmtv_text_record *record_;
  std::uint32_t real_;
};

TEST_F(WriterLimits, EncodingBeyondFourGibIsRefused) {
  RecordingWriter writer(lib());
  qels_writer_prmtv_runner *runner = nullptr;
  {
    // One string: marker, length marker, eight length bytes and the text pass 2^32 - 1.
    Owned value(str(lib(), "abc"));
    ClaimedLength claim(value.get(), UINT32_MAX - 8);
    EXPECT_EQ(std::nullopt, writer.write(value.get()));
    EXPECT_EQ(std::nullopt, writer.print(value.get()));
    EXPECT_EQ(QELS_ERROR,
              qels_writer_prmtv_find_best_write_strategy(writer.get(), value.get(), 0, &runner));
  }
  {
    // Two strings of 3e9 bytes each fit one by one, not together.
    qels_prmtv *first = str(lib(), "a");
    qels_prmtv *second = str(lib(), "b");
    Owned pair(array(lib(), {first, second}));
    ClaimedLength claim_first(first, 3000000000u);
    ClaimedLength claim_second(second, 3000000000u);
    EXPECT_EQ(std::nullopt, writer.write(pair.get()));
    EXPECT_EQ(std::nullopt, writer.print(pair.get()));
    EXPECT_EQ(QELS_ERROR,
              qels_writer_prmtv_find_best_write_strategy(writer.get(), pair.get(), 0, &runner));
  }
  EXPECT_EQ(nullptr, runner);
  EXPECT_TRUE(writer.writes().empty());
  EXPECT_TRUE(writer.prints().empty());
}

}  // namespace
