#include "support/parse_and_write.hpp"

#include <algorithm>

namespace qels_test {

qels_library *new_plain_library(qels_glue_dict_builder_new_f dict_builder) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  (void)qels_library_builder_new(&builder);
  if (dict_builder != nullptr)
    (void)qels_library_builder_set_glue_dict_builder(builder, dict_builder);
  (void)qels_library_builder_build(builder, &lib);
  (void)qels_library_builder_free(&builder);
  return lib;
}

void Parsed::release() {
  for (qels_prmtv *&value : values) (void)qels_prmtv_free(&value);
  values.clear();
}

Parsed parse(qels_library *lib, const std::vector<std::uint8_t> &bytes, std::size_t chunk) {
  Parsed parsed;
  qels_parser_context context{};
  context.userdata = &parsed;
  context.parsed = [](qels_parser_context *self, qels_prmtv *value) {
    static_cast<Parsed *>(self->userdata)->values.push_back(value);
  };
  context.error = [](qels_parser_context *self, qels_parser_error *error) {
    auto *out = static_cast<Parsed *>(self->userdata);
    out->errors.append(error->message_text, error->message_length);
    out->errors += '\n';
  };
  context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, nullptr, &context, &parser) != QELS_OK) {
    parsed.errors += "parser not created\n";
    return parsed;
  }
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::size_t size = std::min(chunk, bytes.size() - at);
    if (qels_parser_parse(parser, bytes.data() + at, static_cast<std::uint32_t>(size)) != QELS_OK)
      break;
  }
  (void)qels_parser_free(&parser);
  return parsed;
}

Output render(qels_library *lib, const qels_prmtv *value, bool print) {
  Output output;
  qels_writer_context context{};
  context.userdata = &output;
  context.would_write = [](qels_writer_context *self, const std::uint8_t *bytes,
                           std::uint32_t length) {
    static_cast<Output *>(self->userdata)
        ->text.assign(reinterpret_cast<const char *>(bytes), length);
  };
  context.would_print = [](qels_writer_context *self, const char *text, std::uint32_t length) {
    static_cast<Output *>(self->userdata)->text.assign(text, length);
  };
  context.free = [](qels_writer_context *) {};
  qels_writer *writer = nullptr;
  if (qels_writer_new(lib, &writer, &context) != QELS_OK) return output;
  output.ok =
      (print ? qels_writer_print(writer, value) : qels_writer_write(writer, value)) == QELS_OK;
  (void)qels_writer_free(&writer);
  return output;
}

}  // namespace qels_test
