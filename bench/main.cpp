// qelsc_bench: parse, write and print times of the library against nlohmann-json's UBJSON
// reader and writer, on the same bytes.
//
//   qelsc_bench [--runs N] [--min-sample-ms M] [--emit-dir DIR] [--only OPERATION]
//               [--pyubjson-dir DIR] [--xgboost-dir DIR] [FILE.json ...]
//   qelsc_bench --peak-memory parse|parse_arena|from_ubjson FILE.ubj
//
// Each JSON document (by default every *.json of the corpus directory) is turned into a value
// tree and written once by the library; those bytes are what every reader and writer is timed
// on. Before timing, the bytes are checked: the library parses them back into one value that
// it writes to the very same bytes, and nlohmann-json decodes them to what it reads from the
// JSON text.
//
// Other producers keep keys in their own order and may leave containers uncounted, which is
// where a reader pays more, so the readers are also timed on bytes no one here wrote:
// py-ubjson's encoding of each document (keys in the text's order, no counts) from
// --pyubjson-dir, and every XGBoost model (*.ubj) of --xgboost-dir (int64 lengths, float32
// typed arrays); scripts/producers-corpus writes both. Foreign bytes cannot be checked by
// writing them back, so py-ubjson's are checked against the JSON text (nlohmann-json decodes
// them to it, and the library's value of them, written by the library, decodes to it too), and
// a model by nlohmann-json and the library agreeing on it (and with XGBoost's own JSON save
// beside it, numbers at float32 precision). Every parse of the library takes int64 lengths.
//
// py-ubjson's encoding with sorted keys is timed too, so that the cost of key order shows on
// its own. Beside the readers runs the ceiling (ceiling.hpp): the least a tree builder can do,
// checked like the library against nlohmann-json's values.
//
// The library runs with a plain context and with an arena context. Results are tab-separated
// lines (see README.md); bench/run turns them into a table. The exit status is 1 when an input
// could not be read or a check failed.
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
#include "ceiling.hpp"
#include "json_to_value.hpp"
#include "ours.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;
using qels_bench::Ceiling;
using qels_bench::Context;
using qels_bench::Library;
using qels_bench::Operation;
using qels_bench::Parsed;
using qels_bench::Writer;

constexpr std::string_view kOperations[] = {
    "parse",         "parse_arena", "parse_4k",    "parse_4k_arena", "release",
    "release_arena", "write",       "write_arena", "print",          "from_ubjson",
    "json_release",  "to_ubjson",   "ceiling"};
constexpr std::string_view kPeakReaders[] = {"parse", "parse_arena", "from_ubjson"};

// The programs read their input in calls of this size.
constexpr std::size_t kProgramChunk = 4096;

// How scripts/producers-corpus names py-ubjson's encodings of STEM.json: the one its users get
// by default (keys in the text's order, no counts, every float as float64), and the same with
// sorted keys, which sets what key order costs a reader apart from the rest.
struct PyubjsonEncoding {
  std::string_view suffix;
  std::string_view producer;
};
constexpr PyubjsonEncoding kPyubjsonEncodings[] = {
    {".pyubjson-c0-s0-f1", "py-ubjson"},
    {".pyubjson-c0-s1-f1", "py-ubjson-sorted"},
};

struct Options {
  std::uint32_t runs = 7;
  double min_sample_seconds = 0.02;
  std::optional<fs::path> emit_dir;
  std::optional<fs::path> pyubjson_dir;
  std::optional<fs::path> xgboost_dir;
  std::vector<fs::path> files;
  std::string peak_memory_reader;  // empty: the timing form
  std::string only;                // one operation to time (for profiling), or empty: all
};

