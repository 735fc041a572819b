#include "support/writer_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>

#include "support/hex.hpp"

namespace qels_test {

RecordingWriter::RecordingWriter(qels_library *lib, bool with_write, bool with_print) {
  record_.context = qels_writer_context{&record_, with_write ? on_write : nullptr,
                                        with_print ? on_print : nullptr, on_free};
  EXPECT_EQ(QELS_OK, qels_writer_new(lib, &writer_, &record_.context));
}

RecordingWriter::~RecordingWriter() {
  if (writer_ != nullptr) {
    EXPECT_EQ(QELS_OK, qels_writer_free(&writer_));
  }
}

qels_result RecordingWriter::release() { return qels_writer_free(&writer_); }

void RecordingWriter::on_write(qels_writer_context *context, const uint8_t *bytes,
                               uint32_t length) {
  // Works because context is the first member of record, so both share one address; the check
  // below compares it with the address stored in userdata.
  auto *r = reinterpret_cast<record *>(context);
  EXPECT_EQ(context->userdata, r);
  r->writes.emplace_back(bytes, bytes + length);
  r->lengths.push_back(length);
}

void RecordingWriter::on_print(qels_writer_context *context, const char *text, uint32_t length) {
  auto *r = reinterpret_cast<record *>(context);
  EXPECT_EQ(context->userdata, r);
  r->prints.emplace_back(text, length);
  r->lengths.push_back(length);
}

void RecordingWriter::on_free(qels_writer_context *context) {
  ++reinterpret_cast<record *>(context)->frees;
}

std::optional<std::vector<std::uint8_t>> RecordingWriter::write(const qels_prmtv *value) {
  const std::size_t before = record_.writes.size();
  const std::size_t prints_before = record_.prints.size();
  const qels_result result = qels_writer_write(writer_, value);
  EXPECT_EQ(prints_before, record_.prints.size()) << "write called would_print";
  if (result != QELS_OK) {
    EXPECT_EQ(before, record_.writes.size()) << "refused write called would_write";
    return std::nullopt;
  }
  EXPECT_EQ(before + 1, record_.writes.size()) << "write must call would_write once";
  // The expectation above does not return, so the test is repeated: without it, back() could yield
  // an earlier call's bytes or read an empty vector.
  if (record_.writes.size() != before + 1) return std::nullopt;
  return record_.writes.back();
}

std::optional<std::string> RecordingWriter::print(const qels_prmtv *value) {
  const std::size_t before = record_.prints.size();
  const std::size_t writes_before = record_.writes.size();
  const qels_result result = qels_writer_print(writer_, value);
  EXPECT_EQ(writes_before, record_.writes.size()) << "print called would_write";
  if (result != QELS_OK) {
    EXPECT_EQ(before, record_.prints.size()) << "refused print called would_print";
    return std::nullopt;
  }
  EXPECT_EQ(before + 1, record_.prints.size()) << "print must call would_print once";
  if (record_.prints.size() != before + 1) return std::nullopt;
  return record_.prints.back();
}

namespace {

// Bytes past the announced length must stay as they were.
constexpr std::size_t kGuard = 16;
// A nonzero fill lets a stray terminating zero show up as a change.
constexpr unsigned char kGuardByte = 0xA5;

}  // namespace

std::optional<std::vector<std::uint8_t>> runner_bytes(qels_writer *writer,
                                                      const qels_prmtv *value) {
  qels_writer_prmtv_runner *runner = nullptr;
  if (qels_writer_prmtv_find_best_write_strategy(writer, value, 0, &runner) != QELS_OK)
    return std::nullopt;
  // Laid out as marker, payload, guard: with length_write 4 the buffer has 21 bytes, the payload
  // fills 1 to 4, the guard 5 to 20, and 5 bytes remain after trimming.
  std::vector<std::uint8_t> buffer(1 + runner->length_write + kGuard, kGuardByte);
  buffer[0] = static_cast<std::uint8_t>(runner->marker);
  runner->write(runner, buffer.data() + 1);
  for (std::size_t i = 1 + runner->length_write; i < buffer.size(); ++i)
    EXPECT_EQ(kGuardByte, buffer[i]) << "runner wrote past its length_write";
  buffer.resize(1 + runner->length_write);
  runner->free(runner);
  return buffer;
}

std::optional<std::string> runner_listing(qels_writer *writer, const qels_prmtv *value) {
  qels_writer_prmtv_runner *runner = nullptr;
  if (qels_writer_prmtv_find_best_write_strategy(writer, value, 0, &runner) != QELS_OK)
    return std::nullopt;
  std::string buffer(3 + runner->length_print + kGuard, static_cast<char>(kGuardByte));
  buffer[0] = '[';
  buffer[1] = runner->marker;
  buffer[2] = ']';
  runner->print(runner, buffer.data() + 3);
  // The guard is compared as char on both sides, since 0xA5 turns negative where char is signed
  // and would not equal the unsigned constant.
  for (std::size_t i = 3 + runner->length_print; i < buffer.size(); ++i)
    EXPECT_EQ(static_cast<char>(kGuardByte), buffer[i]) << "runner printed past its length_print";
  buffer.resize(3 + runner->length_print);
  runner->free(runner);
  return buffer;
}

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    // The break goes in when text already has content, so an empty part in the middle leaves a
    // blank line, but an empty first part leaves nothing.
    if (!text.empty()) text.push_back('\n');
    text.append(part);
  }
  return text;
}

