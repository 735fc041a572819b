// The parser reads a value in one pass, and takes runs of text and payload at once, when its
// bytes are at hand and the debug log is off; byte by byte, through a processor per value,
// otherwise. A caller must not be able to tell which way ran. This driver parses every seed of
// the parser's fuzz corpus and the streams of its own below (every kind of value, containers of
// every form inside one another, streams that fail part-way, deeper, longer and past more limits
// than the seeds) under a grid of limits and in several chunkings, once with the debug log on
// (which keeps the parser byte-wise) and once with it off, and requires the same outcome from
// both: the result of every qels_parser_parse and qels_parser_finish call, the offset after
// each, the messages byte for byte, and the values delivered (equal, of the same types,
// described alike down to the integer widths). Streams with plans of their own must also give
// the events of byte-by-byte feeding however the calls cut them, from a buffer overwritten after
// every call, as a program's read buffer is.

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
#include "support/recording_glue.hpp"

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
  // Call plans that must give the events of byte-by-byte feeding, the debug log off, under
  // each of the own rows (none: the stream is only compared against the debug log).
  std::vector<std::vector<std::size_t>> plans;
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
        limits(0, 0, 0, 3, 50, true)},
       {}},
      {"deep_nesting",
       deep,
       {limits(0, 0, 0, 39, 0), limits(0, 0, 0, 40, 0), limits(0, 0, 0, 0, 40),
        limits(0, 0, 0, 0, 41)},
       {}},
      {"deep_nesting_cut_off", cut, {limits(0, 0, 0, 30, 0)}, {}},
      {"long_stream",
       long_stream(),
       {limits(0, 0, 255, 0, 0), limits(0, 0, 256, 0, 0), limits(0, 599, 0, 0, 0),
        limits(0, 600, 0, 0, 0), limits(0, 0, 0, 0, 600), limits(0, 0, 0, 0, 601),
        limits(4802, 0, 0, 0, 0), limits(4803, 0, 0, 0, 0), limits(4804, 0, 0, 0, 0)},
       {}},
  };
}

// ---- streams of every kind of value -------------------------------------------------------

// An object with every scalar, a nested plain, typed and counted array, strings, a number
// and an empty object, then top-level values of each shape.
const char kDocument[] =
    "7b"
    " 55 03 61 62 63 5b"                             // "abc": [
    " 44 3f f8 00 00 00 00 00 00"                    //   f64(1.5)
    " 69 05 5a 54 46 55 ff 49 01 02"                 //   i8(5) null true false u8(255) i16(258)
    " 6c 00 00 00 07"                                //   i32(7)
    " 4c 00 00 00 00 00 00 00 08"                    //   i64(8)
    " 64 3f c0 00 00 43 41"                          //   f32(1.5) C(A)
    " 5b 5d 5b 69 01 5d 5d"                          //   [] [i8(1)] ]
    " 55 01 6b 53 55 02 68 69"                       // "k": "hi"
    " 55 01 6e 7b 7d"                                // "n": {}
    " 55 01 74 5b 24 69 23 55 03 01 02 03"           // "t": [$i#3 1 2 3]
    " 55 01 68 48 55 03 31 2e 35"                    // "h": H"1.5"
    " 55 01 63 5b 23 55 02 49 01 02 6c 00 00 00 05"  // "c": [#2 i16 i32]
    " 55 01 6f 7b 23 55 01 55 01 78 5a"              // "o": {#1 "x": null}
    " 7d"
    " 44 40 00 00 00 00 00 00 00 5a 43 42 53 55 00 5b 5d 7b 7d";

// Streams that fail part-way: an unknown marker among array items (the parser goes on), a
// string whose length is refused, and a number that is no number.
const char *const kFailing[] = {
    "5b 69 01 58 69 02 5d 44 3f f8 00 00 00 00 00 00",
    "5b 53 69 ff 61 5d",
    "5b 48 55 02 31 2e 5d",
};

