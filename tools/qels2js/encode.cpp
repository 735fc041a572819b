// The conversion of qels2js into a jansson tree, and what the walk over value trees shares.

#include "encode.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tree_walk.hpp"

namespace qels2js::detail {

std::string quoted(const std::string &key) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(key.data());
  std::string shown = "\"";
  for (std::size_t at = 0; at < key.size();) {
    const std::size_t length = qels_tools::utf8_sequence_length(bytes + at, key.size() - at);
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

}  // namespace qels2js::detail

namespace {

// Builds the jansson tree as the walk goes: each container is placed in its parent when it
// closes, each scalar at once.
class JanssonTree {
 public:
  JanssonTree() = default;
  JanssonTree(const JanssonTree &) = delete;
  JanssonTree &operator=(const JanssonTree &) = delete;
  ~JanssonTree() { release(); }

  // The finished tree, which the caller now owns.
  json_t *take() { return std::exchange(result_, nullptr); }

  void release() {
    for (OpenContainer &container : open_) json_decref(container.json);
    open_.clear();
    json_decref(take());
  }

  bool open(bool array) {
    json_t *json = array ? json_array() : json_object();
    if (json == nullptr) return false;
    open_.push_back({json, {}});
    return true;
  }
  bool close(bool) {
    json_t *done = open_.back().json;
    open_.pop_back();
    return place(done);
  }
  bool key(const std::string &key) {
    open_.back().key = key;
    return true;
  }
  bool null_value() { return place(json_null()); }
  bool boolean(bool truth) { return place(truth ? json_true() : json_false()); }
  bool integer(int64_t number) { return place(json_integer(number)); }
  // JSON has no infinities and no NaN; null is what JSON.stringify writes for them.
  bool real(double number) {
    return place(std::isfinite(number) ? json_real(number) : json_null());
  }
  bool text(const char *text, std::size_t length) { return place(json_stringn(text, length)); }

 private:
  struct OpenContainer {
    json_t *json;
    std::string key;  // of the member being converted
  };

  // Hands a new JSON value to the innermost open container, or makes it the result.
  bool place(json_t *json) {
    if (json == nullptr) return false;
    if (open_.empty()) {
      result_ = json;
      return true;
    }
    OpenContainer &parent = open_.back();
    // Both calls take the reference over, also when they refuse. The key goes in with its
    // length, so a key holding a zero byte stays whole.
    const int placed =
        json_is_array(parent.json)
            ? json_array_append_new(parent.json, json)
            : json_object_setn_new(parent.json, parent.key.data(), parent.key.size(), json);
    return placed == 0;
  }

  std::vector<OpenContainer> open_;
  json_t *result_ = nullptr;
};

}  // namespace

namespace qels2js {

Encoded encode_ubjson_to_json(const qels_prmtv *value) {
  if (value == nullptr) return {nullptr, EncodeFailure::none, {}};
  JanssonTree tree;
  detail::TreeWalk<JanssonTree> walk(tree);
  Encoded encoded = walk.walk(value);
  if (encoded.failure != EncodeFailure::none) {
    tree.release();
    return encoded;
  }
  encoded.json = tree.take();
  return encoded;
}

}  // namespace qels2js

json_t *qels2js_main_encode_ubjson_to_json(const qels_prmtv *value) {
  return qels2js::encode_ubjson_to_json(value).json;
}
