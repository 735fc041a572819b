// qels_writer_print_pieces hands over the listing of qels_writer_print in pieces of at most
// QELS_WRITER_PRINT_PIECE_LENGTH characters, of any length, and qels_writer_print_length tells
// that length without making the listing. Uniform arrays (the typed runs of nulls, no-ops,
// trues and falses that the parser keeps as a count) are written and listed from their count
// by every entry point. What a listing or a uniform array may cost is checked in a child
// process whose address space is capped.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "internal/prmtv_record.hpp"
#include "qelsc/glue_array_array.h"
#include "qelsc/qelsc.h"
#include "support/address_space.hpp"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parse_and_write.hpp"
#include "support/writer_support.hpp"
#include "writer/walk.hpp"

namespace {

using namespace qels_test;

constexpr std::uint32_t kPiece = QELS_WRITER_PRINT_PIECE_LENGTH;

// A writer whose would_print hands every piece to `on_piece`.
class PieceWriter {
 public:
  using on_piece_f = std::function<void(const char *text, std::uint32_t length)>;

  PieceWriter(qels_library *lib, on_piece_f on_piece) : on_piece_(std::move(on_piece)) {
    EXPECT_EQ(QELS_OK, qels_writer_new(lib, &writer_, &context_));
  }
  ~PieceWriter() { EXPECT_EQ(QELS_OK, qels_writer_free(&writer_)); }
  PieceWriter(const PieceWriter &) = delete;
  PieceWriter &operator=(const PieceWriter &) = delete;

  qels_writer *get() const { return writer_; }
  qels_result print(const qels_prmtv *value) { return qels_writer_print_pieces(writer_, value); }

 private:
  static void on_print(qels_writer_context *context, const char *text, uint32_t length) {
    static_cast<PieceWriter *>(context->userdata)->on_piece_(text, length);
  }