[[noreturn]] void usage() {
  std::fprintf(
      stderr,
      "usage: qelsc_bench [--runs N] [--min-sample-ms M] [--emit-dir DIR] [--only OPERATION]\n"
      "                   [--pyubjson-dir DIR] [--xgboost-dir DIR] [FILE.json ...]\n"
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
    } else if (argument == "--pyubjson-dir" && has_value) {
      options.pyubjson_dir = argv[++i];
    } else if (argument == "--xgboost-dir" && has_value) {
      options.xgboost_dir = argv[++i];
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

// Every file of the directory with the extension, in name order; none when there is no such
// directory.
std::vector<fs::path> files_in(const fs::path &directory, std::string_view extension) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory, error)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) {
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

// Bytes that another producer wrote, checked, which the readers are timed on.
struct Input {
  std::string name;      // in the results: the file's stem, as peer_pyubjson.py names it
  std::string document;  // the document it encodes, or the file's own name
  std::string producer;  // "py-ubjson", "py-ubjson-sorted", "xgboost"
  std::vector<std::uint8_t> bytes;
};

// The UBJSON bytes of one document, made once by the library, and the other producers' bytes
// of the same document, all checked.
struct Document {
  std::string name;
  std::size_t json_size = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<Input> foreign;
};

// The library's parse of `bytes` in one call, when that is exactly one value without an error
// and the other forms that are timed (in the programs' chunks, with an arena context) read the
// same value; otherwise nothing, the reason on standard error.
std::optional<Parsed> parse_checked(const std::string &name, const std::vector<std::uint8_t> &bytes,
                                    qels_library *lib, qels_library *arena_lib) {
  Parsed parsed = qels_bench::parse_whole(lib, bytes);
  if (!parsed.errors.empty() || parsed.values.size() != 1) {
    std::fprintf(stderr, "%s: check failed: the library reads %zu values%s%s", name.c_str(),
                 parsed.values.size(), parsed.errors.empty() ? " instead of one\n" : ": ",
                 parsed.errors.c_str());
    return std::nullopt;
  }
  const auto reads_the_same = [&](const char *form, const Parsed &other) {
    int equal = 0;
    if (other.errors.empty() && other.values.size() == 1 &&
        qels_prmtv_equal(parsed.values[0], other.values[0], &equal) == QELS_OK && equal == 1) {
      return true;
    }
    std::fprintf(stderr, "%s: check failed: the library reads another value %s%s%s", name.c_str(),
                 form, other.errors.empty() ? "\n" : ": ", other.errors.c_str());
    return false;
  };
  if (!reads_the_same("in calls of 4 KiB", qels_bench::parse_chunked(lib, bytes, kProgramChunk)) ||
      !reads_the_same("with an arena context", qels_bench::parse_whole(arena_lib, bytes))) {
    return std::nullopt;
  }
  return parsed;
}

// nlohmann-json's value of UBJSON bytes, or nothing (the reason on standard error).
template <typename Bytes>
std::optional<nlohmann::json> nlohmann_decoded(const std::string &name, const char *what,
                                               const Bytes &bytes) {
  try {
    return nlohmann::json::from_ubjson(bytes);
  } catch (const nlohmann::json::exception &exception) {
    std::fprintf(stderr, "%s: check failed: nlohmann-json cannot decode %s: %s\n", name.c_str(),
                 what, exception.what());
    return std::nullopt;
  }
}

template <typename Bytes>
bool nlohmann_decodes_to(const std::string &name, const char *what, const Bytes &bytes,
                         const nlohmann::json &expected) {
  const std::optional<nlohmann::json> decoded = nlohmann_decoded(name, what, bytes);
  if (decoded && *decoded != expected) {
    std::fprintf(stderr, "%s: check failed: nlohmann-json decodes other values from %s\n",
                 name.c_str(), what);
  }
  return decoded && *decoded == expected;
}

// Whether the ceiling reads `bytes` as nlohmann-json does (a char as a one-character string).
bool ceiling_reads(const std::string &name, const std::vector<std::uint8_t> &bytes,
                   const nlohmann::json &expected) {
  Ceiling ceiling;
  const Ceiling::Node *tree = ceiling.parse(bytes);
  if (tree != nullptr && Ceiling::to_json(tree) == expected) return true;
  std::fprintf(stderr, "%s: check failed: the ceiling %s\n", name.c_str(),
               tree == nullptr ? "cannot read it" : "reads other values");
  return false;
}

// The library's value of foreign bytes, checked through nlohmann-json: the library writes it
// (the writer's bytes of the library's own parses are checked too) and nlohmann-json must
// decode that to `expected`. The value cannot be compared with the parse of the library's own
// bytes: py-ubjson writes a one-character string as a char, which the library keeps.
bool library_reads(const std::string &name, const std::vector<std::uint8_t> &bytes,
                   const nlohmann::json &expected, qels_library *lib, qels_library *arena_lib) {
  const std::optional<Parsed> parsed = parse_checked(name, bytes, lib, arena_lib);
  if (!parsed) return false;
  std::string written;
  Writer writer(lib);
  if (writer.write(parsed->values[0], &written) < 0) {
    std::fprintf(stderr, "%s: check failed: the writer refused the library's value of it\n",
                 name.c_str());
    return false;
  }
  return nlohmann_decodes_to(name, "the library's value of it, written by the library", written,
                             expected) &&
         ceiling_reads(name, bytes, expected);
}

// Adds one of py-ubjson's encodings of the document (from `directory`) to its inputs once
// checked against the JSON text. A document without one (py-ubjson cannot encode every
// document) is only noted; false when the file cannot be read or a check failed.
bool add_pyubjson(Document &document, const fs::path &file, const fs::path &directory,
                  const PyubjsonEncoding &encoding, const nlohmann::json &expected,
                  qels_library *lib, qels_library *arena_lib) {
  const std::string name = file.stem().string() + std::string(encoding.suffix);
  const fs::path path = directory / (name + ".ubj");
  std::error_code error;
  if (!fs::exists(path, error)) {
    std::fprintf(stderr, "%s: no py-ubjson encoding %s: its py-ubjson rows are left out\n",
                 document.name.c_str(), path.c_str());
    return true;
  }
  std::optional<std::vector<std::uint8_t>> bytes = read_file<std::uint8_t>(path);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  if (!nlohmann_decodes_to(name, "py-ubjson's bytes", *bytes, expected) ||
      !library_reads(name, *bytes, expected, lib, arena_lib)) {
    return false;
  }
  document.foreign.push_back(
      {name, document.name, std::string(encoding.producer), std::move(*bytes)});
  return true;
}

std::optional<Document> prepare(const fs::path &file, qels_library *lib, qels_library *arena_lib,
                                const std::optional<fs::path> &pyubjson_dir) {
  const std::string name = file.filename().string();
  const std::optional<std::vector<char>> text = read_file<char>(file);
  if (!text) {
    std::fprintf(stderr, "%s: cannot read\n", file.c_str());
    return std::nullopt;
  }
  Document document{name, text->size(), {}, {}};
  nlohmann::json expected;
  qels_prmtv *value = nullptr;
  try {
    value = qels_bench::json_to_value(lib, nlohmann::ordered_json::parse(*text));
    expected = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception &exception) {
    std::fprintf(stderr, "%s: not JSON: %s\n", name.c_str(), exception.what());
    (void)qels_prmtv_free(&value);
    return std::nullopt;
  }
  if (value == nullptr) {
    std::fprintf(stderr, "%s: the library refused a value of the document\n", name.c_str());
    return std::nullopt;
  }
  std::string written;
  Writer writer(lib);
  const bool made = writer.write(value, &written) >= 0;
  (void)qels_prmtv_free(&value);
  if (!made) {
    std::fprintf(stderr, "%s: the writer refused the document\n", name.c_str());
    return std::nullopt;
  }
  document.bytes.assign(written.begin(), written.end());

  const std::optional<Parsed> parsed = parse_checked(name, document.bytes, lib, arena_lib);
  if (!parsed) return std::nullopt;
  std::string rewritten;
  if (writer.write(parsed->values[0], &rewritten) < 0 || rewritten != written) {
    std::fprintf(stderr,
                 "%s: check failed: parsing and writing again does not give the same bytes\n",
                 name.c_str());
    return std::nullopt;
  }
  if (!nlohmann_decodes_to(name, "the library's bytes", document.bytes, expected) ||
      !ceiling_reads(name, document.bytes, expected)) {
    return std::nullopt;
  }
  if (pyubjson_dir) {
    for (const PyubjsonEncoding &encoding : kPyubjsonEncodings) {
      if (!add_pyubjson(document, file, *pyubjson_dir, encoding, expected, lib, arena_lib))
        return std::nullopt;
    }
  }
  return document;
}

// Whether a model's values (float32 in its UBJSON) are those of XGBoost's JSON save of it (the
// same numbers as the shortest decimal text that gives the float32 back): numbers compared
// at float32 precision, everything else exactly. It recurses: models nest a few levels deep.
bool same_at_float32(const nlohmann::json &ubjson, const nlohmann::json &json) {
  if (ubjson.is_number() && json.is_number()) {
    if (!ubjson.is_number_float() && !json.is_number_float()) return ubjson == json;
    const float a = static_cast<float>(ubjson.get<double>());
    const float b = static_cast<float>(json.get<double>());
    return a == b || (a != a && b != b);
  }
  if (ubjson.type() != json.type() || ubjson.size() != json.size()) return false;
  if (ubjson.is_object()) {
    for (auto member = ubjson.begin(); member != ubjson.end(); ++member) {
      const auto found = json.find(member.key());
      if (found == json.end() || !same_at_float32(member.value(), *found)) return false;
    }
    return true;
  }
  if (ubjson.is_array()) {
    for (std::size_t i = 0; i < ubjson.size(); ++i) {
      if (!same_at_float32(ubjson[i], json[i])) return false;
    }
    return true;
  }
  return ubjson == json;
}

// An XGBoost model, once nlohmann-json and the library agree on it and, when XGBoost's JSON
// save of it lies beside it (NAME.json), nlohmann-json's value of it is that of the JSON save.
std::optional<Input> prepare_model(const fs::path &file, qels_library *lib,
                                   qels_library *arena_lib) {
  const std::string name = file.stem().string();
  std::optional<std::vector<std::uint8_t>> bytes = read_file<std::uint8_t>(file);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot read\n", file.c_str());
    return std::nullopt;
  }
  const std::optional<nlohmann::json> model = nlohmann_decoded(name, "the model", *bytes);
  if (!model || !library_reads(name, *bytes, *model, lib, arena_lib)) return std::nullopt;
  fs::path saved = file;
  saved.replace_extension(".json");
  std::error_code error;
  if (fs::exists(saved, error)) {
    const std::optional<std::vector<char>> text = read_file<char>(saved);
    bool same = false;
    try {
      same = text && same_at_float32(*model, nlohmann::json::parse(*text));
    } catch (const nlohmann::json::exception &exception) {
      std::fprintf(stderr, "%s: not JSON: %s\n", saved.c_str(), exception.what());
    }
    if (!same) {
      std::fprintf(stderr, "%s: check failed: XGBoost's JSON save %s holds other values\n",
                   name.c_str(), saved.c_str());
      return std::nullopt;
    }
  }
  return Input{name, file.filename().string(), "xgboost", std::move(*bytes)};
}

