#ifndef QELSC_BENCH_OURS_HPP
#define QELSC_BENCH_OURS_HPP

// The library's side of the benchmark: a default or an arena context, parsing a whole buffer
// in one call or in chunks, and writing or printing a value.

#include <qelsc/qelsc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qels_bench {

enum class Context { plain, arena };

// A context with every default, or with the given allocation functions, plain or with an
// arena; released with the object.
class Library {
 public:
  explicit Library(Context context = Context::plain);
  Library(qels_library_alloc_f alloc_f, qels_library_free_f free_f,
          Context context = Context::plain);
  ~Library();
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  qels_library *get() const { return lib_; }

 private:
  qels_library *lib_ = nullptr;
};

// Every top-level value of one parse and every error message; owns the values.
class Parsed {
 public:
  Parsed() = default;
  ~Parsed() { release(); }
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
  Parsed(Parsed &&other) noexcept
      : values(std::move(other.values)), errors(std::move(other.errors)) {}

  void release();

  std::vector<qels_prmtv *> values;
  std::string errors;
};

// Creates a parser without limits that also takes int64 lengths, key lengths and counts (as
// XGBoost writes them), hands it all of `bytes` in one call, tells it the input has ended and
// releases it.
Parsed parse_whole(qels_library *lib, const std::vector<std::uint8_t> &bytes);

// The same in calls of at most `chunk` bytes, as the programs read their input.
Parsed parse_chunked(qels_library *lib, const std::vector<std::uint8_t> &bytes, std::size_t chunk);

// One writer, kept for any number of calls. The written bytes or listing are kept only when
// asked for; otherwise only their length is noted, as a program streaming them out would not
// copy them either.
class Writer {
 public:
  explicit Writer(qels_library *lib);
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  // The length handed to the callback, or -1 when the writer refused the value.
  std::int64_t write(const qels_prmtv *value, std::string *keep = nullptr);
  std::int64_t print(const qels_prmtv *value, std::string *keep = nullptr);

 private:
  struct Sink {
    std::uint32_t length = 0;
    std::string *keep = nullptr;
  };
  Sink sink_;
  qels_writer_context context_{};
  qels_writer *writer_ = nullptr;
};

}  // namespace qels_bench

#endif
