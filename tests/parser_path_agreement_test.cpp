// The parser reads a value in one pass when its bytes are at hand and the debug log is off, and
// byte by byte through a processor per value otherwise. A caller must not be able to tell which
// way ran. This suite parses every seed of the parser's fuzz corpus, and a few streams of its
// own that go deeper, longer and past more limits than the seeds, under a grid of limits and in
// several chunkings, once with the debug log on (which keeps the parser byte-wise) and once with
// it off, and requires the same outcome from both: the result of every qels_parser_parse and
// qels_parser_finish call, the offset after each, the messages byte for byte, and the values
// delivered (equal, of the same types, described alike down to the integer widths).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;

// A typed array of nulls announces up to 2^32 items in six bytes; where a row sets no
// container limit, this one keeps such a stream from making them all.
constexpr std::uint32_t kContainerCeiling = 1024;

qels_parser_settings limits(std::uint32_t bytes, std::uint32_t container, std::uint32_t string,
                            std::uint32_t recursion, std::uint32_t items,
                            bool int64_lengths = false) {
  qels_parser_settings settings{bytes, container == 0 ? kContainerCeiling : container, string,
                                recursion, QELS_FALSE};
  settings.limit_total_items = items;
  settings.accept_int64_lengths = int64_lengths ? QELS_TRUE : QELS_FALSE;
  return settings;
}

struct Stream {
  std::string name;
  std::vector<std::uint8_t> bytes;
  // Rows of limits that belong to this stream, on top of the common grid.
  std::vector<qels_parser_settings> own_limits;
};

// ---- the streams -----------------------------------------------------------------------------

// A parser seed opens with the fuzz target's settings and cut positions (fuzz/README.md): byte 0
// the byte limit, 1 the container limit (0: the ceiling), 2 the string limit, 3 the nesting
// limit, 4 the number of cuts (low three bits), int64 lengths (bit 3) and the item budget 4^n
// (top three bits n), then two bytes per cut. The settings become the seed's own row; the cuts are
// left out, since the chunkings below cover them.
bool read_seed(const std::filesystem::path &path, Stream &stream) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
  constexpr std::size_t kHeader = 5;
  if (data.size() < kHeader) return false;
  const std::size_t start = kHeader + 2 * std::size_t{data[4] & 0x07u};
  if (data.size() < start) return false;
  const unsigned budget = data[4] >> 5;
  stream.name = path.filename().string();
  stream.bytes.assign(data.begin() + static_cast<long>(start), data.end());
  stream.own_limits = {limits(data[0], data[1], data[2], data[3],
                              budget == 0 ? 0 : std::uint32_t{1} << (2 * budget),
                              (data[4] & 0x08u) != 0)};
  return true;
}

std::vector<Stream> fuzz_seeds() {
  std::vector<std::filesystem::path> paths;
  for (const auto &entry : std::filesystem::directory_iterator(QELSC_PARSER_SEEDS_DIR))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<Stream> seeds;
  for (const auto &path : paths) {
    Stream stream;
    if (read_seed(path, stream))
      seeds.push_back(std::move(stream));
    else
      ADD_FAILURE() << "seed too short for its header: " << path;
  }
  return seeds;
}

std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t> &piece, std::size_t times) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Forty open containers, arrays and one-member objects in turn, around an integer, then a
// second value: deeper than the one-pass reader holds without an allocation, and past any nesting
// limit of the grid. The same stream cut off in the middle leaves finish a value to refuse.
std::vector<std::uint8_t> deep_nesting() {
  const std::vector<std::uint8_t> open = from_hex("5b 7b 55 01 6b");  // [ {"k":
  const std::vector<std::uint8_t> close = from_hex("7d 5d");          // } ]
  return concat({repeated(open, 20), from_hex("69 07"), repeated(close, 20), from_hex("5a")});
}

// More than one chunk of 4096 bytes: a string of 256 bytes, then an array of 600 strings of
// five bytes with an unknown marker after the 520th item (the parser refuses it and goes on),
// then a typed array of 300 int16 and a value after it.
std::vector<std::uint8_t> long_stream() {
  std::vector<std::uint8_t> text = from_hex("53 49 01 00");  // S, int16 length 256
  text.insert(text.end(), 256, 'a');
  const std::vector<std::uint8_t> item = from_hex("53 55 05 68 65 6c 6c 6f");  // "hello"
  std::vector<std::uint8_t> typed = from_hex("5b 24 49 23 49 01 2c");          // [$I#300
  for (int i = 0; i < 300; ++i) {
    typed.push_back(static_cast<std::uint8_t>(i >> 8));
    typed.push_back(static_cast<std::uint8_t>(i));
  }
  return concat({text, from_hex("5b"), repeated(item, 520), from_hex("58"), repeated(item, 80),
                 from_hex("5d"), typed, from_hex("43 41")});
}

