// qelsc_bench: parse, write and print times of the library against nlohmann-json's UBJSON
// reader and writer, on the same bytes.
//
//   qelsc_bench [--runs N] [--min-sample-ms M] [--emit-dir DIR] [--only OPERATION] [FILE.json ...]
//   qelsc_bench --peak-memory parse|parse_arena|from_ubjson FILE.ubj
//
// Each JSON document (by default every *.json of the corpus directory) is turned into a value
// tree and written once by the library; those bytes are what every reader is timed on. Before
// timing, the bytes are checked: the library parses them back into one value that it writes
// to the very same bytes, and nlohmann-json decodes them to what it reads from the JSON text.
// The library runs with a plain context and with an arena context. Results are tab-separated
// lines (see README.md); bench/run turns them into a table. The exit status is 1 when a
// document could not be read or a check failed.
//
// The second form parses one UBJSON file once and prints how much the peak resident memory of
// the process grew meanwhile; bench/run runs it in a fresh process per file and reader.

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_count.hpp"
#include "json_to_value.hpp"
#include "ours.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using qels_bench::Context;
using qels_bench::Library;
using qels_bench::Operation;
using qels_bench::Parsed;
using qels_bench::Writer;

constexpr std::string_view kOperations[] = {
    "parse", "parse_arena", "parse_4k", "parse_4k_arena", "release",      "release_arena",
    "write", "write_arena", "print",    "from_ubjson",    "json_release", "to_ubjson"};
constexpr std::string_view kPeakReaders[] = {"parse", "parse_arena", "from_ubjson"};

// The programs read their input in calls of this size.
constexpr std::size_t kProgramChunk = 4096;

struct Options {
  std::uint32_t runs = 7;
  double min_sample_seconds = 0.02;
  std::optional<fs::path> emit_dir;
  std::vector<fs::path> files;
  std::string peak_memory_reader;  // empty: the timing form
  std::string only;                // one operation to time (for profiling), or empty: all
};

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: qelsc_bench [--runs N] [--min-sample-ms M] [--emit-dir DIR] [--only OPERATION]\n"
      "                   [FILE.json ...]\n"
      "       qelsc_bench --peak-memory parse|parse_arena|from_ubjson FILE.ubj\n");
  std::exit(2);
}

std::uint32_t number_argument(const char *text, std::uint32_t least) {
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value < least || value > 1000000) usage();
  return static_cast<std::uint32_t>(value);
}

Options read_options(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--runs" && has_value) {
      options.runs = number_argument(argv[++i], 1);
    } else if (argument == "--min-sample-ms" && has_value) {
      options.min_sample_seconds = number_argument(argv[++i], 0) / 1000.0;
    } else if (argument == "--only" && has_value) {
      options.only = argv[++i];
      if (std::find(std::begin(kOperations), std::end(kOperations), options.only) ==
          std::end(kOperations)) {
        usage();
      }
    } else if (argument == "--emit-dir" && has_value) {
      options.emit_dir = argv[++i];
    } else if (argument == "--peak-memory" && has_value) {
      options.peak_memory_reader = argv[++i];
      if (std::find(std::begin(kPeakReaders), std::end(kPeakReaders), options.peak_memory_reader) ==
          std::end(kPeakReaders)) {
        usage();
      }
    } else if (argument.starts_with("--")) {
      usage();
    } else {
      options.files.emplace_back(argument);
    }
  }
  if (!options.peak_memory_reader.empty() && options.files.size() != 1) usage();
  return options;
}