// Containers of every form inside one another: typed arrays of arrays and of objects, a typed
// object of strings, a typed array of nulls, counted empty and counted objects, empty keys;
// then nesting deeper than the parser keeps on its stack, and top-level texts.
const char kNested[] =
    "7b"
    " 55 01 61 5b 24 5b 23 55 02 69 01 5d 24 55 23 55 02 07 08"     // "a": [$[#2 [1] [$U#2 7 8]]
    " 55 01 62 7b 24 53 23 55 02 55 01 78 55 02 68 69 55 00 55 00"  // "b": {$S#2 "x":"hi" "":""}
    " 55 01 63 5b 24 7b 23 55 01 23 55 01 55 01 6b 4e"              // "c": [${#1 {#1 "k": noop}]
    " 55 01 64 5b 24 5a 23 55 03"                                   // "d": [$Z#3]
    " 55 01 65 5b 23 55 00"                                         // "e": [#0]
    " 55 00 7b 23 55 01 55 00 48 55 02 2d 31"                       // "": {#1 "": H"-1"}
    " 55 01 66 69 05 55 01 67 55 07"                                // "f": 5, "g": 7
    " 7d"
    " 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b"  // 40 levels
    " 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 69 01"
    " 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d"
    " 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d"
    " 5b 24 64 23 55 02 3f c0 00 00 bf c0 00 00"  // [$d#2 1.5 -1.5]
    " 53 55 03 61 62 63 48 55 01 35";             // "abc" H"5"

// Failures inside containers: an unknown marker three levels down, a negative count, a type
// without its count, a key of negative length, a number text that is no number, and a
// counted array whose items run out of the count's list.
const char *const kNestedFailing[] = {
    "5b 5b 5b 69 01 58 5d 5d 5d 5a",
    "5b 23 69 ff 5d",
    "5b 24 69 55 01 5d",
    "7b 69 fe 61 5a 7d",
    "7b 55 01 61 48 55 01 2e 7d",
    "5b 23 55 02 69 01 5d 5d",
};

// What the programs read in chunks of: a typed array of typed arrays of plain point arrays (as
// geometry documents have them) inside an object whose keys arrive in descending order, so
// that its members wait, with strings long enough to be cut.
std::vector<uint8_t> cut_document() {
  std::vector<uint8_t> bytes = {'{'};
  for (int member = 35; member >= 0; --member) {
    const std::string key = "member key " + std::to_string(100 + member);
    bytes.insert(bytes.end(), {'U', static_cast<uint8_t>(key.size())});
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.insert(bytes.end(), {'S', 'U', 20});
    bytes.insert(bytes.end(), 20, static_cast<uint8_t>('a' + member % 26));
  }
  bytes.insert(bytes.end(), {'U', 1, 'g', '[', '$', '[', '#', 'U', 3});
  for (int ring = 0; ring < 3; ++ring) {
    bytes.insert(bytes.end(), {'$', '[', '#', 'U', 2});
    for (int point = 0; point < 2; ++point) {
      // A point carries no marker: the ring's items are typed as arrays.
      for (int coordinate = 0; coordinate < 2; ++coordinate) {
        bytes.push_back('D');
        bytes.insert(bytes.end(), 8, static_cast<uint8_t>(0x40 + ring + point + coordinate));
      }
      bytes.push_back(']');
    }
  }
  bytes.push_back('}');
  bytes.insert(bytes.end(), {'[', 'S', 'U', 3, 'x', 'y', 'z', ']'});
  return bytes;
}

qels_parser_settings rows_limits(std::uint32_t bytes, std::uint32_t container, std::uint32_t string,
                                 std::uint32_t recursion = 0) {
  return limits(bytes, container, string, recursion, 0);
}

Stream speed_stream(std::string name, std::vector<std::uint8_t> bytes,
                    std::vector<qels_parser_settings> rows) {
  Stream stream;
  stream.name = std::move(name);
  stream.plans = {qels_test::whole(bytes.size()), qels_test::random_chunks(bytes.size(), 7, 13)};
  stream.bytes = std::move(bytes);
  stream.own_limits = std::move(rows);
  return stream;
}