  on_piece_f on_piece_;
  qels_writer_context context_{this, nullptr, on_print, [](qels_writer_context *) {}};
  qels_writer *writer_ = nullptr;
};

struct Listing {
  std::string text;
  std::size_t pieces = 0;
};

// The pieces of one call, joined, or nothing when the call refused (no piece may come then).
// Fails the test on a piece that is empty or longer than the limit, and when the length that
// qels_writer_print_length reports is not that of the pieces.
std::optional<Listing> listing_in_pieces(qels_library *lib, const qels_prmtv *value) {
  Listing listing;
  PieceWriter writer(lib, [&](const char *text, std::uint32_t length) {
    EXPECT_LT(0u, length);
    EXPECT_GE(kPiece, length);
    listing.text.append(text, length);
    ++listing.pieces;
  });
  std::uint64_t length = 0;
  const qels_result measured = qels_writer_print_length(writer.get(), value, &length);
  if (writer.print(value) != QELS_OK) {
    EXPECT_EQ(QELS_ERROR, measured);
    EXPECT_EQ(0u, listing.pieces);
    return std::nullopt;
  }
  EXPECT_EQ(QELS_OK, measured);
  EXPECT_EQ(listing.text.size(), length);
  return listing;
}

// The listing of qels_writer_print and of its pieces must be the same; a listing that fits in
// one piece comes in one, and a longer one in more. Returns the number of pieces.
std::size_t expect_pieces_join_into_print(qels_library *lib, const qels_prmtv *value) {
  RecordingWriter writer(lib);
  const std::optional<std::string> printed = writer.print(value);
  const std::optional<Listing> pieces = listing_in_pieces(lib, value);
  EXPECT_TRUE(printed.has_value());
  EXPECT_TRUE(pieces.has_value());
  if (!printed || !pieces) return 0;
  EXPECT_EQ(*printed, pieces->text);
  if (printed->size() <= kPiece)
    EXPECT_EQ(1u, pieces->pieces);
  else
    EXPECT_LE((printed->size() + kPiece - 1) / kPiece, pieces->pieces);
  return pieces->pieces;
}

std::vector<std::uint8_t> bytes_of(const std::string &text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The one value parsed from `bytes`, by the default containers of `lib`.
qels_prmtv *parsed(qels_library *lib, const std::vector<std::uint8_t> &bytes) {
  Parsed values = parse(lib, bytes);
  EXPECT_EQ("", values.errors);
  EXPECT_EQ(1u, values.values.size());
  if (values.values.size() != 1) {
    values.release();
    return qels_prmtv_null();
  }
  return values.values[0];
}

// The inputs of the memory figures: `levels` arrays nested in each other around `pairs` nulls
// and trues, which the listing indents by 4 * levels spaces each; two typed arrays of
// 16,777,215 nulls in 22 bytes; and 500 KB of typed runs of 255 constants.
std::string deep_pairs(int levels, std::size_t pairs) {
  std::string text(levels, '[');
  for (std::size_t i = 0; i < pairs; ++i) text += "ZT";
  return text + std::string(levels, ']');
}
const std::string kTwoNullRuns("[#U\x02[$Z#l\x00\xff\xff\xff[$Z#l\x00\xff\xff\xff", 22);
constexpr char kTwoNullRunsListing[] =
    "[[]\n    [[][$][Z][#][l][16777215][]]\n    [[][$][Z][#][l][16777215][]]\n[]]";
std::string typed_runs(std::size_t bytes) {
  const char markers[] = "ZNTF";
  std::string text = "[";
  for (std::size_t i = 0; text.size() + 7 <= bytes; ++i)
    text += std::string("[$") + markers[i % 4] + "#U\xff";
  return text + "]";
}

class WriterPieces : public CountingLibraryTest {};

// ---- the pieces are the listing ------------------------------------------------------------

// Counts the walks of arrays whose glue has been given this iterate.
int g_walks = 0;
qels_result counting_iterate(qels_glue_array *array, qels_glue_array_iterator **out) {
  ++g_walks;
  return qels_glue_array_array_iterate(array, out);
}

// "0123456789012...": a text in which every cut shows.
std::string counting_text(std::size_t length) {
  std::string text(length, '0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('0' + i % 10);
  return text;
}

struct ValueCase {
  const char *name;
  qels_prmtv *(*make)(qels_library *lib);
};

const ValueCase kValues[] = {
    {"null", [](qels_library *) { return qels_prmtv_null(); }},
    {"no-op", [](qels_library *) { return qels_prmtv_noop(); }},
    {"int64 min", [](qels_library *l) { return int64(l, INT64_MIN); }},
    {"the longest number token", [](qels_library *l) { return float64(l, -1.7e308); }},
    {"char", [](qels_library *l) { return character(l, 'r'); }},
    {"empty string", [](qels_library *l) { return str(l, ""); }},
    {"high-precision number", [](qels_library *l) { return hpn(l, "18446744073709551616"); }},
    {"empty containers",
     [](qels_library *l) {
       return array(l, {array(l, {}), object(l, {})});
     }},
    {"plain, counted and typed arrays",
     [](qels_library *l) {
       return array(l, {array(l, {uint8(l, 1), str(l, "a")}),
                        array(l, {qels_prmtv_true(), qels_prmtv_false(), qels_prmtv_null()}),
                        array(l, {int16(l, 300), int16(l, 301), int16(l, 302)}),
                        array(l, {qels_prmtv_null(), qels_prmtv_null(), qels_prmtv_null()})});
     }},
    {"arrays and objects that an upgrade widens",
     [](qels_library *l) {
       std::vector<qels_prmtv *> items{uint8(l, 1)};
       for (int i = 0; i < 6; ++i) items.push_back(int32(l, 70000 + i));
       return array(l, {array(l, items), object(l, {{"a", uint8(l, 1)},
                                                    {"b", int16(l, 300)},
                                                    {"c", int16(l, 301)},
                                                    {"d", int16(l, -302)},
                                                    {"e", int16(l, 303)}})});
     }},
    {"keys: empty, with a zero byte, long",
     [](qels_library *l) {
       return object(l,
                     {{"", qels_prmtv_null()},
                      {std::string_view("k\0", 2), str(l, "v")},
                      {std::string(300, 'k'), array(l, {object(l, {{"p", float32(l, 1.5f)}})})}});
     }},
    // Parts longer than a piece are cut where the pieces fill.
    {"a text and a key longer than three pieces",
     [](qels_library *l) {
       return object(l, {{counting_text(3 * kPiece + 17), str(l, counting_text(4 * kPiece))},
                         {"h", hpn(l, std::string(kPiece + 1, '7'))}});
     }},
    {"other glue, walked once",
     [](qels_library *l) {
       qels_prmtv *inner = array(l, {integer(l, 1), str(l, "two"), qels_prmtv_null()});
       qels::internal::record_of<qels::internal::prmtv_array_record>(inner)->glue->iterate =
           counting_iterate;
       return array(l, {inner});
     }},
};

TEST_F(WriterPieces, TheyJoinIntoThePrintedListing) {
  for (const ValueCase &c : kValues) {
    SCOPED_TRACE(c.name);
    Owned value(c.make(lib()));
    g_walks = 0;
    expect_pieces_join_into_print(lib(), value.get());
    // Once by print, once by the measure, once by the pieces: never twice in one call.
    EXPECT_TRUE(g_walks == 0 || g_walks == 3) << g_walks;
  }
}

// A random tree of every kind of value, large enough for many pieces, so that every kind of
// token meets the end of a piece somewhere.
qels_prmtv *random_value(qels_library *lib, std::mt19937 &random, int depth) {
  switch (random() % (depth > 4 ? 8 : 10)) {
    case 0:
      return random() % 2 == 0 ? qels_prmtv_null() : qels_prmtv_true();
    case 1:
      return integer(lib, static_cast<std::int64_t>(random() % 140000) - 70000);
    case 2:
      return float64(lib, static_cast<double>(random()) / 7.0);
    case 3:
      return float32(lib, static_cast<float>(random() % 1000) / 3.0f);
    case 4:
      return character(lib, static_cast<char>('a' + random() % 26));
    case 5:
      return str(lib, std::string(random() % 60, static_cast<char>('a' + random() % 26)));
    case 6:
      return hpn(lib, std::to_string(random()));
    case 7: {
      std::vector<qels_prmtv *> items;
      for (int i = 0, count = 5 + static_cast<int>(random() % 8); i < count; ++i)
        items.push_back(random() % 3 == 0 ? int32(lib, 100000 + i) : integer(lib, i));
      return array(lib, items);
    }
    case 8: {
      std::vector<qels_prmtv *> items;
      for (int i = 0, count = static_cast<int>(random() % 9); i < count; ++i)
        items.push_back(random_value(lib, random, depth + 1));
      return array(lib, items);
    }
    default: {
      qels_prmtv *value = nullptr;
      EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &value));
      for (int i = 0, count = static_cast<int>(random() % 9); i < count; ++i) {
        const std::string key = std::string(random() % 20, 'k') + static_cast<char>('a' + i);
        EXPECT_EQ(QELS_OK, qels_prmtv_object_set(value, static_cast<std::uint32_t>(key.size()),
                                                 key.data(), random_value(lib, random, depth + 1)));
      }
      return value;
    }
  }
}

TEST_F(WriterPieces, RandomTreesOfManyPieces) {
  std::mt19937 random(20270104);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::vector<qels_prmtv *> items;
    for (int i = 0; i < 2000; ++i) items.push_back(random_value(lib(), random, 0));
    Owned value(array(lib(), items));
    EXPECT_LT(5u, expect_pieces_join_into_print(lib(), value.get()));
  }
}

