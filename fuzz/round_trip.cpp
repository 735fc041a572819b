#include "round_trip.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "budget_library.hpp"
#include "support/integer_widths.hpp"

namespace qels_fuzz {
namespace {

ParseRun *run_of(qels_parser_context *context) {
  return static_cast<ParseRun *>(context->userdata);
}

// Adds the offset of the current call to the position in an unknown-marker message: with
// call_offset 10, "At 3 [90] unknown marker" becomes "At 13 [90] unknown marker". sscanf does not
// count %n in its result, hence the 2; `end` must also reach the end of the message, so text that
// merely starts alike is returned unchanged.
std::string stream_positions(const std::string &message, std::size_t call_offset) {
  int position = 0, marker = 0, end = 0;
  if (std::sscanf(message.c_str(), "At %d [%d] unknown marker%n", &position, &marker, &end) != 2 ||
      static_cast<std::size_t>(end) != message.size())
    return message;
  return "At " + std::to_string(static_cast<long long>(position) + call_offset) + " [" +
         std::to_string(marker) + "] unknown marker";
}

// The run takes ownership here; its destructor frees the value.
void on_parsed(qels_parser_context *context, qels_prmtv *value) {
  check(value != nullptr, "parsed callback without a value");
  run_of(context)->values.push_back(value);
}

// Runs inside qels_parser_parse, so it reads the call_offset that parse() set just before. The
// length from the getter must match the field in the record before it sizes the buffer for the
// text.
void on_error(qels_parser_context *context, qels_parser_error *error) {
  std::uint32_t length = 0;
  check(qels_parser_error_get_message_length(error, &length) == QELS_OK &&
            length == error->message_length && length > 0,
        "error message length");
  std::string text(length, '\0');
  check(qels_parser_error_get_message_text(error, text.data()) == QELS_OK, "error text");
  ParseRun *run = run_of(context);
  run->errors.push_back(stream_positions(text, run->call_offset));
}

// Only counts, so that parse() can tell a missing call from a repeated one.
void on_free(qels_parser_context *context) { ++run_of(context)->frees; }

void on_item(qels_parser_context *context, const qels_item_path *path, qels_prmtv *value) {
  check(value != nullptr && path != nullptr && path->depth != 0, "item callback without an item");
  ParseRun *run = run_of(context);
  DeliveredItem item{{}, value, run->values.size()};
  for (std::uint32_t level = 0; level < path->depth; ++level) {
    const qels_item_step &step = path->steps[level];
    check(step.in_object == QELS_TRUE || (step.key == nullptr && step.key_length == 0),
          "an array step with a key");
    item.path.push_back(
        ItemStep{step.in_object == QELS_TRUE, step.index,
                 std::string(step.key_length == 0 ? "" : step.key, step.key_length)});
  }
  run->items.push_back(std::move(item));
}

bool equal_values(const qels_prmtv *a, const qels_prmtv *b) {
  int same = 0;
  return qels_prmtv_equal(a, b, &same) == QELS_OK && same == 1;
}

// Collects what one writer emits, one entry per callback, so that the number of callbacks can be
// checked as well as their content. The constructor stores the record's own address in userdata,
// so a record must stay where it was built while a writer uses it.
struct WriteRecord {
  qels_writer_context context{};  // first: the callbacks find the record through it
  std::vector<std::vector<std::uint8_t>> writes;
  std::vector<std::string> prints;

