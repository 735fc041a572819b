#ifndef QELSC_TESTS_PARSER_HARNESS_HPP
#define QELSC_TESTS_PARSER_HARNESS_HPP

// Helpers for driving the parser in tests: a callback recorder that turns every parsed value
// and every error into one line of text, and a feeder that pushes a byte stream in chunks of
// chosen sizes. The point is to compare what a stream produces whether it arrives whole, byte
// by byte or in random chunks:
//
//   auto whole = qels_test::feed(lib(), settings, bytes, qels_test::whole(bytes.size()));
//   auto bytewise = qels_test::feed(lib(), settings, bytes, qels_test::fixed(bytes.size(), 1));
//   EXPECT_EQ(whole.events, bytewise.events);
//
// Event lines: "V <value>" for a value handed to `parsed`, "I <path> <value>" for one handed
// to `item` (item delivery; the path's steps as [index] in an array and {"key"@index} in an
// object), "E <message>" for an error. In
// `events`, the position in "At %d [%d] unknown marker" is rewritten to count from the start
// of the stream, which makes the lines independent of the chunking; `raw` keeps the messages
// exactly as delivered.
//
// Values are described as: null noop true false, u8(255) i8(-1) i16(258) i32(1) i64(1),
// f32(1.5) f64(-0.25) (NaNs with their bits: f32(nan:7fc00001)), C(A) or C(\xe9), "text"
// (bytes outside printable ASCII, quote and backslash as \xNN), H"12.5", [a, b], {"k": v}.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"

namespace qels_test {

std::string describe_value(const qels_prmtv *value);

struct ParserEvent {
  bool is_error = false;
  std::string text;         // the value's description, or the message exactly as delivered
  std::size_t call_offset;  // stream offset of the first byte of the qels_parser_parse call
  bool is_item = false;     // handed to `item`; `text` starts with the path
};

// Owns a parser context whose callbacks record into this object.
class ParserRecorder {
 public:
  ParserRecorder();
  ParserRecorder(const ParserRecorder &) = delete;
  ParserRecorder &operator=(const ParserRecorder &) = delete;
  ~ParserRecorder();

  qels_parser_context *context() { return &context_; }

  // Set by the feeder before each call, so that events know where they happened.
  std::size_t call_offset = 0;
  // Keep parsed values (released by the destructor) instead of releasing them at once.
  bool keep_values = false;

  const std::vector<ParserEvent> &events() const { return events_; }
  const std::vector<qels_prmtv *> &values() const { return values_; }
  // Releases the kept values now (before a counting library checks for leaks).
  void release_values();
  int free_calls() const { return free_calls_; }
  // Each error's message_length and the length of its text agreed, and the text getter wrote
  // exactly message_length bytes (no terminating zero).
  bool messages_well_formed() const { return messages_well_formed_; }

  // Event lines with stream positions ("V ...", "E ...").
  std::vector<std::string> lines() const;
  // Event lines with the messages exactly as delivered.
  std::vector<std::string> raw_lines() const;

 private:
  static void on_parsed(qels_parser_context *context, qels_prmtv *value);
  static void on_item(qels_parser_context *context, const qels_item_path *path, qels_prmtv *value);
  static void on_error(qels_parser_context *context, qels_parser_error *error);
  static void on_free(qels_parser_context *context);

  qels_parser_context context_{};
  std::vector<ParserEvent> events_;
  std::vector<qels_prmtv *> values_;
  int free_calls_ = 0;
  bool messages_well_formed_ = true;
};

// Chunk plans: the sizes of the successive qels_parser_parse calls (summing to the total).
std::vector<std::size_t> whole(std::size_t total);
std::vector<std::size_t> fixed(std::size_t total, std::size_t chunk);
std::vector<std::size_t> random_chunks(std::size_t total, unsigned seed, std::size_t max_chunk);
std::vector<std::size_t> split_at(std::size_t total, std::size_t first);

struct FeedResult {
  std::vector<std::string> events;   // lines() of the recorder
  std::vector<std::size_t> offsets;  // call_offset of each event
  std::vector<std::string> raw;      // raw_lines() of the recorder
  std::size_t bytes_fed = 0;         // bytes handed over before feeding stopped
  bool failed = false;               // some call returned QELS_ERROR
  int free_calls = 0;                // context free callbacks seen after qels_parser_free
  bool messages_well_formed = true;
};

struct FeedOptions {
  // Programs stop at the first QELS_ERROR; set this to keep feeding the following chunks.
  bool continue_after_error = false;
};

// Creates a parser, feeds the stream in the planned chunks, frees the parser. Parsed values
// are described and released at once.
FeedResult feed(qels_library *lib, const qels_parser_settings *settings,
                const std::vector<std::uint8_t> &bytes, const std::vector<std::size_t> &plan,
                FeedOptions options = {});

// Expects the stream to produce `expected` (event lines with stream positions) when fed
// whole (where the messages must also be exact as delivered), byte by byte, split in two at
// every position and in random chunks; and, cut at every length and fed whole, to produce
// exactly the events that byte-by-byte feeding produced before the cut. Every run frees its
// parser, so a counting library shows leaks of partly read values.
void expect_stream(qels_library *lib, const qels_parser_settings *settings,
                   const std::vector<std::uint8_t> &bytes,
                   const std::vector<std::string> &expected);

// One row of a table of streams: its bytes as spaced hex, the event lines it must produce
// and the limits to parse it with (all 0: no limits).
struct StreamLimits {
  uint32_t bytes = 0;
  uint32_t container = 0;
  uint32_t string = 0;
  uint32_t recursion = 0;
};
struct StreamCase {
  const char *name;
  std::string hex;
  std::vector<std::string> expected;
  StreamLimits limits = {};
};

// expect_stream for one row; a row without limits runs both with null settings and with a
// settings record of zeros.
void expect_stream_case(qels_library *lib, const StreamCase &row);

// Redirects standard error into a temporary file for the lifetime of the object.
class StderrCapture {
 public:
  StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;
  ~StderrCapture();
  // Stops capturing (if still capturing) and returns everything written meanwhile.
  std::string finish();

 private:
  int saved_fd_ = -1;
  std::FILE *file_ = nullptr;
  std::string text_;
};

// Sends standard error, fully buffered, to /dev/null for the lifetime of the object: for runs
// whose debug log is too long to keep.
class StderrSilenced {
 public:
  StderrSilenced();
  StderrSilenced(const StderrSilenced &) = delete;
  StderrSilenced &operator=(const StderrSilenced &) = delete;
  ~StderrSilenced();

 private:
  int saved_fd_ = -1;
  char buffer_[1 << 16];
};

// Splits text into lines (without the line breaks).
std::vector<std::string> split_lines(const std::string &text);

}  // namespace qels_test

#endif