TEST_F(WriterPieces, DeepValues) {
  {
    // The deepest value the writer takes: a 400 MB listing, mostly indentation, compared as
    // it arrives.
    qels_prmtv *value = qels_prmtv_null();
    for (std::uint32_t level = 0; level < QELS_WRITER_MAX_DEPTH; ++level)
      value = array(lib(), {value});
    Owned deepest(value);
    RecordingWriter writer(lib());
    const std::optional<std::string> printed = writer.print(deepest.get());
    ASSERT_TRUE(printed.has_value());
    std::size_t at = 0;
    bool same = true;
    PieceWriter pieces(lib(), [&](const char *text, std::uint32_t length) {
      same = same && length <= kPiece && at + length <= printed->size() &&
             std::memcmp(printed->data() + at, text, length) == 0;
      at += length;
    });
    ASSERT_EQ(QELS_OK, pieces.print(deepest.get()));
    EXPECT_TRUE(same);
    EXPECT_EQ(printed->size(), at);
  }
  // The programs' inputs in small: 1023 levels as the parser makes them.
  Owned parsed_deep(parsed(lib(), bytes_of(deep_pairs(1023, 3000))));
  expect_pieces_join_into_print(lib(), parsed_deep.get());
}

// ---- refusals, callbacks, memory -------------------------------------------------------------