void check_output_case(qels_library *lib, const OutputCase &c) {
  SCOPED_TRACE(c.name);
  RecordingWriter writer(lib);
  Owned value(c.make(lib));
  const auto expected = from_hex(c.hex);
  EXPECT_EQ(expected, writer.write(value.get()));
  const auto listing = writer.print(value.get());
  if (!c.listing.empty()) {
    EXPECT_EQ(c.listing, listing);
  }
  EXPECT_EQ(expected, runner_bytes(writer.get(), value.get()));
  EXPECT_EQ(listing, runner_listing(writer.get(), value.get()));
  // The write came before the print and the runner calls must add nothing, so a value of 2 bytes
  // listed in 6 characters must report 2, 6.
  EXPECT_EQ((std::vector<std::uint32_t>{static_cast<std::uint32_t>(expected.size()),
                                        static_cast<std::uint32_t>(listing ? listing->size() : 0)}),
            writer.reported_lengths());
}

// ---- value trees ---------------------------------------------------------------------------

namespace {

// The constructor is a template parameter so that one body serves functions with different
// argument types; T comes from the wrapper's parameter.
template <typename T, typename Make>
qels_prmtv *make(qels_library *lib, T v, Make constructor) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, constructor(lib, v, &value));
  return value;
}

}  // namespace

qels_prmtv *int8(qels_library *lib, std::int8_t v) { return make(lib, v, qels_prmtv_int8); }
qels_prmtv *uint8(qels_library *lib, std::uint8_t v) { return make(lib, v, qels_prmtv_uint8); }
qels_prmtv *int16(qels_library *lib, std::int16_t v) { return make(lib, v, qels_prmtv_int16); }
qels_prmtv *int32(qels_library *lib, std::int32_t v) { return make(lib, v, qels_prmtv_int32); }
qels_prmtv *int64(qels_library *lib, std::int64_t v) { return make(lib, v, qels_prmtv_int64); }
qels_prmtv *integer(qels_library *lib, std::int64_t v) { return make(lib, v, qels_prmtv_int); }
qels_prmtv *float32(qels_library *lib, float v) { return make(lib, v, qels_prmtv_float32); }
qels_prmtv *float64(qels_library *lib, double v) { return make(lib, v, qels_prmtv_float64); }
qels_prmtv *character(qels_library *lib, char v) { return make(lib, v, qels_prmtv_char); }

qels_prmtv *str(qels_library *lib, std::string_view text) {
  qels_prmtv *value = nullptr;
  // The length travels with the pointer, so the view needs no terminator and may contain zero
  // bytes.
  EXPECT_EQ(QELS_OK, qels_prmtv_str(lib, static_cast<uint32_t>(text.size()), text.data(), &value));
  return value;
}

qels_prmtv *hpn(qels_library *lib, std::string_view text) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_hpn(lib, static_cast<uint32_t>(text.size()), text.data(), &value));
  return value;
}

qels_prmtv *array(qels_library *lib, const std::vector<qels_prmtv *> &items) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &value));
  // Items are appended in list order and then belong to the array, so callers must not free them.
  for (qels_prmtv *item : items) EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(value, item));
  return value;
}

qels_prmtv *array(qels_library *lib, std::initializer_list<qels_prmtv *> items) {
  // Naming the vector type selects the other overload; a braced list would come back to this one.
  return array(lib, std::vector<qels_prmtv *>(items));
}

qels_prmtv *object(qels_library *lib,
                   std::initializer_list<std::pair<std::string_view, qels_prmtv *>> members) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &value));
  for (const auto &[key, member] : members)
    EXPECT_EQ(QELS_OK,
              qels_prmtv_object_set(value, static_cast<uint32_t>(key.size()), key.data(), member));
  return value;
}

qels_prmtv *copy_of(qels_library *lib, const qels_prmtv *value) {
  qels_prmtv *copy = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_copy(lib, value, &copy));
  return copy;
}

bool equal(const qels_prmtv *a, const qels_prmtv *b) {
  int same = 0;
  // The flag is read after the call reports success, so a refusal gives false.
  return qels_prmtv_equal(a, b, &same) == QELS_OK && same == 1;
}

}  // namespace qels_test
