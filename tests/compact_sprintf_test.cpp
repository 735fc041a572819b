#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "internal/alloc.hpp"
#include "internal/compact_sprintf.hpp"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"

namespace {

using qels_test::allocation_counts;

class CompactSprintf : public qels_test::CountingLibraryTest {
 protected:
  void TearDown() override {
    if (buffer_ != nullptr) lib()->free_f(buffer_);
    CountingLibraryTest::TearDown();
  }

  // The whole block, terminator included, must match the text and the length.
  void expect_text(const std::string &text) const {
    ASSERT_NE(nullptr, buffer_);
    EXPECT_EQ(text.size(), length_);
    EXPECT_EQ(text, std::string(buffer_, length_));
    EXPECT_EQ('\0', buffer_[length_]);
    // The block is exactly length + 1 bytes and is the only one outstanding.
    EXPECT_EQ(1u, allocation_counts().outstanding);
    EXPECT_EQ(length_ + 1u, allocation_counts().bytes_outstanding);
  }

  char *buffer_ = nullptr;
  uint32_t length_ = 0;
};

TEST_F(CompactSprintf, FirstCallOnANullBufferIgnoresTheLength) {
  length_ = 12345;  // not read while the buffer is null
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "abc"));
  expect_text("abc");
  EXPECT_EQ(1u, allocation_counts().allocations);
}

TEST_F(CompactSprintf, AppendingReallocatesAndReleasesTheOldBlockThroughTheContext) {
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "abc"));
  char *first = buffer_;
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "de"));
  EXPECT_NE(first, buffer_);
  expect_text("abcde");
  EXPECT_EQ(2u, allocation_counts().allocations);
  EXPECT_EQ(1u, allocation_counts().releases);
}

TEST_F(CompactSprintf, EmptyOutputStillReallocates) {
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "abc"));
  char *first = buffer_;
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "%s", ""));
  EXPECT_NE(first, buffer_);
  expect_text("abc");
  EXPECT_EQ(1u, allocation_counts().releases);

  // And on a null buffer it yields an empty, terminated text.
  lib()->free_f(buffer_);
  buffer_ = nullptr;
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "%s", ""));
  expect_text("");
}

TEST_F(CompactSprintf, FormatsArguments) {
  EXPECT_EQ(QELS_OK,
            qels_compact_sprintf(lib(), &buffer_, &length_, "At %d [%d] unknown marker", -1, 255));
  EXPECT_EQ(QELS_OK,
            qels_compact_sprintf(lib(), &buffer_, &length_, "; %u/%u %.*s", 3u, 4u, 2, "xyz"));
  expect_text("At -1 [255] unknown marker; 3/4 xy");
}

// Text longer than any small scratch space, both as the first text and appended to one.
TEST_F(CompactSprintf, LongTextsAreNotCut) {
  const std::string long_a(1000, 'a');
  const std::string long_b(300, 'b');
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "%s", long_a.c_str()));
  expect_text(long_a);
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "<%s>", long_b.c_str()));
  expect_text(long_a + "<" + long_b + ">");
}

// The old block must still be readable while it is formatted into the new one.
TEST_F(CompactSprintf, AppendingTheBufferToItself) {
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "abc"));
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "%s", buffer_));
  expect_text("abcabc");

  const std::string long_text(400, 'x');
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "%s", long_text.c_str()));
  const std::string before(buffer_, length_);
  EXPECT_EQ(QELS_OK, qels_compact_sprintf(lib(), &buffer_, &length_, "%s", buffer_));
  expect_text(before + before);
}

qels_result append_through_va_list(qels_library *lib, char **buffer, uint32_t *length,
                                   const char *format, ...) {
  va_list args;
  va_start(args, format);
  const qels_result result = qels::internal::compact_vsprintf(lib, buffer, length, format, args);
  va_end(args);
  return result;
}

TEST_F(CompactSprintf, VaListFormAppendsTheSameWay) {
  const std::string long_text(500, 'q');
  EXPECT_EQ(QELS_OK, append_through_va_list(lib(), &buffer_, &length_, "[P %d] ", 7));
  EXPECT_EQ(QELS_OK, append_through_va_list(lib(), &buffer_, &length_, "%s", long_text.c_str()));
  expect_text("[P 7] " + long_text);
  EXPECT_EQ(1u, allocation_counts().releases);
  // The library's own texts are its records (in an arena context, the arena's): they go back
  // through free_block, not through free_f.
  qels::internal::free_block(lib(), buffer_);
  buffer_ = nullptr;
}

}  // namespace