TEST_F(WriterPieces, RefusalsCallNothingAndKeepNothing) {
  int pieces = 0;
  PieceWriter writer(lib(), [&](const char *, std::uint32_t) { ++pieces; });
  RecordingWriter write_only(lib(), true, false);
  Owned value(uint8(lib(), 7));
  qels_prmtv unknown{lib(), static_cast<qels_prmtv_type>(16)};
  // A null that is not the shared null has no strategy either, also where a typed array of
  // nulls would leave out its items (releasing it releases nothing).
  qels_prmtv other_null{lib(), QELS_TYPE_NULL};
  Owned with_other_null(array(lib(), {integer(lib(), 1), &other_null}));
  Owned typed_other_nulls(array(lib(), {&other_null, &other_null, &other_null}));
  qels_prmtv *deep = qels_prmtv_null();
  for (std::uint32_t level = 0; level <= QELS_WRITER_MAX_DEPTH; ++level)
    deep = array(lib(), {deep});
  Owned too_deep(deep);
  RecordingWriter recording(lib());
  const auto outstanding = allocation_counts().outstanding;

  std::uint64_t length = 7;
  EXPECT_EQ(QELS_ERROR, qels_writer_print_pieces(nullptr, value.get()));
  EXPECT_EQ(QELS_ERROR, qels_writer_print_pieces(writer.get(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_writer_print_pieces(write_only.get(), value.get()));
  EXPECT_EQ(QELS_ERROR, qels_writer_print_length(nullptr, value.get(), &length));
  EXPECT_EQ(QELS_ERROR, qels_writer_print_length(writer.get(), nullptr, &length));
  EXPECT_EQ(QELS_ERROR, qels_writer_print_length(writer.get(), value.get(), nullptr));
  for (const qels_prmtv *refused :
       {&unknown, with_other_null.get(), typed_other_nulls.get(), too_deep.get()}) {
    EXPECT_EQ(QELS_ERROR, writer.print(refused));
    EXPECT_EQ(QELS_ERROR, qels_writer_print_length(writer.get(), refused, &length));
    EXPECT_EQ(std::nullopt, recording.write(refused));
    EXPECT_EQ(std::nullopt, recording.print(refused));
  }
  EXPECT_EQ(0, pieces);
  EXPECT_EQ(7u, length);
  EXPECT_EQ(outstanding, allocation_counts().outstanding);

  // The measure needs no callback.
  EXPECT_EQ(QELS_OK, qels_writer_print_length(write_only.get(), value.get(), &length));
  EXPECT_EQ(6u, length);
}

// Every block a call takes is obtained before the first piece, as qels_writer_print obtains
// its buffer before its one callback: an allocation that fails stops the call before any
// output. A callback may print again through the same writer; the call then goes on where it
// was, and releases everything.
TEST_F(WriterPieces, AllocationsComeBeforeTheFirstPiece) {
  Owned value(parsed(lib(), bytes_of(deep_pairs(40, 2000))));
  Owned other(array(lib(), {str(lib(), "again"), integer(lib(), 2)}));
  RecordingWriter measure(lib());
  const auto before_print = allocation_counts().allocations;
  ASSERT_TRUE(measure.print(other.get()).has_value());
  const auto per_print = allocation_counts().allocations - before_print;
  std::optional<std::size_t> at_first_piece;
  std::size_t pieces = 0;
  bool inside = false;
  std::string again;
  PieceWriter writer(lib(), [&](const char *text, std::uint32_t length) {
    if (inside) {
      again.assign(text, length);
      return;
    }
    if (!at_first_piece) at_first_piece = allocation_counts().allocations;
    if (++pieces == 2) {
      inside = true;
      EXPECT_EQ(QELS_OK, qels_writer_print(writer.get(), other.get()));
      inside = false;
    }
  });
  const auto outstanding = allocation_counts().outstanding;
  ASSERT_EQ(QELS_OK, writer.print(value.get()));
  EXPECT_LT(2u, pieces);
  ASSERT_TRUE(at_first_piece.has_value());
  // The one listing printed from the second piece took its own blocks, and nothing else came.
  EXPECT_EQ(*at_first_piece + per_print, allocation_counts().allocations);
  EXPECT_EQ(lines({"[[]", "    [S][U][5][again]", "    [U][2]", "[]]"}), again);
  EXPECT_EQ(outstanding, allocation_counts().outstanding);
}

// An allocation that fails stops pieces exactly as it stops qels_writer_print: with the
// library's report, before any output.
std::uint64_t g_allocations_left = 0;
void *failing_alloc(std::uint64_t size) {
  if (g_allocations_left == 0) return nullptr;
  --g_allocations_left;
  return std::malloc(size);
}

// Parses a value with all the allocations it needs, then prints it with `allowed` more.
void print_with_allocations(bool in_pieces, std::uint64_t allowed) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_builder_new(&builder));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder, failing_alloc));
  EXPECT_EQ(QELS_OK, qels_library_builder_build(builder, &lib));
  EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));
  g_allocations_left = UINT64_MAX;
  qels_prmtv *value = parsed(lib, bytes_of(deep_pairs(40, 2000)));
  qels_writer_context context{
      nullptr, nullptr,
      [](qels_writer_context *, const char *, uint32_t) { std::fputs("a piece\n", stderr); },
      [](qels_writer_context *) {}};
  qels_writer *writer = nullptr;
  EXPECT_EQ(QELS_OK, qels_writer_new(lib, &writer, &context));
  g_allocations_left = allowed;
  if (in_pieces) {
    EXPECT_EQ(QELS_OK, qels_writer_print_pieces(writer, value));
  } else {
    EXPECT_EQ(QELS_OK, qels_writer_print(writer, value));
  }
}

