// Parses one UBJSON object of many members whose keys arrive in random order, once with the
// default list dictionary and once with the lexmap plug-in, checks that both give the same
// written bytes, and reports the times.
//
//   parse_object_bench [members (100000)] [--runs N (1)] [--min-ratio R]
//
// With --min-ratio it exits with status 1 unless the plug-in is at least R times faster.

#include <algorithm>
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
#include "roundtrip.hpp"

namespace {

using qels_lexmap_test::new_library;
using qels_lexmap_test::parse;
using qels_lexmap_test::render;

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
    bytes.insert(bytes.end(), {'U', 16});
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.insert(bytes.end(), {'U', static_cast<std::uint8_t>(random())});
  }
  bytes.push_back('}');
  return bytes;
}

struct Timing {
  double best_seconds = 0;
  std::string written;
};

Timing time_parse(qels_glue_dict_builder_new_f dict_builder, const std::vector<std::uint8_t> &bytes,
                  int runs) {
  qels_library *lib = new_library(dict_builder);
  Timing timing;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    auto parsed = parse(lib, bytes, 65536);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!parsed.errors.empty() || parsed.values.size() != 1) {
      std::fprintf(stderr, "parse failed: %s\n", parsed.errors.c_str());
      std::exit(2);
    }
    if (run == 0 || seconds < timing.best_seconds) timing.best_seconds = seconds;
    if (run == 0) timing.written = render(lib, parsed.values[0], false).text;
    parsed.release();
  }
  qels_library_free(&lib);
  return timing;
}

}  // namespace

int main(int argc, char **argv) {
  std::uint32_t members = 100000;
  int runs = 1;
  double min_ratio = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--min-ratio") == 0 && i + 1 < argc) {
      min_ratio = std::atof(argv[++i]);
    } else {
      members = static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
    }
  }

  const auto bytes = object_with_random_keys(members);
  const Timing lexmap = time_parse(qels_glue_dict_lexmap_builder_new, bytes, runs);
  const Timing list = time_parse(nullptr, bytes, runs);
  if (lexmap.written != list.written) {
    std::fprintf(stderr, "the two dictionaries wrote different bytes\n");
    return 2;
  }
  const double ratio = list.best_seconds / lexmap.best_seconds;
  std::printf("members %u, input %zu bytes, best of %d\n", members, bytes.size(), runs);
  std::printf("list dictionary   %10.4f s\n", list.best_seconds);
  std::printf("lexmap plug-in    %10.4f s\n", lexmap.best_seconds);
  std::printf("plug-in speed-up  %10.1fx\n", ratio);
  if (min_ratio > 0 && ratio < min_ratio) {
    std::printf("below the required %.1fx\n", min_ratio);
    return 1;
  }
  return 0;
}