  WriteRecord() {
    context.userdata = this;
    context.would_write = [](qels_writer_context *c, const uint8_t *bytes, uint32_t length) {
      of(c)->writes.emplace_back(bytes, bytes + length);
    };
    context.would_print = [](qels_writer_context *c, const char *text, uint32_t length) {
      of(c)->prints.emplace_back(text, length);
    };
    context.free = [](qels_writer_context *) {};
  }
  static WriteRecord *of(qels_writer_context *context) {
    return static_cast<WriteRecord *>(context->userdata);
  }
};

// The caller frees the writer, and the record must live until then because the writer works with
// its context.
qels_writer *new_writer(WriteRecord &record) {
  qels_writer *writer = nullptr;
  check(qels_writer_new(budget_library(), &writer, &record.context) == QELS_OK, "writer");
  return writer;
}

// A value whose type cannot be read counts as no container, so the depth walk does not try to
// iterate it.
bool is_container(const qels_prmtv *value) {
  qels_prmtv_type type;
  return qels_prmtv_get_type(value, &type) == QELS_OK &&
         (type == QELS_TYPE_ARRAY || type == QELS_TYPE_OBJECT);
}

// Whether the array keeps its items packed, as numbers: it holds no containers, and asking
// for its items would give it records.
bool is_packed(const qels_prmtv *array) {
  qels_prmtv_type type;
  const void *items = nullptr;
  std::uint32_t count = 0;
  return qels_prmtv_array_numbers(array, &type, &items, &count) == QELS_OK;
}

// How deeply containers nest, counted as the writer counts: 0 for a scalar, 1 for an empty
// array, 2 for an array holding one. The walk keeps its own stack: a tree may be nested as
// deep as the input allows. With `keep_packed`, packed arrays are not asked for their items.
std::uint32_t container_depth(const qels_prmtv *value, bool keep_packed = true) {
  std::vector<std::pair<const qels_prmtv *, std::uint32_t>> work{{value, 0}};
  std::uint32_t deepest = 0;
  while (!work.empty()) {
    const auto [current, above] = work.back();
    work.pop_back();
    if (!is_container(current)) continue;
    const std::uint32_t depth = above + 1;
    if (depth > deepest) deepest = depth;
    qels_prmtv_type type;
    (void)qels_prmtv_get_type(current, &type);
    if (type == QELS_TYPE_ARRAY) {
      if (keep_packed && is_packed(current)) continue;
      qels_array_iterator *items = nullptr;
      (void)qels_prmtv_array_iterate(current, &items);
      while (qels_array_iterator_next(items) == QELS_OK) {
        qels_prmtv *item = nullptr;
        (void)qels_array_iterator_get(items, &item);
        work.emplace_back(item, depth);
      }
      (void)qels_array_iterator_free(&items);
    } else {
      qels_object_iterator *members = nullptr;
      (void)qels_prmtv_object_iterate(current, &members);
      while (qels_object_iterator_next(members) == QELS_OK) {
        qels_prmtv *member = nullptr;
        (void)qels_object_iterator_get_value(members, &member);
        work.emplace_back(member, depth);
      }
      (void)qels_object_iterator_free(&members);
    }
  }
  return deepest;
}

// Both entry points must refuse a value nested deeper than the writer goes, with no callback.
void expect_refused(const qels_prmtv *value) {
  WriteRecord record;
  qels_writer *writer = new_writer(record);
  check(qels_writer_write(writer, value) == QELS_ERROR, "too deep a value was written");
  check(qels_writer_print(writer, value) == QELS_ERROR, "too deep a value was printed");
  check(record.writes.empty() && record.prints.empty(), "a refused call made a callback");
  (void)qels_writer_free(&writer);
}

}  // namespace

ParseRun::ParseRun() {
  context.userdata = this;
  context.parsed = on_parsed;
  context.error = on_error;
  context.free = on_free;
  context.item = on_item;
}

ParseRun::~ParseRun() {
  for (qels_prmtv *&value : values) (void)qels_prmtv_free(&value);
  for (DeliveredItem &item : items) (void)qels_prmtv_free(&item.value);
}

void check_same_runs(const ParseRun &a, const ParseRun &b) {
  check(a.failed == b.failed, "the two runs disagree on whether the stream fails");
  check(a.errors == b.errors, "the two runs report different errors");
  check(a.values.size() == b.values.size(), "the two runs report different numbers of values");
  for (std::size_t i = 0; i < a.values.size(); ++i)
    check(equal_values(a.values[i], b.values[i]), "the two runs differ in a value");
}

// Expects a fresh run, since `failed` and `frees` are not reset here. The loop makes one chunk
// more than there are cuts: cuts 2 and 5 with length 8 give 0-2, 2-5 and 5-8. Equal cuts give an
// empty chunk, which is passed on like the others.
void parse(qels_library *lib, const qels_parser_settings *settings, const std::uint8_t *stream,
           std::size_t length, const std::vector<std::size_t> &cuts, ParseRun &run) {
  qels_parser *parser = nullptr;
  check(qels_parser_new(lib, settings, &run.context, &parser) == QELS_OK, "parser");
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cuts.size() && !run.failed; ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : length;
    const std::size_t errors_before = run.errors.size();
    // Must be set before the call, because on_error uses it while the call is still running.
    run.call_offset = start;
    const qels_result result =
        qels_parser_parse(parser, stream + start, static_cast<std::uint32_t>(end - start));
    run.failed = result != QELS_OK;
    check(run.failed == (run.errors.size() != errors_before),
          "a call must fail exactly when it reports an error");
    start = end;
  }
  // The parser is freed after a failed call too. The collected values stay in use after this
  // point, held by the run alone.
  check(qels_parser_free(&parser) == QELS_OK && parser == nullptr, "parser free");
  check(run.frees == 1, "freeing the parser must call the context's free once");
}