// A length, count or key length as an int64, as XGBoost writes every one of them.
std::vector<std::uint8_t> int64_length(std::int64_t number) {
  std::vector<std::uint8_t> out = {'L'};
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(number) >> shift));
  return out;
}

std::vector<std::uint8_t> int64_key(const std::string &key) {
  return concat({int64_length(static_cast<std::int64_t>(key.size())),
                 std::vector<std::uint8_t>(key.begin(), key.end())});
}

// A model in XGBoost's form, over more than one chunk of 4096 bytes: objects of typed arrays
// and strings, every length an int64; then a string whose int64 length is too large.
std::vector<std::uint8_t> int64_lengths_stream() {
  std::vector<std::uint8_t> tree =
      concat({from_hex("7b"), int64_key("weights"), from_hex("5b 24 64 23"), int64_length(300)});
  for (int i = 0; i < 300; ++i) tree.insert(tree.end(), {0x3f, static_cast<std::uint8_t>(i), 0, 0});
  tree = concat({tree, int64_key("name"), from_hex("53"), int64_key("tree"), int64_key("names"),
                 from_hex("5b 24 53 23"), int64_length(2), int64_key("a"), int64_key("bc"),
                 int64_key("split"), from_hex("5b 23"), int64_length(2), from_hex("4c"),
                 int64_length(-5), from_hex("69 01 7d")});
  return concat({from_hex("7b"), int64_key("learner"), from_hex("7b"), int64_key("trees"),
                 from_hex("5b 23"), int64_length(4), repeated(tree, 4), from_hex("7d 7d 53"),
                 int64_length(std::int64_t{1} << 32)});
}

std::vector<Stream> own_streams() {
  const std::vector<std::uint8_t> deep = deep_nesting();
  const std::vector<std::uint8_t> cut(deep.begin(), deep.begin() + 93);
  return {
      {"int64_lengths",
       int64_lengths_stream(),
       {limits(0, 0, 0, 0, 0, true), limits(0, 0, 5, 0, 0, true), limits(0, 299, 0, 0, 0, true),
        limits(0, 0, 0, 3, 50, true)}},
      {"deep_nesting",
       deep,
       {limits(0, 0, 0, 39, 0), limits(0, 0, 0, 40, 0), limits(0, 0, 0, 0, 40),
        limits(0, 0, 0, 0, 41)}},
      {"deep_nesting_cut_off", cut, {limits(0, 0, 0, 30, 0)}},
      {"long_stream",
       long_stream(),
       {limits(0, 0, 255, 0, 0), limits(0, 0, 256, 0, 0), limits(0, 599, 0, 0, 0),
        limits(0, 600, 0, 0, 0), limits(0, 0, 0, 0, 600), limits(0, 0, 0, 0, 601),
        limits(4802, 0, 0, 0, 0), limits(4803, 0, 0, 0, 0), limits(4804, 0, 0, 0, 0)}},
  };
}

// Under the sanitizers a parse costs some twenty times more; there the grid keeps the limits
// of 1, 2 and 3, the byte limits next to the length, and the chunkings whole, 1 and 7 bytes
// (with 4096 for the long stream, which keeps only its own rows).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// ---- the grid --------------------------------------------------------------------------------

bool same_limits(const qels_parser_settings &a, const qels_parser_settings &b) {
  return a.limit_bytes_since_last_callback == b.limit_bytes_since_last_callback &&
         a.limit_container_length == b.limit_container_length &&
         a.limit_string_length == b.limit_string_length &&
         a.limit_recursion_level == b.limit_recursion_level &&
         a.limit_total_items == b.limit_total_items &&
         a.accept_int64_lengths == b.accept_int64_lengths;
}