bool emit(const Document &document, const fs::path &directory) {
  std::ofstream out(directory / (document.name + ".ubj"), std::ios::binary);
  out.write(reinterpret_cast<const char *>(document.bytes.data()),
            static_cast<std::streamsize>(document.bytes.size()));
  return static_cast<bool>(out);
}

// Counts, once per operation, the allocations of one call: the library's in a counting
// context (for an arena context: the blocks its arena asks for), nlohmann-json's through
// operator new. The writers only on the library's own bytes (`writes`). Prints "allocs NAME
// OPERATION CALLS BYTES".
void count_allocations(const std::string &name, const std::vector<std::uint8_t> &bytes, bool writes,
                       const Options &options) {
  using qels_bench::AllocationCount;
  Library lib(qels_bench::counting_alloc, qels_bench::counting_free);
  Library arena_lib(qels_bench::counting_alloc, qels_bench::counting_free, Context::arena);
  const auto ours = [&](const char *operation, const auto &run) {
    const AllocationCount before = qels_bench::library_allocations();
    run();
    return std::pair{operation, qels_bench::library_allocations() - before};
  };
  const auto theirs = [&](const char *operation, const auto &run) {
    const AllocationCount before = qels_bench::operator_new_allocations();
    run();
    return std::pair{operation, qels_bench::operator_new_allocations() - before};
  };
  std::vector<std::pair<const char *, AllocationCount>> counts = {
      ours("parse", [&] { Parsed parsed = qels_bench::parse_whole(lib.get(), bytes); }),
      ours("parse_arena", [&] { Parsed parsed = qels_bench::parse_whole(arena_lib.get(), bytes); }),
      theirs("from_ubjson",
             [&] { const nlohmann::json decoded = nlohmann::json::from_ubjson(bytes); }),
  };
  if (writes) {
    Writer writer(lib.get());
    Parsed reference = qels_bench::parse_whole(lib.get(), bytes);
    const qels_prmtv *value = reference.values.at(0);
    const nlohmann::json json = nlohmann::json::from_ubjson(bytes);
    counts.push_back(ours("write", [&] { writer.write(value); }));
    counts.push_back(ours("print", [&] { writer.print(value); }));
    counts.push_back(theirs("to_ubjson", [&] { nlohmann::json::to_ubjson(json, true, true); }));
  }
  for (const auto &[operation, count] : counts) {
    if (!options.only.empty() && options.only != operation) continue;
    std::printf("allocs\t%s\t%s\t%llu\t%llu\n", name.c_str(), operation,
                static_cast<unsigned long long>(count.calls),
                static_cast<unsigned long long>(count.bytes));
  }
}

