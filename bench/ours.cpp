#include "ours.hpp"

#include <algorithm>
#include <string>

namespace qels_bench {

Library::Library(Context context) : Library(nullptr, nullptr, context) {}

Library::Library(qels_library_alloc_f alloc_f, qels_library_free_f free_f, Context context) {
  qels_library_builder *builder = nullptr;
  if (qels_library_builder_new(&builder) != QELS_OK) return;
  if (alloc_f != nullptr) (void)qels_library_builder_set_alloc_f(builder, alloc_f);
  if (free_f != nullptr) (void)qels_library_builder_set_free_f(builder, free_f);
  if (context == Context::arena) (void)qels_library_builder_set_arena(builder, QELS_TRUE);
  if (qels_library_builder_build(builder, &lib_) != QELS_OK) lib_ = nullptr;
  (void)qels_library_builder_free(&builder);
}

Library::~Library() {
  if (lib_ != nullptr) (void)qels_library_free(&lib_);
}

void Parsed::release() {
  for (qels_prmtv *&value : values) (void)qels_prmtv_free(&value);
  values.clear();
}

namespace {

// No limits; int64 lengths taken, as XGBoost's files need them. Taking them costs nothing on
// inputs that have none, so every reader of the benchmark parses with the same settings.
qels_parser_settings bench_settings() {
  qels_parser_settings settings{};
  settings.accept_int64_lengths = QELS_TRUE;
  return settings;
}
const qels_parser_settings kSettings = bench_settings();

// Hands `bytes` to a new parser in calls of at most `chunk` bytes (stopping at the first
// error), tells it the input has ended and releases it. The tests' parse helper does the same
// without settings, which cannot read XGBoost's files.
Parsed parse_in_calls(qels_library *lib, const std::vector<std::uint8_t> &bytes,
                      std::size_t chunk) {
  Parsed parsed;
  qels_parser_context context{};
  context.userdata = &parsed;
  context.parsed = [](qels_parser_context *self, qels_prmtv *value) {
    static_cast<Parsed *>(self->userdata)->values.push_back(value);
  };
  context.error = [](qels_parser_context *self, qels_parser_error *error) {
    std::string &errors = static_cast<Parsed *>(self->userdata)->errors;
    errors.append(error->message_text, error->message_length);
    errors += '\n';
  };
  context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, &kSettings, &context, &parser) != QELS_OK) {
    parsed.errors = "parser not created\n";
    return parsed;
  }
  bool ok = true;
  for (std::size_t offset = 0; ok && offset < bytes.size(); offset += chunk) {
    const std::size_t length = std::min(chunk, bytes.size() - offset);
    ok = qels_parser_parse(parser, bytes.data() + offset, static_cast<std::uint32_t>(length)) ==
         QELS_OK;
  }
  if (ok) (void)qels_parser_finish(parser);
  (void)qels_parser_free(&parser);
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
  if (writer_ != nullptr) (void)qels_writer_free(&writer_);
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