// The byte limit over every length of the document under several container limits, the
// string limit from 1 to 4; the failing streams under every byte limit; the nested containers
// under nesting, container, string and byte limits; and the document that programs read in
// chunks, cut at every byte and in chunks of 2 to 40 bytes.
std::vector<Stream> value_streams() {
  std::vector<Stream> streams;
  {
    const std::vector<std::uint8_t> bytes = from_hex(kDocument);
    std::vector<qels_parser_settings> rows;
    for (std::uint32_t container : {0u, 1u, 2u, 11u})
      for (std::uint32_t limit = 0; limit <= bytes.size() + 1; ++limit)
        rows.push_back(rows_limits(limit, container, 0));
    for (std::uint32_t string = 1; string <= 4; ++string) rows.push_back(rows_limits(0, 0, string));
    streams.push_back(speed_stream("document", bytes, rows));
  }
  for (const char *hex : kFailing) {
    const std::vector<std::uint8_t> bytes = from_hex(hex);
    std::vector<qels_parser_settings> rows;
    for (std::uint32_t limit = 0; limit <= bytes.size(); ++limit)
      rows.push_back(rows_limits(limit, 0, 0));
    rows.push_back(rows_limits(0, 1, 0));
    streams.push_back(speed_stream(std::string("failing ") + hex, bytes, rows));
  }
  {
    const std::vector<std::uint8_t> bytes = from_hex(kNested);
    std::vector<qels_parser_settings> rows;
    for (std::uint32_t recursion = 1; recursion <= 41; recursion += 2)
      rows.push_back(rows_limits(0, 0, 0, recursion));
    for (std::uint32_t container = 1; container <= 3; ++container)
      rows.push_back(rows_limits(0, container, 0));
    for (std::uint32_t string = 1; string <= 2; ++string) rows.push_back(rows_limits(0, 0, string));
    for (std::uint32_t limit = 1; limit <= bytes.size() + 1; limit += 3)
      rows.push_back(rows_limits(limit, 0, 0, 30));
    streams.push_back(speed_stream("nested", bytes, rows));
  }
  for (const char *hex : kNestedFailing)
    streams.push_back(speed_stream(std::string("nested failing ") + hex, from_hex(hex),
                                   {rows_limits(0, 0, 0), rows_limits(0, 0, 0, 2)}));
  {
    Stream cut =
        speed_stream("cut_document", cut_document(),
                     {rows_limits(0, 0, 0), rows_limits(0, 2, 0), rows_limits(0, 0, 19),
                      rows_limits(0, 0, 0, 3), rows_limits(0, 0, 0, 4), rows_limits(300, 0, 0),
                      rows_limits(0, 35, 0), rows_limits(1200, 0, 0, 4)});
    for (std::size_t at = 1; at < cut.bytes.size(); ++at)
      cut.plans.push_back(qels_test::split_at(cut.bytes.size(), at));
    for (std::size_t chunk = 2; chunk <= 40; ++chunk)
      cut.plans.push_back(qels_test::fixed(cut.bytes.size(), chunk));
    streams.push_back(std::move(cut));
  }
  return streams;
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
         a.accept_int64_lengths == b.accept_int64_lengths && a.item_depth == b.item_depth;
}

