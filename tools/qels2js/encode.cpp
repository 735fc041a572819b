// The conversion of qels2js: a library value tree into a jansson tree.

#include "encode.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using qels2js::Encoded;
using qels2js::EncodeFailure;

// The length of the UTF-8 sequence that starts `text`, 0 when none does: the rules jansson
// checks by (no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence_length(const unsigned char *text, std::size_t available) {
  const unsigned char first = text[0];
  if (first < 0x80) return 1;
  std::size_t length = 0;
  uint32_t code = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, code = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, code = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, code = first & 0x07u;
  } else {
    return 0;
  }
  if (length > available) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (text[i] & 0x3Fu);
  }
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool valid_utf8(const std::string &text) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(bytes + at, text.size() - at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A key as a report shows it, in double quotes: characters as they are, but control
// characters, bytes that are no UTF-8 and the quotes and backslashes as \xHH, so that the
// report is one line of text whatever the key holds.
std::string quoted(const std::string &key) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(key.data());
  std::string shown = "\"";
  for (std::size_t at = 0; at < key.size();) {
    const std::size_t length = utf8_sequence_length(bytes + at, key.size() - at);
    const bool control = length == 0 || bytes[at] < 0x20 || bytes[at] == 0x7F || bytes[at] == '"' ||
                         bytes[at] == '\\' ||
                         (length == 2 && bytes[at] == 0xC2 && bytes[at + 1] < 0xA0);
    if (control) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", bytes[at]);
      shown += escape;
      ++at;
    } else {
      shown.append(key, at, length);
      at += length;
    }
  }
  return shown + "\"";
}

// Turns a value tree into a jansson tree. Containers are walked with an explicit stack of open
// containers rather than by recursion, so the depth of the input never meets the depth of the
// C stack.
class UbjsonToJson {
 public:
  UbjsonToJson() = default;
  UbjsonToJson(const UbjsonToJson &) = delete;
  UbjsonToJson &operator=(const UbjsonToJson &) = delete;
  ~UbjsonToJson() { release(); }

  Encoded encode(const qels_prmtv *root) {
    if (enter(root)) {
      while (!open_.empty() && step()) {
      }
    }
    if (failure_ != EncodeFailure::none) {
      release();
      return {nullptr, failure_, std::move(what_)};
    }
    json_t *result = result_;
    result_ = nullptr;
    return {result, EncodeFailure::none, {}};
  }

 private:
  struct OpenContainer {
    json_t *json;
    qels_array_iterator *items;     // set for arrays
    qels_object_iterator *members;  // set for objects
    uint64_t position;              // of the item or member being converted, from 1
    std::string key;                // of the member being converted
  };

  // Takes the next item or member of the innermost open container, or closes it. False once
  // the conversion has failed.
  bool step() {
    OpenContainer &top = open_.back();
    qels_prmtv *child = nullptr;
    if (top.items != nullptr) {
      if (qels_array_iterator_next(top.items) != QELS_OK) return close_innermost();
      ++top.position;
      if (qels_array_iterator_get(top.items, &child) != QELS_OK) return fail_out_of_memory();
    } else {
      if (qels_object_iterator_next(top.members) != QELS_OK) return close_innermost();
      ++top.position;
      uint32_t key_length = 0;
      if (qels_object_iterator_get_key_length(top.members, &key_length) != QELS_OK) {
        return fail_out_of_memory();
      }
      top.key.resize(key_length);
      if (qels_object_iterator_copy_key(top.members, top.key.data()) != QELS_OK ||
          qels_object_iterator_get_value(top.members, &child) != QELS_OK) {
        return fail_out_of_memory();
      }
      if (!valid_utf8(top.key)) {
        return fail_no_json_form("key " + quoted(top.key) + " not valid UTF-8", open_.size() - 1);
      }
    }
    // `top` is not used past this point: entering a container grows the stack.
    return enter(child);
  }

  // Opens a container for its items, or converts a scalar at once.
  bool enter(const qels_prmtv *value) {
    qels_prmtv_type type;
    if (qels_prmtv_get_type(value, &type) != QELS_OK) return fail_out_of_memory();
    if (type == QELS_TYPE_ARRAY || type == QELS_TYPE_OBJECT) {
      const bool array = type == QELS_TYPE_ARRAY;
      OpenContainer container{nullptr, nullptr, nullptr, 0, {}};
      if ((array ? qels_prmtv_array_iterate(value, &container.items)
                 : qels_prmtv_object_iterate(value, &container.members)) != QELS_OK) {
        return fail_out_of_memory();
      }
      container.json = array ? json_array() : json_object();
      open_.push_back(std::move(container));
      return open_.back().json != nullptr || fail_out_of_memory();
    }
    if (type == QELS_TYPE_NOOP) return true;  // holds no data: left out
    json_t *json = encode_scalar(value, type);
    return json != nullptr && place(json);
  }

  bool close_innermost() {
    OpenContainer &top = open_.back();
    if (top.items != nullptr) qels_array_iterator_free(&top.items);
    if (top.members != nullptr) qels_object_iterator_free(&top.members);
    json_t *done = top.json;
    open_.pop_back();
    return place(done);
  }