TEST(WriterPiecesDeathTest, AFailedAllocationStopsTheCallBeforeAnyPiece) {
  for (const bool in_pieces : {false, true}) {
    for (std::uint64_t allowed = 0; allowed < 2; ++allowed) {
      SCOPED_TRACE(std::string(in_pieces ? "pieces" : "print") +
                   ", allocations: " + std::to_string(allowed));
      EXPECT_DEATH(print_with_allocations(in_pieces, allowed), "^qelsc: out of memory\n$");
    }
  }
}

// ---- listings beyond 4 GiB ------------------------------------------------------------------

// A thousand levels around 1,100,000 items: every item is indented by some 4000 spaces, so the
// listing passes 4 GiB. qels_writer_print refuses it; the pieces deliver it, of the length that
// the levels and items add up to.
TEST_F(WriterPieces, ListingsBeyondFourGib) {
  constexpr std::uint64_t kItems = 1100000;
  constexpr std::uint64_t kLevels = 1000;
  std::vector<qels_prmtv *> items;
  for (std::uint64_t i = 0; i < kItems; ++i)
    items.push_back(i % 2 == 0 ? qels_prmtv_true() : qels_prmtv_false());
  qels_prmtv *value = array(lib(), items);
  for (std::uint64_t level = 1; level < kLevels; ++level) value = array(lib(), {value});
  Owned owned(value);

  // Level k (indent 4k) of the 999 around the items: its marker and closing tokens, a line
  // break with its item's indent, and one with its own. The innermost: [[][#][l][1100000],
  // every item on a line of its own, and its closing line.
  const std::uint64_t inner = 4 * (kLevels - 1);
  std::uint64_t expected = 18 + kItems * (1 + inner + 4 + 3) + 1 + inner + 3;
  for (std::uint64_t k = 0; k + 1 < kLevels; ++k) expected += 3 + (1 + 4 * k + 4) + (1 + 4 * k) + 3;
  ASSERT_LT(std::uint64_t{UINT32_MAX}, expected);

  RecordingWriter printer(lib());
  EXPECT_EQ(std::nullopt, printer.print(owned.get()));
  std::uint64_t total = 0;
  std::uint64_t line_breaks = 0;
  std::uint32_t longest = 0;
  std::string head;
  std::string tail;
  PieceWriter writer(lib(), [&](const char *text, std::uint32_t length) {
    total += length;
    longest = std::max(longest, length);
    for (const char *at = text;
         (at = static_cast<const char *>(std::memchr(at, '\n', text + length - at))) != nullptr;
         ++at)
      ++line_breaks;
    if (head.size() < 64) head.append(text, std::min<std::uint32_t>(length, 64));
    if (length >= 64) tail.clear();
    tail.append(text + (length >= 64 ? length - 64 : 0), std::min<std::uint32_t>(length, 64));
  });
  std::uint64_t measured = 0;
  ASSERT_EQ(QELS_OK, qels_writer_print_length(writer.get(), owned.get(), &measured));
  EXPECT_EQ(expected, measured);
  ASSERT_EQ(QELS_OK, writer.print(owned.get()));
  EXPECT_EQ(expected, total);
  EXPECT_EQ(kPiece, longest);
  EXPECT_EQ(kItems + 1 + 2 * (kLevels - 1), line_breaks);
  EXPECT_EQ("[[]\n    [[]\n        [[]\n", head.substr(0, 24));
  EXPECT_EQ("\n        []]\n    []]\n[]]", tail.substr(tail.size() - 24));
}

