#ifndef QELSC_TESTS_WRITER_SUPPORT_HPP
#define QELSC_TESTS_WRITER_SUPPORT_HPP

// Helpers for writer tests: a writer whose context records every callback, the output of a
// value through the entry points and through a runner made directly by the strategies, and
// short constructors for value trees.
//
//   qels_test::RecordingWriter writer(lib());
//   qels_prmtv *v = qels_test::array(lib(), {qels_test::uint8(lib(), 1), qels_prmtv_null()});
//   EXPECT_EQ(qels_test::lines({"[[]", "    [U][1]", "    [Z]", "[]]"}), writer.print(v));

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelsc/qelsc.h"

namespace qels_test {

// A writer over `lib` whose context records every would_write, would_print and free call.
class RecordingWriter {
 public:
  explicit RecordingWriter(qels_library *lib, bool with_write = true, bool with_print = true);
  ~RecordingWriter();
  RecordingWriter(const RecordingWriter &) = delete;
  RecordingWriter &operator=(const RecordingWriter &) = delete;

  qels_writer *get() const { return writer_; }
  qels_writer_context *context() { return &record_.context; }

  // One qels_writer_write or qels_writer_print call. The bytes or text of the one callback it
  // made, or nothing when it returned QELS_ERROR; a test fails if the call and the callbacks
  // disagree (an error with a callback, success with none or with two).
  std::optional<std::vector<std::uint8_t>> write(const qels_prmtv *value);
  std::optional<std::string> print(const qels_prmtv *value);

  // Every callback so far.
  const std::vector<std::vector<std::uint8_t>> &writes() const { return record_.writes; }
  const std::vector<std::string> &prints() const { return record_.prints; }
  int frees() const { return record_.frees; }

  // Lengths reported with each callback, to compare with what was delivered.
  const std::vector<std::uint32_t> &reported_lengths() const { return record_.lengths; }

  // Frees the writer now (the destructor then does nothing); returns the result.
  qels_result release();

 private:
  struct record {
    qels_writer_context context;  // first, so that a callback can find the record
    std::vector<std::vector<std::uint8_t>> writes;
    std::vector<std::string> prints;
    std::vector<std::uint32_t> lengths;
    int frees = 0;
  };
  static void on_write(qels_writer_context *context, const uint8_t *bytes, uint32_t length);
  static void on_print(qels_writer_context *context, const char *text, uint32_t length);
  static void on_free(qels_writer_context *context);

  record record_;
  qels_writer *writer_ = nullptr;
};

// The output of the runner that qels_writer_prmtv_find_best_write_strategy makes, with the
// value's marker (or marker token) in front as the entry points put it, or nothing when no
// runner is made. Fails the test if the runner writes outside its announced length.
std::optional<std::vector<std::uint8_t>> runner_bytes(qels_writer *writer, const qels_prmtv *value);
std::optional<std::string> runner_listing(qels_writer *writer, const qels_prmtv *value);

// Joins listing lines with line breaks.
std::string lines(std::initializer_list<std::string_view> parts);

// A value with its encoding (spaced hex, marker included) and its listing.
struct OutputCase {
  const char *name;
  qels_prmtv *(*make)(qels_library *lib);
  std::string hex;
  std::string listing;  // empty when only the bytes are given
};

// Writes and prints the case's value through the entry points and through the runner that the
// strategy table makes: both give the expected bytes and listing (without a listing, the same
// listing), and the callbacks report the lengths delivered.
void check_output_case(qels_library *lib, const OutputCase &c);

// ---- value trees ---------------------------------------------------------------------------
// Each makes a new value owned by the caller (or the container it is passed to).

qels_prmtv *int8(qels_library *lib, std::int8_t v);
qels_prmtv *uint8(qels_library *lib, std::uint8_t v);
qels_prmtv *int16(qels_library *lib, std::int16_t v);
qels_prmtv *int32(qels_library *lib, std::int32_t v);
qels_prmtv *int64(qels_library *lib, std::int64_t v);
qels_prmtv *integer(qels_library *lib, std::int64_t v);  // qels_prmtv_int: narrowest type
qels_prmtv *float32(qels_library *lib, float v);
qels_prmtv *float64(qels_library *lib, double v);
qels_prmtv *character(qels_library *lib, char v);
qels_prmtv *str(qels_library *lib, std::string_view text);
qels_prmtv *hpn(qels_library *lib, std::string_view text);
qels_prmtv *array(qels_library *lib, std::initializer_list<qels_prmtv *> items);
qels_prmtv *array(qels_library *lib, const std::vector<qels_prmtv *> &items);
qels_prmtv *object(qels_library *lib,
                   std::initializer_list<std::pair<std::string_view, qels_prmtv *>> members);

// A deep copy through `lib` (qels_prmtv_copy), to compare with later.
qels_prmtv *copy_of(qels_library *lib, const qels_prmtv *value);
// Whether qels_prmtv_equal finds the two equal (false when it refuses).
bool equal(const qels_prmtv *a, const qels_prmtv *b);

// Releases a value at the end of a scope.
class Owned {
 public:
  explicit Owned(qels_prmtv *value) : value_(value) {}
  ~Owned() {
    if (value_ != nullptr) (void)qels_prmtv_free(&value_);
  }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  qels_prmtv *get() const { return value_; }

 private:
  qels_prmtv *value_;
};

}  // namespace qels_test

#endif
