// The packed-array benchmark: typed arrays of numbers and XGBoost's models, read by the library
// (whole and in 4 KiB chunks), by nlohmann-json and by py-ubjson, beside the time of copying
// the same bytes once; and typed arrays written from their numbers and, as before packed
// arrays, from a record per number.
//
//   qelsc_bench_packed [--count N] --emit-dir DIR
//       writes the generated typed arrays (of N numbers, default 10^7) to DIR/NAME.ubj (for
//       py-ubjson to time) and stops
//   qelsc_bench_packed [--count N] [--runs N] [--peer FILE.tsv] [FILE.ubj ...]
//       times the generated typed arrays and the files; FILE.tsv holds the `time NAME loadb`
//       records of bench/peer_pyubjson.py for the same inputs
//
// It prints a table for people; every operation of one input is timed in one interleaved run.

#include <malloc.h>
#include <qelsc/qelsc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ours.hpp"
#include "timing.hpp"

namespace {

using qels_bench::Library;
using qels_bench::Operation;

// The numbers of each generated typed array (--count).
std::uint32_t count_of_numbers = 10'000'000;
constexpr std::size_t kChunk = 4096;

struct Input {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool typed = false;  // one generated typed array: also written
};

// A typed array of count_of_numbers numbers of the marker, each drawn at random from `draw`.
template <typename T, typename Draw>
Input typed_array(const std::string &name, char marker, Draw draw) {
  Input input{name, {'[', '$', static_cast<std::uint8_t>(marker), '#', 'l'}, true};
  for (int shift = 24; shift >= 0; shift -= 8)
    input.bytes.push_back((count_of_numbers >> shift) & 0xff);
  std::mt19937 random(20270104);
  for (std::uint32_t i = 0; i < count_of_numbers; ++i) {
    const T number = draw(random);
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &number, sizeof number);
    for (std::size_t b = sizeof(T); b-- != 0;) input.bytes.push_back(bytes[b]);
  }
  return input;
}

std::vector<Input> generated() {
  std::vector<Input> inputs;
  inputs.push_back(typed_array<float>("typed_float32", 'd', [](std::mt19937 &random) {
    return std::uniform_real_distribution<float>(-1, 1)(random);
  }));
  inputs.push_back(typed_array<std::int32_t>("typed_int32", 'l', [](std::mt19937 &random) {
    return static_cast<std::int32_t>(random());
  }));
  return inputs;
}

std::vector<std::uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string stem(const std::string &path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.substr(0, name.find('.'));
}

// py-ubjson's loadb seconds per input name, from peer_pyubjson.py's records.
std::map<std::string, double> peer_times(const std::string &path) {
  std::map<std::string, double> times;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, name, operation;
    double seconds = 0;
    if (fields >> kind >> name >> operation >> seconds && kind == "time" && operation == "loadb")
      times[name] = seconds;
  }
  return times;
}

// The most bytes a parse has held at once: the context's alloc_f and free_f count them.
std::uint64_t outstanding = 0;
std::uint64_t peak = 0;
void *peak_alloc(std::uint64_t size) {
  void *block = std::malloc(size);
  outstanding += malloc_usable_size(block);
  if (outstanding > peak) peak = outstanding;
  return block;
}
void peak_free(void *block) {
  outstanding -= malloc_usable_size(block);
  std::free(block);
}

std::uint64_t peak_of_parse(const Input &input, std::size_t chunk) {
  Library lib(peak_alloc, peak_free);
  outstanding = peak = 0;
  qels_bench::Parsed parsed = chunk == 0 ? qels_bench::parse_whole(lib.get(), input.bytes)
                                         : qels_bench::parse_chunked(lib.get(), input.bytes, chunk);
  parsed.release();
  return peak;
}

// The same items as the parsed packed array, as an array of records: how every typed array
// was kept before.
qels_prmtv *as_records(qels_library *lib, const qels_prmtv *packed) {
  qels_prmtv *copy = nullptr;
  std::uint32_t length = 0;
  (void)qels_prmtv_array_get_length(packed, &length);
  (void)qels_prmtv_array_with_length(lib, length, &copy);
  qels_prmtv *records = nullptr;
  (void)qels_prmtv_copy(lib, packed, &records);  // a packed copy, whose records are made below
  for (std::uint32_t i = 0; i < length; ++i) {
    qels_prmtv *item = nullptr;
    qels_prmtv *item_copy = nullptr;
    (void)qels_prmtv_array_get_at(records, i, &item);
    (void)qels_prmtv_copy(lib, item, &item_copy);
    (void)qels_prmtv_array_add_last(copy, item_copy);
  }
  (void)qels_prmtv_free(&records);
  return copy;
}

double ms(double seconds) { return seconds * 1e3; }
double mb_per_s(std::size_t bytes, double seconds) { return bytes / seconds / 1e6; }