// Every *.json of the directory, in name order.
std::vector<fs::path> corpus_files(const fs::path &directory) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The whole file, read into a buffer of exactly its size (so reading it leaves no peak of
// resident memory above the buffer itself).
template <typename Byte>
std::optional<std::vector<Byte>> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (!in || error) return std::nullopt;
  std::vector<Byte> content(size);
  in.read(reinterpret_cast<char *>(content.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::uintmax_t>(in.gcount()) != size) return std::nullopt;
  return content;
}

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int report_peak_memory(const std::string &reader, const fs::path &file) {
  const std::optional<std::vector<std::uint8_t>> bytes = read_file<std::uint8_t>(file);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot read\n", file.c_str());
    return 1;
  }
  Library lib(reader == "parse_arena" ? Context::arena : Context::plain);
  const long before = peak_resident_kib();
  long after = 0;
  bool ok = true;
  if (reader != "from_ubjson") {
    Parsed parsed = qels_bench::parse_whole(lib.get(), *bytes);
    after = peak_resident_kib();
    ok = parsed.errors.empty() && parsed.values.size() == 1;
  } else {
    try {
      const nlohmann::json json = nlohmann::json::from_ubjson(*bytes);
      after = peak_resident_kib();
    } catch (const nlohmann::json::exception &exception) {
      std::fprintf(stderr, "%s: nlohmann-json: %s\n", file.c_str(), exception.what());
      ok = false;
    }
  }
  if (!ok) return 1;
  std::string name = file.filename().string();
  if (name.ends_with(".ubj")) name.resize(name.size() - 4);
  std::printf("peak\t%s\t%s\t%ld\n", name.c_str(), reader.c_str(), after - before);
  return 0;
}

// The UBJSON bytes of one document, made once by the library, and what the checks found.
struct Document {
  std::string name;
  std::size_t json_size = 0;
  std::vector<std::uint8_t> bytes;
};

std::optional<Document> prepare(const fs::path &file, qels_library *lib) {
  const std::string name = file.filename().string();
  const std::optional<std::vector<char>> text = read_file<char>(file);
  if (!text) {
    std::fprintf(stderr, "%s: cannot read\n", file.c_str());
    return std::nullopt;
  }
  Document document{name, text->size(), {}};
  nlohmann::json expected;
  qels_prmtv *value = nullptr;
  try {
    value = qels_bench::json_to_value(lib, nlohmann::ordered_json::parse(*text));
    expected = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception &exception) {
    std::fprintf(stderr, "%s: not JSON: %s\n", name.c_str(), exception.what());
    qels_prmtv_free(&value);
    return std::nullopt;
  }
  if (value == nullptr) {
    std::fprintf(stderr, "%s: the library refused a value of the document\n", name.c_str());
    return std::nullopt;
  }
  std::string written;
  Writer writer(lib);
  const bool made = writer.write(value, &written) >= 0;
  qels_prmtv_free(&value);
  if (!made) {
    std::fprintf(stderr, "%s: the writer refused the document\n", name.c_str());
    return std::nullopt;
  }
  document.bytes.assign(written.begin(), written.end());

  Parsed parsed = qels_bench::parse_whole(lib, document.bytes);
  std::string rewritten;
  if (!parsed.errors.empty() || parsed.values.size() != 1 ||
      writer.write(parsed.values[0], &rewritten) < 0 || rewritten != written) {
    std::fprintf(stderr,
                 "%s: check failed: parsing and writing again does not give the same bytes%s%s",
                 name.c_str(), parsed.errors.empty() ? "\n" : ": ", parsed.errors.c_str());
    return std::nullopt;
  }
  try {
    if (nlohmann::json::from_ubjson(document.bytes) != expected) {
      std::fprintf(stderr, "%s: check failed: nlohmann-json decodes other values\n", name.c_str());
      return std::nullopt;
    }
  } catch (const nlohmann::json::exception &exception) {
    std::fprintf(stderr, "%s: check failed: nlohmann-json: %s\n", name.c_str(), exception.what());
    return std::nullopt;
  }
  return document;
}

bool emit(const Document &document, const fs::path &directory) {
  std::ofstream out(directory / (document.name + ".ubj"), std::ios::binary);
  out.write(reinterpret_cast<const char *>(document.bytes.data()),
            static_cast<std::streamsize>(document.bytes.size()));
  return static_cast<bool>(out);
}