// ---- uniform arrays ---------------------------------------------------------------------------

// A uniform array goes through the walks as its count and its one item, whichever entry point
// takes it, and comes out as its runners (which ask its glue for every item) make it: in the
// typed form from three items on, plain below, and as an ordinary array once another item
// has made it one.
TEST_F(WriterPieces, UniformArraysWriteAndListAsTheirRunners) {
  struct UniformCase {
    const char *hex;
    int deleted;     // items deleted after parsing
    bool add_other;  // an int8 added after parsing, which gives the array slots
  };
  const UniformCase cases[] = {
      {"5b 24 5a 23 55 01", 0, false}, {"5b 24 4e 23 55 02", 0, false},
      {"5b 24 54 23 55 03", 0, false}, {"5b 24 46 23 49 01 2c", 0, false},
      {"5b 24 5a 23 55 03", 1, false}, {"5b 24 5a 23 55 03", 2, false},
      {"5b 24 5a 23 55 03", 3, false}, {"5b 24 54 23 55 04", 0, true},
  };
  RecordingWriter writer(lib());
  for (const UniformCase &c : cases) {
    SCOPED_TRACE(std::string(c.hex) + " less " + std::to_string(c.deleted) +
                 (c.add_other ? " and another item" : ""));
    qels_prmtv *value = parsed(lib(), from_hex(c.hex));
    const qels_glue_array *glue =
        qels::internal::record_of<qels::internal::prmtv_array_record>(value)->glue;
    ASSERT_NE(nullptr, qels::internal::writer::uniform_array_state_of(glue));
    for (int i = 0; i < c.deleted; ++i) {
      EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_last(value));
    }
    if (c.add_other) {
      EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(value, int8(lib(), -1)));
    }
    // Inside an object, beside an array of another item.
    Owned outer(object(lib(), {{"u", value}, {"a", array(lib(), {str(lib(), "x")})}}));
    for (const qels_prmtv *v : {value, outer.get()}) {
      EXPECT_EQ(runner_bytes(writer.get(), v), writer.write(v));
      const std::optional<std::string> listing = runner_listing(writer.get(), v);
      EXPECT_EQ(listing, writer.print(v));
      const std::optional<Listing> pieces = listing_in_pieces(lib(), v);
      ASSERT_TRUE(pieces.has_value());
      EXPECT_EQ(listing, pieces->text);
    }
  }
}

// ---- the figures, in a child with a capped address space --------------------------------------

using qels_test::kAddressSanitizer;

// In a child whose address space may grow by `bytes` from here, runs `work` and exits with 0
// when it returns true.
void expect_within(rlim_t bytes, const std::function<bool()> &work) {
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    const rlim_t cap = qels_test::address_space_now() + bytes;
    const rlimit limit = {cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    _exit(work() ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child stopped by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status)) << "10: no cap, 11: other output";
}