// Each limit alone at the sizes the seeds hold (their strings, containers and nesting are a few
// long at most), the byte limit at and around the stream's length, a few limits together, and
// the stream's own rows.
std::vector<qels_parser_settings> grid(const Stream &stream) {
  const auto length = static_cast<std::uint32_t>(stream.bytes.size());
  std::vector<qels_parser_settings> rows = {limits(0, 0, 0, 0, 0)};
  if (kSanitized && length > 1024) {
    rows.insert(rows.end(), stream.own_limits.begin(), stream.own_limits.end());
    return rows;
  }
  const std::vector<std::uint32_t> sizes =
      kSanitized ? std::vector<std::uint32_t>{1, 2, 3} : std::vector<std::uint32_t>{1, 2, 3, 4, 8};
  for (std::uint32_t n : sizes) {
    rows.push_back(limits(0, n, 0, 0, 0));
    rows.push_back(limits(0, 0, n, 0, 0));
    rows.push_back(limits(0, 0, 0, n, 0));
    rows.push_back(limits(0, 0, 0, 0, n));
  }
  std::vector<std::uint32_t> byte_limits = {length - 1, length, length + 1};
  if (!kSanitized) byte_limits.insert(byte_limits.end(), {1, length / 2});
  for (std::uint32_t bytes : byte_limits)
    if (bytes > 0 && bytes <= length + 1) rows.push_back(limits(bytes, 0, 0, 0, 0));
  rows.push_back(limits(0, 2, 2, 2, 0));
  rows.push_back(limits(length, 0, 3, 0, 4));
  rows.push_back(limits(length / 2 + 1, 3, 0, 3, 8));
  // int64 lengths, for a stream that may hold one (an `L` byte anywhere).
  if (std::find(stream.bytes.begin(), stream.bytes.end(), 'L') != stream.bytes.end()) {
    rows.push_back(limits(0, 0, 0, 0, 0, true));
    rows.push_back(limits(0, 2, 2, 2, 0, true));
    rows.push_back(limits(length / 2 + 1, 3, 0, 3, 8, true));
  }
  rows.insert(rows.end(), stream.own_limits.begin(), stream.own_limits.end());
  // Short streams give some rows twice (the byte limits around a length of 2, say).
  std::vector<qels_parser_settings> distinct;
  for (const qels_parser_settings &row : rows)
    if (std::find_if(distinct.begin(), distinct.end(), [&](const qels_parser_settings &seen) {
          return same_limits(seen, row);
        }) == distinct.end())
      distinct.push_back(row);
  return distinct;
}

std::string describe(const qels_parser_settings &s) {
  return "bytes " + std::to_string(s.limit_bytes_since_last_callback) + ", container " +
         std::to_string(s.limit_container_length) + ", string " +
         std::to_string(s.limit_string_length) + ", nesting " +
         std::to_string(s.limit_recursion_level) + ", items " +
         std::to_string(s.limit_total_items) +
         (s.accept_int64_lengths != QELS_FALSE ? ", int64 lengths" : "");
}

struct Chunking {
  std::string name;
  std::vector<std::size_t> plan;  // the lengths of the successive calls
};

// The whole stream in one call and in chunks of 1, 2, 3, 7 and 4096 bytes, each plan once (a
// stream of 5 bytes in chunks of 7 is a whole stream).
std::vector<Chunking> chunkings(std::size_t length) {
  std::vector<Chunking> out = {{"whole", qels_test::whole(length)}};
  const std::vector<std::size_t> chunks = kSanitized ? std::vector<std::size_t>{1, 7, 4096}
                                                     : std::vector<std::size_t>{1, 2, 3, 7, 4096};
  for (std::size_t chunk : chunks) {
    Chunking chunking{"chunks of " + std::to_string(chunk), qels_test::fixed(length, chunk)};
    if (std::none_of(out.begin(), out.end(),
                     [&](const Chunking &seen) { return seen.plan == chunking.plan; }))
      out.push_back(std::move(chunking));
  }
  return out;
}

// ---- one run and the comparison --------------------------------------------------------------

// What a caller sees of one parse. Feeding goes on after a call that returned QELS_ERROR, so
// that what the parser does after a refusal is compared too.
struct Outcome {
  std::vector<qels_result> results;    // every qels_parser_parse call, then qels_parser_finish
  std::vector<std::uint64_t> offsets;  // qels_parser_get_offset after each of those calls
  std::unique_ptr<qels_test::ParserRecorder> recorder =
      std::make_unique<qels_test::ParserRecorder>();
};

