/*
 * Wraps the library's contexts, parser and writer in objects that release what they hold when they
 * are destroyed. Parsing goes through the parse helper of the tests, and its values and error text
 * move into a Parsed. A Writer passes results through callbacks into its one sink, which write and
 * print reset before each call. Constructors do not throw on a library failure: they leave a null
 * handle.
 */
#include "ours.hpp"

#include <algorithm>
#include <utility>

#include "support/parse_and_write.hpp"

namespace qels_bench {

Library::Library(Context context) : Library(nullptr, nullptr, context) {}

// A null function leaves the builder's own setting in place. After a failure get() returns null,
// which callers have to test.
Library::Library(qels_library_alloc_f alloc_f, qels_library_free_f free_f, Context context) {
  qels_library_builder *builder = nullptr;
  if (qels_library_builder_new(&builder) != QELS_OK) return;
  if (alloc_f != nullptr) qels_library_builder_set_alloc_f(builder, alloc_f);
  if (free_f != nullptr) qels_library_builder_set_free_f(builder, free_f);
  if (context == Context::arena) qels_library_builder_set_arena(builder, QELS_TRUE);
  if (qels_library_builder_build(builder, &lib_) != QELS_OK) lib_ = nullptr;
  // Reached whether or not the build succeeded, so the builder is released either way.
  qels_library_builder_free(&builder);
}

Library::~Library() {
  if (lib_ != nullptr) qels_library_free(&lib_);
}

void Parsed::release() {
  for (qels_prmtv *&value : values) qels_prmtv_free(&value);
  // Emptying the list makes a second release, such as the destructor's, free nothing.
  values.clear();
}

namespace {

// Creates a parser without limits, hands it `bytes` in calls of at most `chunk` bytes (stopping
// at the first error) and releases it: the tests' parse, whose values this Parsed then owns.
Parsed parse_in_calls(qels_library *lib, const std::vector<std::uint8_t> &bytes,
                      std::size_t chunk) {
  qels_test::Parsed found = qels_test::parse(lib, bytes, chunk);
  Parsed parsed;
  parsed.values = std::move(found.values);
  parsed.errors = std::move(found.errors);
  return parsed;
}

}  // namespace

Parsed parse_whole(qels_library *lib, const std::vector<std::uint8_t> &bytes) {
  if (bytes.size() > UINT32_MAX) {
    Parsed parsed;
    parsed.errors = "input longer than one parse call takes\n";
    return parsed;
  }
  // An empty input still gets a chunk size of 1, never 0.
  return parse_in_calls(lib, bytes, std::max<std::size_t>(bytes.size(), 1));
}

Parsed parse_chunked(qels_library *lib, const std::vector<std::uint8_t> &bytes, std::size_t chunk) {
  return parse_in_calls(lib, bytes, chunk);
}

Writer::Writer(qels_library *lib) {
  // The library holds this address, so the Writer must stay where it is; copying is deleted.
  context_.userdata = &sink_;
  context_.would_write = [](qels_writer_context *self, const std::uint8_t *bytes,
                            std::uint32_t length) {
    Sink &sink = *static_cast<Sink *>(self->userdata);
    sink.length = length;
    // assign replaces the text, so only the last callback's bytes remain.
    if (sink.keep != nullptr) sink.keep->assign(reinterpret_cast<const char *>(bytes), length);
  };
  context_.would_print = [](qels_writer_context *self, const char *text, std::uint32_t length) {
    Sink &sink = *static_cast<Sink *>(self->userdata);
    sink.length = length;
    if (sink.keep != nullptr) sink.keep->assign(text, length);
  };
  // Nothing to free: the context is a member of the Writer.
  context_.free = [](qels_writer_context *) {};
  if (qels_writer_new(lib, &writer_, &context_) != QELS_OK) writer_ = nullptr;
}

Writer::~Writer() {
  if (writer_ != nullptr) qels_writer_free(&writer_);
}

std::int64_t Writer::write(const qels_prmtv *value, std::string *keep) {
  sink_ = Sink{0, keep};
  if (writer_ == nullptr || qels_writer_write(writer_, value) != QELS_OK) return -1;
  // Any 32-bit length fits in the signed 64-bit result, so none collides with -1.
  return sink_.length;
}

std::int64_t Writer::print(const qels_prmtv *value, std::string *keep) {
  sink_ = Sink{0, keep};
  if (writer_ == nullptr || qels_writer_print(writer_, value) != QELS_OK) return -1;
  return sink_.length;
}

}  // namespace qels_bench