// The row with the values at `depth` delivered as items.
qels_parser_settings delivering(qels_parser_settings settings, std::uint32_t depth) {
  settings.item_depth = depth;
  return settings;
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
  // Item delivery, which keeps the containers above its depth on the byte-wise path.
  for (std::uint32_t depth : {1u, 2u}) {
    rows.push_back(delivering(limits(0, 0, 0, 0, 0), depth));
    rows.push_back(delivering(limits(0, 2, 2, 2, 0), depth));
    rows.push_back(delivering(limits(length / 2 + 1, 3, 0, 3, 8), depth));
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
         (s.accept_int64_lengths != QELS_FALSE ? ", int64 lengths" : "") +
         (s.item_depth != 0 ? ", items at depth " + std::to_string(s.item_depth) : "");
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
    EXPECT_EQ(QELS_OK, qels_parser_get_offset(parser, &offset));
    outcome.results.push_back(result);
    outcome.offsets.push_back(offset);
  };
  // One buffer for every call, overwritten after each: nothing may still point into it.
  std::vector<std::uint8_t> buffer(bytes.size());
  std::size_t done = 0;
  for (std::size_t chunk : chunking.plan) {
    std::copy(bytes.begin() + static_cast<long>(done),
              bytes.begin() + static_cast<long>(done + chunk), buffer.begin());
    note(qels_parser_parse(parser, buffer.data(), static_cast<std::uint32_t>(chunk)));
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xee});
    done += chunk;
  }
  note(qels_parser_finish(parser));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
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
    EXPECT_EQ(QELS_OK, qels_prmtv_get_type(a[i], &type_a));
    EXPECT_EQ(QELS_OK, qels_prmtv_get_type(b[i], &type_b));
    if (type_a != type_b) return "value " + std::to_string(i) + " of a different type";
    if (qels_prmtv_equal(a[i], b[i], &same) != QELS_OK || same != 1)
      return "value " + std::to_string(i) + " not equal";
  }
  return "";
}

// The event lines (positions counted from the start of the stream) of the stream fed in the
// planned calls with the debug log off, each call from a buffer overwritten once it returns;
// feeding stops at the first call that fails, which the last line tells.
std::vector<std::string> events_of_calls(qels_library *lib, const qels_parser_settings &settings,
                                         const std::vector<std::uint8_t> &bytes,
                                         const std::vector<std::size_t> &plan) {
  qels_test::ParserRecorder recorder;
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, &settings, recorder.context(), &parser) != QELS_OK) return {"no parser"};
  std::vector<std::uint8_t> buffer(bytes.size());
  std::size_t offset = 0;
  bool failed = false;
  for (std::size_t chunk : plan) {
    std::copy(bytes.begin() + static_cast<long>(offset),
              bytes.begin() + static_cast<long>(offset + chunk), buffer.begin());
    recorder.call_offset = offset;
    failed = qels_parser_parse(parser, buffer.data(), static_cast<std::uint32_t>(chunk)) != QELS_OK;
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xee});
    offset += chunk;
    if (failed) break;
  }
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  std::vector<std::string> lines = recorder.lines();
  if (failed) lines.push_back("(a call failed)");
  return lines;
}

// The counting context shows that every parse gives back what it took. The sanitizers check
// that themselves, and there its bookkeeping would double the time: the process's allocator
// serves (an arena context all the same when the suites run with arenas).
class PlainLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { lib_ = qels_test::new_uncounted_library(); }
  void TearDown() override { EXPECT_EQ(QELS_OK, qels_library_free(&lib_)); }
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
      for (const qels_parser_settings &settings : stream.own_limits) {
        if (stream.plans.empty()) break;
        const auto bytewise = events_of_calls(lib(), settings, stream.bytes,
                                              qels_test::fixed(stream.bytes.size(), 1));
        for (const std::vector<std::size_t> &plan : stream.plans) {
          if (events_of_calls(lib(), settings, stream.bytes, plan) == bytewise) continue;
          ADD_FAILURE() << stream.name << " (" << describe(settings) << "; first call " << plan[0]
                        << " bytes of " << stream.bytes.size()
                        << "), not the events of byte-by-byte feeding";
          if (++disagreements == 5) return;
        }
      }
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

TEST_F(ParserPathAgreement, ValueStreamsUnderTheirLimitsHoweverSplit) {
  expect_paths_agree(value_streams());
}