// Counts, once per operation, the allocations of one call: the library's in a counting
// context (for an arena context: the blocks its arena asks for), nlohmann-json's through
// operator new. Prints "allocs NAME OPERATION CALLS BYTES".
void count_allocations(const Document &document, const Options &options) {
  using qels_bench::AllocationCount;
  Library lib(qels_bench::counting_alloc, qels_bench::counting_free);
  Library arena_lib(qels_bench::counting_alloc, qels_bench::counting_free, Context::arena);
  Writer writer(lib.get());
  Parsed reference = qels_bench::parse_whole(lib.get(), document.bytes);
  const qels_prmtv *value = reference.values.at(0);
  const nlohmann::json json = nlohmann::json::from_ubjson(document.bytes);
  const auto ours = [&](const char *name, const auto &run) {
    const AllocationCount before = qels_bench::library_allocations();
    run();
    return std::pair{name, qels_bench::library_allocations() - before};
  };
  const auto theirs = [&](const char *name, const auto &run) {
    const AllocationCount before = qels_bench::operator_new_allocations();
    run();
    return std::pair{name, qels_bench::operator_new_allocations() - before};
  };
  const std::pair<const char *, AllocationCount> counts[] = {
      ours("parse", [&] { Parsed parsed = qels_bench::parse_whole(lib.get(), document.bytes); }),
      ours("parse_arena",
           [&] { Parsed parsed = qels_bench::parse_whole(arena_lib.get(), document.bytes); }),
      ours("write", [&] { writer.write(value); }),
      ours("print", [&] { writer.print(value); }),
      theirs("from_ubjson",
             [&] { const nlohmann::json decoded = nlohmann::json::from_ubjson(document.bytes); }),
      theirs("to_ubjson", [&] { nlohmann::json::to_ubjson(json, true, true); }),
  };
  for (const auto &[name, count] : counts) {
    if (!options.only.empty() && options.only != name) continue;
    std::printf("allocs\t%s\t%s\t%llu\t%llu\n", document.name.c_str(), name,
                static_cast<unsigned long long>(count.calls),
                static_cast<unsigned long long>(count.bytes));
  }
}