// The readers, timed on every input: the library's parse (whole and in the programs' chunks,
// with a plain and with an arena context), nlohmann-json's from_ubjson and the ceiling, each
// call with the release of what it made.
std::vector<Operation> read_operations(const std::vector<std::uint8_t> &bytes, qels_library *lib,
                                       qels_library *arena_lib, Ceiling &ceiling,
                                       volatile std::size_t &sink) {
  const auto parse = [&bytes, &sink](qels_library *context, std::size_t chunk) {
    return [&bytes, &sink, context, chunk] {
      Parsed parsed = chunk == 0 ? qels_bench::parse_whole(context, bytes)
                                 : qels_bench::parse_chunked(context, bytes, chunk);
      sink = parsed.values.size();
    };
  };
  return {
      {"parse", parse(lib, 0)},
      {"parse_arena", parse(arena_lib, 0)},
      {"parse_4k", parse(lib, kProgramChunk)},
      {"parse_4k_arena", parse(arena_lib, kProgramChunk)},
      {"from_ubjson",
       [&bytes, &sink] {
         const nlohmann::json decoded = nlohmann::json::from_ubjson(bytes);
         sink = decoded.size();
       }},
      {"ceiling",
       [&bytes, &sink, &ceiling] {
         sink = ceiling.parse(bytes) != nullptr;
         ceiling.release();
       }},
  };
}