Outcome run(qels_library *lib, qels_parser_settings settings, bool debug,
            const std::vector<std::uint8_t> &bytes, const Chunking &chunking) {
  settings.debug = debug ? QELS_TRUE : QELS_FALSE;
  Outcome outcome;
  outcome.recorder->keep_values = true;
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, &settings, outcome.recorder->context(), &parser) != QELS_OK) {
    ADD_FAILURE() << "qels_parser_new failed";
    return outcome;
  }
  const auto note = [&](qels_result result) {
    std::uint64_t offset = 0;
    qels_parser_get_offset(parser, &offset);
    outcome.results.push_back(result);
    outcome.offsets.push_back(offset);
  };
  std::size_t done = 0;
  for (std::size_t chunk : chunking.plan) {
    note(qels_parser_parse(parser, bytes.data() + done, static_cast<std::uint32_t>(chunk)));
    done += chunk;
  }
  note(qels_parser_finish(parser));
  qels_parser_free(&parser);
  return outcome;
}

template <typename T>
std::string join(const std::vector<T> &items) {
  std::string out;
  for (const T &item : items) {
    if (!out.empty()) out += ' ';
    out += std::to_string(item);
  }
  return out;
}

std::string join_lines(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &line : lines) out += "\n    " + line;
  return out;
}

// Empty when the two outcomes agree; otherwise what differs.
std::string difference(const Outcome &quiet, const Outcome &logged) {
  if (quiet.results != logged.results)
    return "call results " + join(quiet.results) + " against " + join(logged.results);
  if (quiet.offsets != logged.offsets)
    return "offsets " + join(quiet.offsets) + " against " + join(logged.offsets);
  const std::vector<std::string> quiet_events = quiet.recorder->raw_lines();
  const std::vector<std::string> logged_events = logged.recorder->raw_lines();
  if (quiet_events != logged_events)
    return "events" + join_lines(quiet_events) + "\n  against" + join_lines(logged_events);
  const std::vector<qels_prmtv *> &a = quiet.recorder->values();
  const std::vector<qels_prmtv *> &b = logged.recorder->values();
  if (a.size() != b.size()) return "a different number of values";
  for (std::size_t i = 0; i < a.size(); ++i) {
    qels_prmtv_type type_a{};
    qels_prmtv_type type_b{};
    int same = 0;
    qels_prmtv_get_type(a[i], &type_a);
    qels_prmtv_get_type(b[i], &type_b);
    if (type_a != type_b) return "value " + std::to_string(i) + " of a different type";
    if (qels_prmtv_equal(a[i], b[i], &same) != QELS_OK || same != 1)
      return "value " + std::to_string(i) + " not equal";
  }
  return "";
}

// The counting context shows that every parse gives back what it took. The sanitizers check
// that themselves, and there its bookkeeping would double the time: the process's allocator
// serves (an arena context all the same when the suites run with arenas).
class PlainLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qels_library_builder *builder = nullptr;
    qels_library_builder_new(&builder);
    if (qels_test::arena_contexts()) qels_library_builder_set_arena(builder, QELS_TRUE);
    qels_library_builder_build(builder, &lib_);
    qels_library_builder_free(&builder);
  }
  void TearDown() override { qels_library_free(&lib_); }
  qels_library *lib() const { return lib_; }

 private:
  qels_library *lib_ = nullptr;
};

class ParserPathAgreement
    : public std::conditional_t<kSanitized, PlainLibraryTest, qels_test::CountingLibraryTest> {
 protected:
  // Every row of the grid in every chunking, the debug log on against off. Stops reporting
  // after a few disagreements: one fault tends to show in many rows.
  void expect_paths_agree(const std::vector<Stream> &streams) {
    const qels_test::StderrSilenced silenced;  // the debug log of every byte
    int disagreements = 0;
    for (const Stream &stream : streams) {
      for (const qels_parser_settings &settings : grid(stream)) {
        for (const Chunking &chunking : chunkings(stream.bytes.size())) {
          const Outcome quiet = run(lib(), settings, false, stream.bytes, chunking);
          const Outcome logged = run(lib(), settings, true, stream.bytes, chunking);
          const std::string differs = difference(quiet, logged);
          if (differs.empty()) continue;
          ADD_FAILURE() << stream.name << " (" << describe(settings) << "; " << chunking.name
                        << "), debug log off against on: " << differs;
          if (++disagreements == 5) return;
        }
      }
    }
  }
};

TEST_F(ParserPathAgreement, EveryFuzzSeedUnderEveryLimitAndChunking) {
  const std::vector<Stream> seeds = fuzz_seeds();
  ASSERT_GT(seeds.size(), 100u) << "the seeds of the parser's fuzz target are missing";
  expect_paths_agree(seeds);
}

TEST_F(ParserPathAgreement, DeepLongAndCutOffStreamsUnderTheirLimits) {
  expect_paths_agree(own_streams());
}

}  // namespace
