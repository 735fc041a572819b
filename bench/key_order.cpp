// What the order of an object's keys costs the parser: the same objects with their keys
// ascending, descending and shuffled, parsed (and released) on a plain and on an arena context,
// whole (the one-pass reader), in 4 KiB calls and byte by byte (where the processors read most
// members). Objects of few members come many to an array, so that each timed parse holds about
// the same number of members whatever the size of its objects; every object of an array is
// shuffled on its own.
//
//   key_order [--runs N] [--min-sample-ms M] [--max-members N] [--members N]
//             [--context plain|arena] [--order ORDER] [--no-bytewise]
//
// --members times objects of that one size, --context and --order (ascending, descending,
// shuffled) one context and one order, for a profiler; --max-members the sizes up to it.
//
// One line per size, context and path: the time per member with keys ascending, and the times
// with keys descending and shuffled as ratios to it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ours.hpp"
#include "timing.hpp"

namespace {

using qels_bench::Context;
using qels_bench::Library;
using qels_bench::Operation;

enum class Order { ascending, descending, shuffled };
constexpr const char *kOrderNames[] = {"ascending", "descending", "shuffled"};

// Distinct keys of 4 to 14 letters, as a JSON document's names are: most differ within their
// first eight bytes, some only after them.
std::vector<std::string> distinct_keys(std::size_t count, std::mt19937_64 &random) {
  std::vector<std::string> keys;
  keys.reserve(count);
  std::string key;
  while (keys.size() < count) {
    key.clear();
    const std::size_t length = 4 + random() % 11;
    for (std::size_t n = 0; n < length; ++n)
      key += static_cast<char>("abcdefghijklmnopqrstuvwxyz_"[random() % 27]);
    keys.push_back(key);
    if (keys.size() == count) {
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
  }
  return keys;
}

void put_length(std::vector<std::uint8_t> &bytes, std::size_t length) {
  if (length < 256) {
    bytes.insert(bytes.end(), {'U', static_cast<std::uint8_t>(length)});
  } else {
    bytes.push_back('l');
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(length >> shift));
  }
}

// One object of the keys in the order given; the values alternate between an integer and a
// short string, the two kinds of value most objects hold.
void put_object(std::vector<std::uint8_t> &bytes, const std::vector<std::string> &keys) {
  bytes.push_back('{');
  std::uint32_t n = 0;
  for (const std::string &key : keys) {
    put_length(bytes, key.size());
    bytes.insert(bytes.end(), key.begin(), key.end());
    if (++n % 2 == 0) {
      bytes.insert(bytes.end(),
                   {'I', static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    } else {
      bytes.insert(bytes.end(), {'S', 'U', 3, 'v', static_cast<std::uint8_t>('a' + n % 26), 'x'});
    }
  }
  bytes.push_back('}');
}

// `objects` objects of `members` members each, in an array when there is more than one.
std::vector<std::uint8_t> document(std::size_t members, std::size_t objects, Order order) {
  std::mt19937_64 random(members * 7919 + 1);
  std::vector<std::uint8_t> bytes;
  if (objects > 1) bytes.push_back('[');
  for (std::size_t i = 0; i < objects; ++i) {
    std::vector<std::string> keys = distinct_keys(members, random);
    if (order == Order::descending) std::reverse(keys.begin(), keys.end());
    if (order == Order::shuffled) std::shuffle(keys.begin(), keys.end(), random);
    put_object(bytes, keys);
  }
  if (objects > 1) bytes.push_back(']');
  return bytes;
}

struct Path {
  const char *name;
  std::size_t chunk;  // 0: the whole buffer in one call
};

}  // namespace

int main(int argc, char **argv) {
  std::uint32_t runs = 7;
  double min_sample_seconds = 0.05;
  std::size_t max_members = 1000000;
  std::size_t only_members = 0;
  std::string only_context;
  std::string only_order;
  bool bytewise = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else if (arg == "--min-sample-ms" && i + 1 < argc) {
      min_sample_seconds = std::atof(argv[++i]) / 1000;
    } else if (arg == "--max-members" && i + 1 < argc) {
      max_members = static_cast<std::size_t>(std::atoll(argv[++i]));
    } else if (arg == "--members" && i + 1 < argc) {
      only_members = static_cast<std::size_t>(std::atoll(argv[++i]));
    } else if (arg == "--context" && i + 1 < argc) {
      only_context = argv[++i];
    } else if (arg == "--order" && i + 1 < argc) {
      only_order = argv[++i];
    } else if (arg == "--no-bytewise") {
      bytewise = false;
    } else {
      std::fprintf(stderr,
                   "usage: key_order [--runs N] [--min-sample-ms M] [--max-members N] "
                   "[--members N] [--context plain|arena] [--order ORDER] [--no-bytewise]\n");
      return 2;
    }
  }
  const std::size_t sizes[] = {1, 4, 16, 256, 7800, 100000, 1000000};
  std::vector<Path> paths = {{"whole", 0}, {"4KiB", 4096}};
  if (bytewise) paths.push_back({"bytewise", 1});
  // About this many members per timed parse, whatever the size of the objects.
  constexpr std::size_t kMembersPerParse = 20000;

  std::printf("%-8s %-6s %-9s %12s %11s %9s\n", "members", "ctx", "path", "asc ns/member",
              "desc/asc", "rand/asc");
  for (const std::size_t members : sizes) {
    if (members > max_members) break;
    if (only_members != 0 && members != only_members) continue;
    const std::size_t objects = std::max<std::size_t>(1, kMembersPerParse / members);
    std::vector<std::uint8_t> inputs[3];
    for (int order = 0; order < 3; ++order)
      inputs[order] = document(members, objects, static_cast<Order>(order));
    for (const Context context : {Context::plain, Context::arena}) {
      const char *context_name = context == Context::plain ? "plain" : "arena";
      if (!only_context.empty() && only_context != context_name) continue;
      Library library(context);
      for (const Path &path : paths) {
        // Byte by byte a million members take seconds a parse: fewer runs say as much.
        const bool slow = path.chunk == 1 && members >= 100000;
        std::vector<Operation> operations;
        for (int order = 0; order < 3; ++order) {
          // An order left out parses the ascending keys in its place.
          const bool left_out = !only_order.empty() && only_order != kOrderNames[order];
          const std::vector<std::uint8_t> *bytes = &inputs[left_out ? 0 : order];
          operations.push_back(
              {kOrderNames[order], [&library, bytes, path] {
                 qels_bench::Parsed parsed =
                     path.chunk == 0 ? qels_bench::parse_whole(library.get(), *bytes)
                                     : qels_bench::parse_chunked(library.get(), *bytes, path.chunk);
                 if (parsed.values.size() != 1 || !parsed.errors.empty()) {
                   std::fprintf(stderr, "parse failed: %s\n", parsed.errors.c_str());
                   std::exit(1);
                 }
               }});
        }
        const std::vector<qels_bench::Timing> timings = qels_bench::time_interleaved(
            operations, slow ? std::min<std::uint32_t>(runs, 3) : runs, min_sample_seconds);
        const double ascending = timings[0].median_seconds;
        std::printf("%-8zu %-6s %-9s %12.1f %11.2f %9.2f\n", members, context_name, path.name,
                    ascending * 1e9 / static_cast<double>(members * objects),
                    timings[1].median_seconds / ascending, timings[2].median_seconds / ascending);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