Output write_and_print(const qels_prmtv *value) {
  WriteRecord record;
  qels_writer *writer = new_writer(record);
  // The entry points first: the runner tree reads a packed array through its items, which
  // gives it records.
  check(qels_writer_write(writer, value) == QELS_OK, "write failed");
  check(qels_writer_print(writer, value) == QELS_OK, "print failed");
  qels_writer_prmtv_runner *runner = nullptr;
  check(qels_writer_prmtv_find_best_write_strategy(writer, value, 0, &runner) == QELS_OK,
        "no write strategy for the value");
  // The runner counts the payload; the entry points add the marker byte, or its token "[x]".
  const std::uint64_t expected_write = std::uint64_t{runner->length_write} + 1;
  const std::uint64_t expected_print = std::uint64_t{runner->length_print} + 3;
  runner->free(runner);

  check(record.writes.size() == 1 && record.prints.size() == 1, "one callback per call");
  check(record.writes[0].size() == expected_write, "written length differs from the runner's");
  check(record.prints[0].size() == expected_print, "listing length differs from the runner's");
  (void)qels_writer_free(&writer);
  return Output{std::move(record.writes[0]), std::move(record.prints[0])};
}

const qels_prmtv *check_round_trip(const qels_prmtv *value, ParseRun &again) {
  if (container_depth(value) > QELS_WRITER_MAX_DEPTH) {
    expect_refused(value);
    return nullptr;
  }
  const Output first = write_and_print(value);
  parse(budget_library(), nullptr, first.bytes.data(), first.bytes.size(), {}, again);
  check(!again.failed && again.values.size() == 1, "written bytes must parse as one value");
  // The writer may widen the integers of a container; nothing else may change.
  check(qels_test::equal_but_integer_widths(budget_library(), value, again.values[0]),
        "the value changed in the round trip");
  const Output second = write_and_print(again.values[0]);
  check(second.bytes == first.bytes, "the value parsed back writes different bytes");
  check(second.listing == first.listing, "the value parsed back lists differently");
  // A copy whose packed arrays (copied packed) have all been asked for their items, and so
  // hold records: the same value, written and listed alike.
  qels_prmtv *records = nullptr;
  check(qels_prmtv_copy(budget_library(), value, &records) == QELS_OK, "copy failed");
  container_depth(records, false);
  int same = 0;
  check(qels_prmtv_equal(value, records, &same) == QELS_OK && same == 1,
        "packed arrays differ from their records");
  const Output third = write_and_print(records);
  (void)qels_prmtv_free(&records);
  check(third.bytes == first.bytes && third.listing == first.listing,
        "packed arrays write differently from their records");
  return again.values[0];
}

}  // namespace qels_fuzz
