// The conversion of js2qel: a jansson tree into a library value tree.

#include "encode.hpp"
#include "../common/release.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Text lengths of the library are 32-bit; jansson's are not.
bool fits_length(size_t length) { return length <= UINT32_MAX; }

// Turns a jansson tree into a value tree. Containers are walked with an explicit stack of open
// containers rather than by recursion: jansson's reader stops at 2048 levels, but a tree built
// in code may go deeper.
class JsonToUbjson {
 public:
  explicit JsonToUbjson(qels_library *lib) : lib_(lib) {}

  qels_result encode(json_t *json, qels_prmtv **out) {
    qels_prmtv *root = nullptr;
    if (make(json, &root) != QELS_OK) return QELS_ERROR;
    open(json, root);
    while (!open_.empty()) {
      OpenContainer &top = open_.back();
      json_t *child = nullptr;
      const char *key = nullptr;
      size_t key_length = 0;
      if (json_is_object(top.json)) {
        if (top.member != nullptr) {
          key = json_object_iter_key(top.member);
          child = json_object_iter_value(top.member);
          key_length = json_object_iter_key_len(top.member);
          top.member = json_object_iter_next(top.json, top.member);
        }
        if (key == nullptr) child = nullptr;
      } else if (top.index < json_array_size(top.json)) {
        child = json_array_get(top.json, top.index++);
      }
      if (child == nullptr) {
        open_.pop_back();
        continue;
      }

      qels_prmtv *made = nullptr;
      if ((key != nullptr && !fits_length(key_length)) || make(child, &made) != QELS_OK) {
        return abandon(&root);
      }
      // The container takes the new value over at once; a container value is filled after it
      // has been placed, through the lent pointer kept on the stack.
      const qels_result placed =
          key != nullptr
              ? qels_prmtv_object_set(top.container, static_cast<uint32_t>(key_length), key, made)
              : qels_prmtv_array_add_last(top.container, made);
      if (placed != QELS_OK) {
        qels_tools::release(made);
        return abandon(&root);
      }
      open(child, made);  // `top` is not used past this point: the stack may grow
    }
    *out = root;
    return QELS_OK;
  }

 private:
  struct OpenContainer {
    json_t *json;
    qels_prmtv *container;  // lent: owned by its parent, or the root
    void *member;           // objects: the next member
    size_t index;           // arrays: the next item
  };

  // Releases what has been built so far and refuses the whole value.
  qels_result abandon(qels_prmtv **root) {
    qels_tools::release(*root);
    open_.clear();
    return QELS_ERROR;
  }

  void open(json_t *json, qels_prmtv *container) {
    if (json_is_object(json)) {
      open_.push_back(OpenContainer{json, container, json_object_iter(json), 0});
    } else if (json_is_array(json)) {
      open_.push_back(OpenContainer{json, container, nullptr, 0});
    }
  }

  // A new scalar, or an empty container to be filled later.
  qels_result make(json_t *json, qels_prmtv **out) {
    switch (json_typeof(json)) {
      case JSON_OBJECT:
        return qels_prmtv_object(lib_, out);
      case JSON_ARRAY:
        return qels_prmtv_array(lib_, out);
      case JSON_STRING: {
        const size_t length = json_string_length(json);
        if (!fits_length(length)) return QELS_ERROR;
        return qels_prmtv_str(lib_, static_cast<uint32_t>(length), json_string_value(json), out);
      }
      case JSON_INTEGER:
        return qels_prmtv_int(lib_, json_integer_value(json), out);
      case JSON_REAL:
        return qels_prmtv_float64(lib_, json_real_value(json), out);
      case JSON_TRUE:
        *out = qels_prmtv_true();
        return QELS_OK;
      case JSON_FALSE:
        *out = qels_prmtv_false();
        return QELS_OK;
      case JSON_NULL:
        *out = qels_prmtv_null();
        return QELS_OK;
    }
    return QELS_ERROR;
  }

  qels_library *lib_;
  std::vector<OpenContainer> open_;
};

}  // namespace

qels_result js2qel_main_encode_json_to_ubjson(json_t *json, qels_library *lib, qels_prmtv **out) {
  if (json == nullptr || lib == nullptr || out == nullptr) return QELS_ERROR;
  JsonToUbjson encoder(lib);
  return encoder.encode(json, out);
}
