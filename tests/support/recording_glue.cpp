#include "support/recording_glue.hpp"

#include <string>
#include <vector>

namespace qels_test {
namespace {

bool g_record_items = false;

void note(std::string line) { glue_calls().push_back(std::move(line)); }

const char *value_free_line(qels_glue_value_free free) {
  return free == qels_prmtv_glue_item_free ? "value_free" : "value_free?";
}

qels_result array_add_last(qels_glue_array *array, void *item) {
  note("add");
  return qels_glue_array_array_add_last(array, item);
}

qels_result array_value_free(qels_glue_array_builder *builder, qels_glue_value_free free) {
  note(value_free_line(free));
  return qels_glue_array_array_builder_set_value_free(builder, free);
}
qels_result array_length(qels_glue_array_builder *builder, uint32_t length) {
  note("length " + std::to_string(length));
  return qels_glue_array_array_builder_set_length(builder, length);
}
qels_result array_item_size(qels_glue_array_builder *builder, uint32_t size) {
  note("item_size " + std::to_string(size));
  return qels_glue_array_array_builder_set_item_size(builder, size);
}
qels_result array_build(qels_glue_array_builder *builder, qels_glue_array **out) {
  note("build");
  const qels_result result = qels_glue_array_array_builder_build(builder, out);
  if (result == QELS_OK && g_record_items) (*out)->add_last = array_add_last;
  return result;
}
qels_result array_free(qels_glue_array_builder **builder) {
  note("free");
  return qels_glue_array_array_builder_free(builder);
}

qels_result dict_set(qels_glue_dict *dict, uint32_t key_length, const char *key, void *value) {
  note("set " + std::string(key, key_length));
  return qels_glue_dict_list_set(dict, key_length, key, value);
}

qels_result dict_value_free(qels_glue_dict_builder *builder, qels_glue_value_free free) {
  note(value_free_line(free));
  return qels_glue_dict_list_builder_set_value_free(builder, free);
}
qels_result dict_length(qels_glue_dict_builder *builder, uint32_t length) {
  note("length " + std::to_string(length));
  return qels_glue_dict_list_builder_set_length(builder, length);
}
qels_result dict_item_size(qels_glue_dict_builder *builder, uint32_t size) {
  note("item_size " + std::to_string(size));
  return qels_glue_dict_list_builder_set_item_size(builder, size);
}
qels_result dict_build(qels_glue_dict_builder *builder, qels_glue_dict **out) {
  note("build");
  const qels_result result = qels_glue_dict_list_builder_build(builder, out);
  if (result == QELS_OK && g_record_items) (*out)->set = dict_set;
  return result;
}
qels_result dict_free(qels_glue_dict_builder **builder) {
  note("free");
  return qels_glue_dict_list_builder_free(builder);
}

}  // namespace

std::vector<std::string> &glue_calls() {
  static std::vector<std::string> calls;
  return calls;
}

void record_items(bool on) { g_record_items = on; }

qels_result recording_array_builder_new(qels_library *lib, qels_glue_array_builder **out) {
  note("new array");
  const qels_result result = qels_glue_array_array_builder_new(lib, out);
  if (result != QELS_OK) return result;
  (*out)->set_value_free = array_value_free;
  (*out)->set_length = array_length;
  (*out)->set_item_size = array_item_size;
  (*out)->build = array_build;
  (*out)->free = array_free;
  return result;
}

qels_result recording_dict_builder_new(qels_library *lib, qels_glue_dict_builder **out) {
  note("new dict");
  const qels_result result = qels_glue_dict_list_builder_new(lib, out);
  if (result != QELS_OK) return result;
  (*out)->set_value_free = dict_value_free;
  (*out)->set_length = dict_length;
  (*out)->set_item_size = dict_item_size;
  (*out)->build = dict_build;
  (*out)->free = dict_free;
  return result;
}

}  // namespace qels_test