TEST_F(ParserPathAgreement, DocumentReadsAsItsValuesInOneCall) {
  // The values themselves, not only their agreement across paths and chunkings.
  const std::vector<std::uint8_t> bytes = from_hex(kDocument);
  const auto whole = qels_test::feed(lib(), nullptr, bytes, qels_test::whole(bytes.size()));
  const std::vector<std::string> expected = {
      "V {\"abc\": [f64(1.5), i8(5), null, true, false, u8(255), i16(258), i32(7), i64(8), "
      "f32(1.5), C(A), [], [i8(1)]], \"c\": [i16(258), i32(5)], \"h\": H\"1.5\", "
      "\"k\": \"hi\", \"n\": {}, \"o\": {\"x\": null}, \"t\": [i8(1), i8(2), i8(3)]}",
      "V f64(2)",
      "V null",
      "V C(B)",
      "V \"\"",
      "V []",
      "V {}"};
  EXPECT_EQ(expected, whole.events);
}

TEST_F(ParserPathAgreement, NestedContainersOfEveryFormReadAsTheirValuesHoweverSplit) {
  std::string deep;
  for (int level = 0; level < 40; ++level) deep += "[";
  deep += "i8(1)";
  for (int level = 0; level < 40; ++level) deep += "]";
  qels_test::expect_stream(lib(), nullptr, from_hex(kNested),
                           {"V {\"\": {\"\": H\"-1\"}, \"a\": [[i8(1)], [u8(7), u8(8)]], "
                            "\"b\": {\"\": \"\", \"x\": \"hi\"}, \"c\": [{\"k\": noop}], "
                            "\"d\": [null, null, null], \"e\": [], \"f\": i8(5), \"g\": u8(7)}",
                            "V " + deep, "V [f32(1.5), f32(-1.5)]", "V \"abc\"", "V H\"5\""});
}

TEST_F(ParserPathAgreement, DebugLogShowsEveryByteOnItsOwn) {
  // Including those the quiet parse takes in runs and in one pass.
  const std::vector<std::uint8_t> bytes = from_hex(kDocument);
  qels_parser_settings logged = limits(0, 0, 4, 0, 0);
  logged.debug = QELS_TRUE;
  qels_test::StderrCapture capture;
  qels_test::feed(lib(), &logged, bytes, qels_test::whole(bytes.size()));
  std::size_t byte_lines = 0;
  for (const std::string &line : qels_test::split_lines(capture.finish()))
    if (line.find(" in processor ") != std::string::npos) ++byte_lines;
  EXPECT_EQ(bytes.size(), byte_lines);
}

// The glue calls, items and members included, then the events of one way of feeding.
std::vector<std::string> glue_calls_and_events(qels_library *lib,
                                               const std::vector<std::uint8_t> &bytes,
                                               const std::vector<std::size_t> &plan) {
  qels_test::glue_calls().clear();
  const auto fed = qels_test::feed(lib, nullptr, bytes, plan);
  std::vector<std::string> seen = qels_test::glue_calls();
  seen.insert(seen.end(), fed.events.begin(), fed.events.end());
  return seen;
}

TEST(ParserPathAgreementGlue, CustomContainersSeeTheSameCallsInTheSameOrderHoweverSplit) {
  qels_test::reset_allocation_counts();
  qels_test::record_items(true);
  qels_library *lib = qels_test::new_counting_library(qels_test::recording_dict_builder_new,
                                                      qels_test::recording_array_builder_new);
  for (const char *hex : {kNested, kDocument}) {
    const std::vector<std::uint8_t> bytes = from_hex(hex);
    const auto bytewise = glue_calls_and_events(lib, bytes, qels_test::fixed(bytes.size(), 1));
    EXPECT_GT(bytewise.size(), 20u);
    EXPECT_EQ(bytewise, glue_calls_and_events(lib, bytes, qels_test::whole(bytes.size())));
    for (std::size_t first = 1; first < bytes.size(); ++first) {
      SCOPED_TRACE("split at " + std::to_string(first));
      EXPECT_EQ(bytewise,
                glue_calls_and_events(lib, bytes, qels_test::split_at(bytes.size(), first)));
    }
  }
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  qels_test::record_items(false);
  EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
}

}  // namespace