  // Hands a new JSON value to the innermost open container, or makes it the result.
  bool place(json_t *json) {
    if (open_.empty()) {
      result_ = json;
      return true;
    }
    OpenContainer &parent = open_.back();
    // Both calls take the reference over, also when they refuse. The key goes in with its
    // length, so a key holding a zero byte stays whole.
    const int placed =
        parent.items != nullptr
            ? json_array_append_new(parent.json, json)
            : json_object_setn_new(parent.json, parent.key.data(), parent.key.size(), json);
    return placed == 0 || fail_out_of_memory();
  }

  // A string of `value`'s text, which `copy` copies out; null on a failure.
  json_t *encode_text(const char *kind, uint32_t length,
                      qels_result (*copy)(const qels_prmtv *, char *), const qels_prmtv *value) {
    scratch_.resize(length);
    if (copy(value, scratch_.data()) != QELS_OK) return null_out_of_memory();
    if (!valid_utf8(scratch_)) {
      fail_no_json_form(std::string(kind) + " not valid UTF-8", open_.size());
      return nullptr;
    }
    json_t *json = json_stringn(scratch_.data(), length);
    return json != nullptr ? json : null_out_of_memory();
  }

  json_t *encode_real(double number) {
    // JSON has no infinities and no NaN; null is what JSON.stringify writes for them.
    json_t *json = std::isfinite(number) ? json_real(number) : json_null();
    return json != nullptr ? json : null_out_of_memory();
  }

  // The JSON value of a scalar other than a no-op; null on a failure.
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
        if (qels_prmtv_int_get(value, &number) != QELS_OK) return null_out_of_memory();
        json_t *json = json_integer(number);
        return json != nullptr ? json : null_out_of_memory();
      }
      case QELS_TYPE_FLOAT32: {
        float number = 0;
        if (qels_prmtv_float32_get(value, &number) != QELS_OK) return null_out_of_memory();
        return encode_real(static_cast<double>(number));
      }
      case QELS_TYPE_FLOAT64: {
        double number = 0;
        if (qels_prmtv_float64_get(value, &number) != QELS_OK) return null_out_of_memory();
        return encode_real(number);
      }
      case QELS_TYPE_STR: {
        uint32_t length = 0;
        if (qels_prmtv_str_get_length(value, &length) != QELS_OK) return null_out_of_memory();
        return encode_text("string", length, qels_prmtv_str_copy_text, value);
      }
      case QELS_TYPE_HPN: {
        // A high-precision number becomes a string: a JSON number would lose its precision.
        uint32_t length = 0;
        if (qels_prmtv_hpn_get_length(value, &length) != QELS_OK) return null_out_of_memory();
        return encode_text("high-precision number", length, qels_prmtv_hpn_copy_text, value);
      }
      case QELS_TYPE_CHAR: {
        char character = 0;
        if (qels_prmtv_char_get(value, &character) != QELS_OK) return null_out_of_memory();
        // A UBJSON char is one byte: only the ASCII ones are characters of their own.
        if (static_cast<unsigned char>(character) > 127) {
          fail_no_json_form("char above 127", open_.size());
          return nullptr;
        }
        json_t *json = json_stringn(&character, 1);
        return json != nullptr ? json : null_out_of_memory();
      }
      default:
        return null_out_of_memory();
    }
  }

  // Where the failing part stands: the positions in the `levels` outermost open containers,
  // innermost first.
  std::string location(std::size_t levels) const {
    std::string where;
    for (std::size_t level = levels; level-- > 0;) {
      const OpenContainer &container = open_[level];
      where += where.empty() ? " at " : " of ";
      where += container.items != nullptr ? "item " + std::to_string(container.position)
                                          : "member " + quoted(container.key);
    }
    return where;
  }

  bool fail_no_json_form(const std::string &what, std::size_t levels) {
    failure_ = EncodeFailure::no_json_form;
    what_ = what + location(levels);
    return false;
  }

  // The library's value calls fail only on a value tree broken by a refused allocation.
  bool fail_out_of_memory() {
    failure_ = EncodeFailure::out_of_memory;
    return false;
  }
  json_t *null_out_of_memory() {
    fail_out_of_memory();
    return nullptr;
  }

  void release() {
    for (OpenContainer &container : open_) {
      if (container.items != nullptr) qels_array_iterator_free(&container.items);
      if (container.members != nullptr) qels_object_iterator_free(&container.members);
      json_decref(container.json);
    }
    open_.clear();
    json_decref(result_);
    result_ = nullptr;
  }

  std::vector<OpenContainer> open_;
  json_t *result_ = nullptr;
  std::string scratch_;
  EncodeFailure failure_ = EncodeFailure::none;
  std::string what_;
};

}  // namespace

namespace qels2js {

Encoded encode_ubjson_to_json(const qels_prmtv *value) {
  if (value == nullptr) return {nullptr, EncodeFailure::none, {}};
  UbjsonToJson encoder;
  return encoder.encode(value);
}

}  // namespace qels2js

json_t *qels2js_main_encode_ubjson_to_json(const qels_prmtv *value) {
  return qels2js::encode_ubjson_to_json(value).json;
}