// Times every operation on one document and prints a line for each.
void time_document(const Document &document, qels_library *lib, qels_library *arena_lib,
                   const Options &options) {
  Writer writer(lib);
  Writer arena_writer(arena_lib);
  Parsed reference = qels_bench::parse_whole(lib, document.bytes);
  Parsed arena_reference = qels_bench::parse_whole(arena_lib, document.bytes);
  const qels_prmtv *value = reference.values.at(0);
  const qels_prmtv *arena_value = arena_reference.values.at(0);
  const nlohmann::json json = nlohmann::json::from_ubjson(document.bytes);
  const std::vector<std::uint8_t> &bytes = document.bytes;

  // What each operation made, so that none of them can be optimised away; also the sizes.
  volatile std::size_t sink = 0;
  std::int64_t written = 0, printed = 0;
  std::int64_t peer_written = 0;
  // The trees whose release alone is timed, made before each call.
  std::optional<Parsed> pending;
  std::optional<nlohmann::json> pending_json;
  const auto parse = [&](qels_library *context, std::size_t chunk) {
    return [&, context, chunk] {
      Parsed parsed = chunk == 0 ? qels_bench::parse_whole(context, bytes)
                                 : qels_bench::parse_chunked(context, bytes, chunk);
      sink = parsed.values.size();
    };
  };
  const auto release = [&](qels_library *context) {
    return Operation{"", [&] { pending.reset(); },
                     [&, context] { pending.emplace(qels_bench::parse_whole(context, bytes)); }};
  };
  const auto named = [](const char *name, Operation operation) {
    operation.name = name;
    return operation;
  };
  std::vector<Operation> operations = {
      {"parse", parse(lib, 0)},
      {"parse_arena", parse(arena_lib, 0)},
      {"parse_4k", parse(lib, kProgramChunk)},
      {"parse_4k_arena", parse(arena_lib, kProgramChunk)},
      named("release", release(lib)),
      named("release_arena", release(arena_lib)),
      {"write", [&] { written = writer.write(value); }},
      {"write_arena", [&] { written = arena_writer.write(arena_value); }},
      {"print", [&] { printed = writer.print(value); }},
      {"from_ubjson",
       [&] {
         const nlohmann::json decoded = nlohmann::json::from_ubjson(bytes);
         sink = decoded.size();
       }},
      {"json_release", [&] { pending_json.reset(); },
       [&] { pending_json = nlohmann::json::from_ubjson(bytes); }},
      {"to_ubjson",
       [&] {
         peer_written =
             static_cast<std::int64_t>(nlohmann::json::to_ubjson(json, true, true).size());
       }},
  };
  if (!options.only.empty()) {
    std::erase_if(operations,
                  [&](const Operation &operation) { return operation.name != options.only; });
  }
  const std::vector<qels_bench::Timing> timings =
      qels_bench::time_interleaved(operations, options.runs, options.min_sample_seconds);
  const std::map<std::string, std::int64_t> sizes = {{"write", written},
                                                     {"write_arena", written},
                                                     {"print", printed},
                                                     {"to_ubjson", peer_written}};
  std::printf("file\t%s\t%zu\t%zu\n", document.name.c_str(), document.json_size,
              document.bytes.size());
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const auto size = sizes.find(operations[i].name);
    std::printf("time\t%s\t%s\t%.9f\t%lld\t%u\t%u\n", document.name.c_str(),
                operations[i].name.c_str(), timings[i].median_seconds,
                static_cast<long long>(size == sizes.end() ? 0 : size->second), options.runs,
                timings[i].repetitions);
  }
  std::fflush(stdout);
}

// Where the process's malloc comes from (a preloaded allocator shows here) and the C library.
std::string allocator_in_use() {
  std::string provider = "an unknown object";
  Dl_info info{};
  void *symbol = dlsym(RTLD_DEFAULT, "malloc");
  if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr)
    provider = fs::path(info.dli_fname).filename().string();
  return "malloc of " + provider + ", glibc " + gnu_get_libc_version();
}

}  // namespace

int main(int argc, char **argv) {
  Options options = read_options(argc, argv);
  if (!options.peak_memory_reader.empty()) {
    return report_peak_memory(options.peak_memory_reader, options.files[0]);
  }
  if (options.files.empty()) options.files = corpus_files(QELSC_BENCH_CORPUS_DIR);
  if (options.files.empty()) {
    std::fprintf(stderr, "no JSON documents in %s\n", QELSC_BENCH_CORPUS_DIR);
    return 1;
  }
  Library lib;
  Library arena_lib(Context::arena);
  if (lib.get() == nullptr || arena_lib.get() == nullptr) return 1;
  std::printf(
      "# allocator DESCRIPTION\n"
      "# file NAME JSON_BYTES UBJSON_BYTES\n"
      "# time NAME OPERATION MEDIAN_SECONDS OUTPUT_BYTES RUNS CALLS_PER_SAMPLE\n");
  std::printf("allocator\t%s\n", allocator_in_use().c_str());
  int status = 0;
  for (const fs::path &file : options.files) {
    const std::optional<Document> document = prepare(file, lib.get());
    if (!document || (options.emit_dir && !emit(*document, *options.emit_dir))) {
      if (document) std::fprintf(stderr, "%s: cannot write the UBJSON file\n", file.c_str());
      status = 1;
      continue;
    }
    time_document(*document, lib.get(), arena_lib.get(), options);
    count_allocations(*document, options);
  }
  return status;
}