void time_input(const Input &input, std::uint32_t runs, const std::map<std::string, double> &peer) {
  Library lib;
  std::vector<std::uint8_t> destination(input.bytes.size());
  std::vector<Operation> operations = {
      {"copy", [&] { std::memcpy(destination.data(), input.bytes.data(), input.bytes.size()); }},
      {"copy_fresh", [&] { const std::vector<std::uint8_t> fresh(input.bytes); }},
      {"parse", [&] { qels_bench::parse_whole(lib.get(), input.bytes); }},
      {"parse_4k", [&] { qels_bench::parse_chunked(lib.get(), input.bytes, kChunk); }},
      {"from_ubjson",
       [&] { const nlohmann::json decoded = nlohmann::json::from_ubjson(input.bytes); }},
  };
  qels_bench::Parsed parsed = qels_bench::parse_whole(lib.get(), input.bytes);
  if (!parsed.errors.empty() || parsed.values.size() != 1) {
    std::fprintf(stderr, "qelsc_bench_packed: %s does not parse: %s\n", input.name.c_str(),
                 parsed.errors.c_str());
    std::exit(1);
  }
  std::map<std::string, double> seconds;
  auto time = [&] {
    const std::vector<qels_bench::Timing> timings =
        qels_bench::time_interleaved(operations, runs, 0.05);
    for (std::size_t i = 0; i < operations.size(); ++i)
      seconds[operations[i].name] = timings[i].median_seconds;
    operations.clear();
  };
  // The readers first, without the records below: ten million of them fill the heap, and
  // glibc then takes every large block a reader asks for from fresh pages of the system.
  time();
  qels_bench::Writer writer(lib.get());
  qels_prmtv *records = nullptr;
  if (input.typed) {
    records = as_records(lib.get(), parsed.values[0]);
    std::string packed_bytes, record_bytes;
    writer.write(parsed.values[0], &packed_bytes);
    writer.write(records, &record_bytes);
    if (packed_bytes != std::string(input.bytes.begin(), input.bytes.end()) ||
        record_bytes != packed_bytes) {
      std::fprintf(stderr, "qelsc_bench_packed: %s is not written back as read\n",
                   input.name.c_str());
      std::exit(1);
    }
    operations.push_back({"write", [&] { writer.write(parsed.values[0]); }});
    operations.push_back({"write_records", [&] { writer.write(records); }});
  }
  time();
  if (records != nullptr) (void)qels_prmtv_free(&records);

  const std::size_t size = input.bytes.size();
  const double copy = seconds["copy"];
  std::printf("%-16s %8.2f MB  copy %7.2f ms, into a new block %7.2f ms\n", input.name.c_str(),
              size / 1e6, ms(copy), ms(seconds["copy_fresh"]));
  auto row = [&](const char *what, double s) {
    std::printf("    %-26s %9.2f ms %8.0f MB/s %7.1fx copy\n", what, ms(s), mb_per_s(size, s),
                s / copy);
  };
  row("qelsc parse + release", seconds["parse"]);
  row("qelsc 4 KiB chunks", seconds["parse_4k"]);
  row("nlohmann from_ubjson", seconds["from_ubjson"]);
  const auto py = peer.find(input.name);
  if (py != peer.end()) row("py-ubjson loadb", py->second);
  std::printf("    qelsc is %.1fx nlohmann-json", seconds["from_ubjson"] / seconds["parse"]);
  if (py != peer.end()) std::printf(", %.1fx py-ubjson", py->second / seconds["parse"]);
  std::printf("\n");
  if (input.typed) {
    row("qelsc write (packed)", seconds["write"]);
    row("qelsc write (records)", seconds["write_records"]);
    std::printf("    writing packed is %.1fx writing records\n",
                seconds["write_records"] / seconds["write"]);
    const std::uint64_t numbers = size - 9;
    std::printf(
        "    peak memory of a parse: %.2f MiB whole, %.2f MiB in 4 KiB chunks"
        " (numbers %.2f MiB)\n",
        peak_of_parse(input, 0) / 1048576.0, peak_of_parse(input, kChunk) / 1048576.0,
        numbers / 1048576.0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  std::uint32_t runs = 7;
  std::string emit_dir, peer_file;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc)
      runs = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    else if (argument == "--count" && i + 1 < argc)
      count_of_numbers = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    else if (argument == "--emit-dir" && i + 1 < argc)
      emit_dir = argv[++i];
    else if (argument == "--peer" && i + 1 < argc)
      peer_file = argv[++i];
    else if (!argument.empty() && argument[0] != '-')
      files.push_back(argument);
    else {
      std::fprintf(
          stderr,
          "usage: qelsc_bench_packed [--count N] --emit-dir DIR\n"
          "       qelsc_bench_packed [--count N] [--runs N] [--peer FILE.tsv] [FILE.ubj ...]\n");
      return 2;
    }
  }
  std::vector<Input> inputs = generated();
  if (!emit_dir.empty()) {
    for (const Input &input : inputs) {
      std::ofstream out(emit_dir + "/" + input.name + ".ubj", std::ios::binary);
      out.write(reinterpret_cast<const char *>(input.bytes.data()),
                static_cast<std::streamsize>(input.bytes.size()));
    }
    return 0;
  }
  for (const std::string &file : files) inputs.push_back({stem(file), read_file(file), false});
  const std::map<std::string, double> peer =
      peer_file.empty() ? std::map<std::string, double>{} : peer_times(peer_file);
  std::printf("Packed arrays (glibc malloc, %u interleaved runs, medians)\n", runs);
  for (const Input &input : inputs) time_input(input, runs, peer);
  return 0;
}