// Times the operations (those that --only leaves) and prints a line for each, with the output
// size of those that make one: `sizes` points at what their calls set.
void time_and_print(const std::string &name, std::vector<Operation> operations,
                    const std::map<std::string, const std::int64_t *> &sizes,
                    const Options &options) {
  if (!options.only.empty()) {
    std::erase_if(operations,
                  [&](const Operation &operation) { return operation.name != options.only; });
  }
  const std::vector<qels_bench::Timing> timings =
      qels_bench::time_interleaved(operations, options.runs, options.min_sample_seconds);
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const auto size = sizes.find(operations[i].name);
    std::printf("time\t%s\t%s\t%.9f\t%lld\t%u\t%u\n", name.c_str(), operations[i].name.c_str(),
                timings[i].median_seconds,
                static_cast<long long>(size == sizes.end() ? 0 : *size->second), options.runs,
                timings[i].repetitions);
  }
  std::fflush(stdout);
}

// Times every operation on the library's bytes of one document.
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
  const auto release = [&](const char *name, qels_library *context) {
    return Operation{name, [&] { pending.reset(); },
                     [&, context] { pending.emplace(qels_bench::parse_whole(context, bytes)); }};
  };
  Ceiling ceiling;
  std::vector<Operation> operations = read_operations(bytes, lib, arena_lib, ceiling, sink);
  const Operation others[] = {
      release("release", lib),
      release("release_arena", arena_lib),
      {"write", [&] { written = writer.write(value); }},
      {"write_arena", [&] { written = arena_writer.write(arena_value); }},
      {"print", [&] { printed = writer.print(value); }},
      {"json_release", [&] { pending_json.reset(); },
       [&] { pending_json = nlohmann::json::from_ubjson(bytes); }},
      {"to_ubjson",
       [&] {
         peer_written =
             static_cast<std::int64_t>(nlohmann::json::to_ubjson(json, true, true).size());
       }},
  };
  operations.insert(operations.end(), std::begin(others), std::end(others));
  std::printf("file\t%s\t%zu\t%zu\n", document.name.c_str(), document.json_size,
              document.bytes.size());
  time_and_print(document.name, std::move(operations),
                 {{"write", &written},
                  {"write_arena", &written},
                  {"print", &printed},
                  {"to_ubjson", &peer_written}},
                 options);
}

