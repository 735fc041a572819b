// Parses UBJSON objects once with the default list dictionary and once with the lexmap plug-in,
// checks that both give the same written bytes, and reports the times of parsing and writing:
//
// - one object of many members whose keys arrive in random order, where the list's sorted
//   insertion walks half the list for every member;
// - many small objects in an array, the common shape of real documents, where the list's walks
//   are short and what counts is the cost of making, filling and freeing a container.
//
//   parse_object_bench [members (100000)] [--small-objects N (100000)] [--runs N (1)]
//                      [--min-ratio R] [--arena]
//
// --small-objects 0 skips the small objects. --arena runs both dictionaries in arena contexts,
// where the plug-in's maps take their nodes from the context's arena. With --min-ratio it exits
// with status 1 unless the plug-in parses the large object at least R times faster.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"
#include "support/parse_and_write.hpp"

namespace {

using qels_test::parse;
using qels_test::render;

void put_member(std::vector<std::uint8_t> &bytes, const std::string &key, std::uint8_t value) {
  bytes.insert(bytes.end(), {'U', static_cast<std::uint8_t>(key.size())});
  bytes.insert(bytes.end(), key.begin(), key.end());
  bytes.insert(bytes.end(), {'U', value});
}

// '{', then per member a uint8 key length, 16 random key characters and a uint8 value, '}'.
std::vector<std::uint8_t> object_with_random_keys(std::uint32_t members) {
  std::mt19937_64 random(20240601);
  const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::unordered_set<std::string> seen;
  std::vector<std::uint8_t> bytes{'{'};
  while (seen.size() < members) {
    std::string key(16, ' ');
    for (char &c : key) c = alphabet[random() % 64];
    if (!seen.insert(key).second) continue;
    put_member(bytes, key, static_cast<std::uint8_t>(random()));
  }
  bytes.push_back('}');
  return bytes;
}

// '[', `objects` objects of `members` members each, ']'. The keys are the first `members`
// words of a typical vocabulary, in an order shuffled per object, as documents written by
// different producers have them.
std::vector<std::uint8_t> array_of_small_objects(std::uint32_t objects, std::uint32_t members) {
  static const std::array<const char *, 32> kWords = {
      "id",       "name",     "type",    "value",    "created", "updated", "owner",  "status",
      "url",      "title",    "size",    "tags",     "parent",  "index",   "label",  "count",
      "width",    "height",   "color",   "enabled",  "version", "source",  "target", "kind",
      "language", "location", "summary", "priority", "score",   "group",   "rank",   "notes"};
  std::mt19937_64 random(members);
  std::vector<std::string> keys(kWords.begin(), kWords.begin() + members);
  std::vector<std::uint8_t> bytes{'['};
  for (std::uint32_t i = 0; i < objects; ++i) {
    std::shuffle(keys.begin(), keys.end(), random);
    bytes.push_back('{');
    for (const std::string &key : keys) put_member(bytes, key, static_cast<std::uint8_t>(i));
    bytes.push_back('}');
  }
  bytes.push_back(']');
  return bytes;
}

bool g_arena = false;

qels_library *new_library(qels_glue_dict_builder_new_f dict_builder) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  (void)qels_library_builder_new(&builder);
  if (dict_builder != nullptr)
    (void)qels_library_builder_set_glue_dict_builder(builder, dict_builder);
  if (g_arena) (void)qels_library_builder_set_arena(builder, QELS_TRUE);
  (void)qels_library_builder_build(builder, &lib);
  (void)qels_library_builder_free(&builder);
  return lib;
}

struct Timing {
  double parse_seconds = 0;  // best of the runs
  double write_seconds = 0;
  std::string written;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Timing time_round_trip(qels_glue_dict_builder_new_f dict_builder,
                       const std::vector<std::uint8_t> &bytes, int runs) {
  qels_library *lib = new_library(dict_builder);
  Timing timing;
  for (int run = 0; run < runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto parsed = parse(lib, bytes, 65536);
    const double parse_seconds = seconds_since(start);
    if (!parsed.errors.empty() || parsed.values.size() != 1) {
      std::fprintf(stderr, "parse failed: %s\n", parsed.errors.c_str());
      std::exit(2);
    }
    start = std::chrono::steady_clock::now();
    auto written = render(lib, parsed.values[0], false);
    const double write_seconds = seconds_since(start);
    if (!written.ok) {
      std::fprintf(stderr, "write failed\n");
      std::exit(2);
    }
    if (run == 0 || parse_seconds < timing.parse_seconds) timing.parse_seconds = parse_seconds;
    if (run == 0 || write_seconds < timing.write_seconds) timing.write_seconds = write_seconds;
    if (run == 0) timing.written = std::move(written.text);
    parsed.release();
  }
  (void)qels_library_free(&lib);
  return timing;
}

// Times both dictionaries on the input, checks they agree, prints one line; returns the
// plug-in's parse speed-up.
double compare(const char *what, const std::vector<std::uint8_t> &bytes, int runs) {
  const Timing lexmap = time_round_trip(qels_glue_dict_lexmap_builder_new, bytes, runs);
  const Timing list = time_round_trip(nullptr, bytes, runs);
  if (lexmap.written != list.written) {
    std::fprintf(stderr, "%s: the two dictionaries wrote different bytes\n", what);
    std::exit(2);
  }
  const double parse_ratio = list.parse_seconds / lexmap.parse_seconds;
  const double write_ratio = list.write_seconds / lexmap.write_seconds;
  std::printf("%-34s %10.4f %10.4f %8.2fx %10.4f %10.4f %8.2fx\n", what, list.parse_seconds,
              lexmap.parse_seconds, parse_ratio, list.write_seconds, lexmap.write_seconds,
              write_ratio);
  return parse_ratio;
}

}  // namespace

int main(int argc, char **argv) {
  std::uint32_t members = 100000;
  std::uint32_t small_objects = 100000;
  int runs = 1;
  double min_ratio = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--min-ratio") == 0 && i + 1 < argc) {
      min_ratio = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--arena") == 0) {
      g_arena = true;
    } else if (std::strcmp(argv[i], "--small-objects") == 0 && i + 1 < argc) {
      small_objects = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      members = static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
    }
  }

  std::printf(
      "best of %d, %s contexts; seconds, and the plug-in's speed-up over the list (list / "
      "lexmap)\n",
      runs, g_arena ? "arena" : "plain");
  std::printf("%-34s %10s %10s %9s %10s %10s %9s\n", "input", "parse list", "lexmap", "ratio",
              "write list", "lexmap", "ratio");
  char what[64];
  if (small_objects != 0) {
    for (std::uint32_t each : {1u, 4u, 8u, 16u, 32u}) {
      std::snprintf(what, sizeof what, "%u objects of %u members", small_objects, each);
      compare(what, array_of_small_objects(small_objects, each), runs);
    }
  }
  std::snprintf(what, sizeof what, "1 object of %u members", members);
  const double ratio = compare(what, object_with_random_keys(members), runs);
  if (min_ratio > 0 && ratio < min_ratio) {
    std::printf("below the required %.1fx\n", min_ratio);
    return 1;
  }
  return 0;
}
