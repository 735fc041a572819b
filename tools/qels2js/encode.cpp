// The conversion of qels2js: a library value tree into a jansson tree.

#include "encode.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Turns a value tree into a jansson tree. Containers are walked with an explicit stack of open
// containers rather than by recursion, so the depth of the input never meets the depth of the
// C stack. Values that yield no JSON value (no-op, text that jansson refuses, non-finite
// floats) are left out of their container.
class UbjsonToJson {
 public:
  json_t *encode(const qels_prmtv *root) {
    enter(root);
    while (!open_.empty()) {
      OpenContainer &top = open_.back();
      const qels_prmtv *child = nullptr;
      if (top.items != nullptr) {
        if (qels_array_iterator_next(top.items) == QELS_OK) {
          qels_prmtv *item = nullptr;
          if (qels_array_iterator_get(top.items, &item) == QELS_OK) child = item;
        } else {
          qels_array_iterator_free(&top.items);
          close_innermost();
          continue;
        }
      } else {
        if (qels_object_iterator_next(top.members) == QELS_OK) {
          uint32_t key_length = 0;
          qels_prmtv *member = nullptr;
          if (qels_object_iterator_get_key_length(top.members, &key_length) == QELS_OK) {
            top.key.resize(key_length);
            if (qels_object_iterator_copy_key(top.members, top.key.data()) == QELS_OK &&
                qels_object_iterator_get_value(top.members, &member) == QELS_OK) {
              child = member;
            }
          }
        } else {
          qels_object_iterator_free(&top.members);
          close_innermost();
          continue;
        }
      }
      // `top` is not used past this point: entering a container grows the stack.
      if (child != nullptr) enter(child);
    }
    json_t *result = result_;
    result_ = nullptr;
    return result;
  }

 private:
  struct OpenContainer {
    json_t *json;
    qels_array_iterator *items;     // set for arrays
    qels_object_iterator *members;  // set for objects
    std::string key;                // key of the member being converted
  };

  // Opens a container for its items, or places a scalar at once.
  void enter(const qels_prmtv *value) {
    qels_prmtv_type type;
    if (qels_prmtv_get_type(value, &type) != QELS_OK) return;
    if (type == QELS_TYPE_ARRAY) {
      qels_array_iterator *items = nullptr;
      if (qels_prmtv_array_iterate(value, &items) != QELS_OK) return;
      open_.push_back(OpenContainer{json_array(), items, nullptr, {}});
    } else if (type == QELS_TYPE_OBJECT) {
      qels_object_iterator *members = nullptr;
      if (qels_prmtv_object_iterate(value, &members) != QELS_OK) return;
      open_.push_back(OpenContainer{json_object(), nullptr, members, {}});
    } else {
      place(encode_scalar(value, type));
    }
  }

  void close_innermost() {
    json_t *done = open_.back().json;
    open_.pop_back();
    place(done);
  }

  // Hands a new JSON value (or none) to the innermost open container, or makes it the result.
  void place(json_t *json) {
    if (json == nullptr) return;
    if (open_.empty()) {
      result_ = json;
      return;
    }
    OpenContainer &parent = open_.back();
    // Both calls take the reference over, also when they refuse (the value is then released):
    // a key that is not valid UTF-8 drops its member. The key goes in with its length, so a key
    // holding a zero byte stays whole.
    if (parent.items != nullptr) {
      json_array_append_new(parent.json, json);
    } else {
      json_object_setn_new(parent.json, parent.key.data(), parent.key.size(), json);
    }
  }

  json_t *encode_text(uint32_t length, qels_result (*copy)(const qels_prmtv *, char *),
                      const qels_prmtv *value) {
    scratch_.resize(length);
    if (copy(value, scratch_.data()) != QELS_OK) return nullptr;
    return json_stringn(scratch_.data(), length);
  }

  json_t *encode_scalar(const qels_prmtv *value, qels_prmtv_type type) {
    switch (type) {
      case QELS_TYPE_NULL:
        return json_null();
      case QELS_TYPE_TRUE:
        return json_true();
      case QELS_TYPE_FALSE:
        return json_false();
      case QELS_TYPE_INT8:
      case QELS_TYPE_UINT8:
      case QELS_TYPE_INT16:
      case QELS_TYPE_INT32:
      case QELS_TYPE_INT64: {
        int64_t number = 0;
        if (qels_prmtv_int_get(value, &number) != QELS_OK) return nullptr;
        return json_integer(number);
      }
      case QELS_TYPE_FLOAT32: {
        float number = 0;
        if (qels_prmtv_float32_get(value, &number) != QELS_OK) return nullptr;
        return json_real(static_cast<double>(number));
      }
      case QELS_TYPE_FLOAT64: {
        double number = 0;
        if (qels_prmtv_float64_get(value, &number) != QELS_OK) return nullptr;
        return json_real(number);
      }
      case QELS_TYPE_STR: {
        uint32_t length = 0;
        if (qels_prmtv_str_get_length(value, &length) != QELS_OK) return nullptr;
        return encode_text(length, qels_prmtv_str_copy_text, value);
      }
      case QELS_TYPE_HPN: {
        // A high-precision number becomes a string: a JSON number would lose its precision.
        uint32_t length = 0;
        if (qels_prmtv_hpn_get_length(value, &length) != QELS_OK) return nullptr;
        return encode_text(length, qels_prmtv_hpn_copy_text, value);
      }
      case QELS_TYPE_CHAR: {
        char character = 0;
        if (qels_prmtv_char_get(value, &character) != QELS_OK) return nullptr;
        return json_stringn(&character, 1);
      }
      default:  // no-op
        return nullptr;
    }
  }

  std::vector<OpenContainer> open_;
  json_t *result_ = nullptr;
  std::string scratch_;
};

}  // namespace

json_t *qels2js_main_encode_ubjson_to_json(const qels_prmtv *value) {
  if (value == nullptr) return nullptr;
  UbjsonToJson encoder;
  return encoder.encode(value);
}