// Everything a call delivers, in a plain context: the tests below run it in the child.
struct Delivered {
  std::string text;
  std::uint64_t length = 0;
  int calls = 0;
  bool keep_text = true;
};

qels_result deliver(qels_library *lib, const qels_prmtv *value, Delivered &out,
                    qels_result (*entry)(qels_writer *, const qels_prmtv *)) {
  qels_writer_context context{&out,
                              [](qels_writer_context *self, const uint8_t *bytes, uint32_t length) {
                                auto *d = static_cast<Delivered *>(self->userdata);
                                d->text.append(reinterpret_cast<const char *>(bytes), length);
                                d->length += length;
                                ++d->calls;
                              },
                              [](qels_writer_context *self, const char *text, uint32_t length) {
                                auto *d = static_cast<Delivered *>(self->userdata);
                                if (d->keep_text) d->text.append(text, length);
                                d->length += length;
                                ++d->calls;
                              },
                              [](qels_writer_context *) {}};
  qels_writer *writer = nullptr;
  EXPECT_EQ(QELS_OK, qels_writer_new(lib, &writer, &context));
  const qels_result result = entry(writer, value);
  EXPECT_EQ(QELS_OK, qels_writer_free(&writer));
  return result;
}

class WriterFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
    lib_ = new_plain_library(nullptr);
  }
  void TearDown() override {
    if (lib_ != nullptr) {
      EXPECT_EQ(QELS_OK, qels_library_free(&lib_));
    }
  }
  qels_library *lib() const { return lib_; }

 private:
  qels_library *lib_ = nullptr;
};

// The inputs of qelq that took 1 GB and 4 GB, for listings of 1 GB and 4 GB: the listing goes
// out through one buffer of a piece, beside the plan of 1023 containers.
TEST_F(WriterFigures, DeepListingsInPiecesTakeUnder8MiB) {
  for (const std::size_t pairs : {std::size_t{125000}, (std::size_t{1} << 19) - 1023}) {
    SCOPED_TRACE(pairs);
    Owned value(parsed(lib(), bytes_of(deep_pairs(1023, pairs))));
    std::uint64_t length = 0;
    RecordingWriter measurer(lib());
    ASSERT_EQ(QELS_OK, qels_writer_print_length(measurer.get(), value.get(), &length));
    EXPECT_LT(1000000000u, length);
    expect_within(8u << 20, [&] {
      Delivered pieces;
      pieces.keep_text = false;
      return deliver(lib(), value.get(), pieces, qels_writer_print_pieces) == QELS_OK &&
             pieces.length == length;
    });
  }
}

// 22 bytes that hold two typed arrays of 16,777,215 nulls: they took 268 MB to write and to
// list, a slot per item.
TEST_F(WriterFigures, TwoTypedNullRunsWriteAndListInUnder8MB) {
  Owned value(parsed(lib(), bytes_of(kTwoNullRuns)));
  const std::string bytes("[[$Z#l\x00\xff\xff\xff[$Z#l\x00\xff\xff\xff]", 20);
  expect_within(8000000, [&] {
    Delivered written;
    return deliver(lib(), value.get(), written, qels_writer_write) == QELS_OK &&
           written.text == bytes;
  });
  for (auto entry : {qels_writer_print, qels_writer_print_pieces}) {
    expect_within(8000000, [&] {
      Delivered listed;
      return deliver(lib(), value.get(), listed, entry) == QELS_OK && listed.calls == 1 &&
             listed.text == kTwoNullRunsListing;
    });
  }
}

// 500 KB of typed runs of 255 constants each took 208 MB to write, a slot per item: now
// their output (2 MB of listing) and a record per run.
TEST_F(WriterFigures, TypedRunsWriteAndListInUnder8MB) {
  Owned value(parsed(lib(), bytes_of(typed_runs(500000))));
  for (auto entry : {qels_writer_write, qels_writer_print, qels_writer_print_pieces}) {
    Delivered expected;
    ASSERT_EQ(QELS_OK, deliver(lib(), value.get(), expected, entry));
    expect_within(8000000, [&] {
      Delivered out;
      return deliver(lib(), value.get(), out, entry) == QELS_OK && out.text == expected.text;
    });
  }
}

}  // namespace