// Times the readers on another producer's bytes.
void time_input(const Input &input, qels_library *lib, qels_library *arena_lib,
                const Options &options) {
  volatile std::size_t sink = 0;
  Ceiling ceiling;
  std::printf("input\t%s\t%s\t%s\t%zu\n", input.name.c_str(), input.document.c_str(),
              input.producer.c_str(), input.bytes.size());
  time_and_print(input.name, read_operations(input.bytes, lib, arena_lib, ceiling, sink), {},
                 options);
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
  if (options.files.empty()) options.files = files_in(QELSC_BENCH_CORPUS_DIR, ".json");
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
      "# input NAME DOCUMENT PRODUCER UBJSON_BYTES\n"
      "# time NAME OPERATION MEDIAN_SECONDS OUTPUT_BYTES RUNS CALLS_PER_SAMPLE\n");
  std::printf("allocator\t%s\n", allocator_in_use().c_str());
  int status = 0;
  for (const fs::path &file : options.files) {
    const std::optional<Document> document =
        prepare(file, lib.get(), arena_lib.get(), options.pyubjson_dir);
    if (!document || (options.emit_dir && !emit(*document, *options.emit_dir))) {
      if (document) std::fprintf(stderr, "%s: cannot write the UBJSON file\n", file.c_str());
      status = 1;
      continue;
    }
    time_document(*document, lib.get(), arena_lib.get(), options);
    count_allocations(document->name, document->bytes, true, options);
    for (const Input &input : document->foreign) {
      time_input(input, lib.get(), arena_lib.get(), options);
      count_allocations(input.name, input.bytes, false, options);
    }
  }
  if (options.xgboost_dir) {
    const std::vector<fs::path> models = files_in(*options.xgboost_dir, ".ubj");
    // Without the xgboost module scripts/producers-corpus writes no models: nothing to time.
    if (models.empty()) {
      std::fprintf(stderr, "no XGBoost models (*.ubj) in %s: their rows are left out\n",
                   options.xgboost_dir->c_str());
    }
    for (const fs::path &file : models) {
      const std::optional<Input> model = prepare_model(file, lib.get(), arena_lib.get());
      if (!model) {
        status = 1;
        continue;
      }
      time_input(*model, lib.get(), arena_lib.get(), options);
      count_allocations(model->name, model->bytes, false, options);
    }
  }
  return status;
}
