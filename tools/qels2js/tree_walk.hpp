#ifndef QELSC_TOOLS_QELS2JS_TREE_WALK_HPP
#define QELSC_TOOLS_QELS2JS_TREE_WALK_HPP

// The walk over a value tree that both JSON forms of qels2js are made by: the jansson tree
// (encode.cpp) and the JSON text written straight from the values (json_text.cpp). The walk
// decides what has a JSON form and what is left out; the visitor only builds. So both forms
// fail on the same values with the same report, and hold the same members in the same order.

#include <qelsc/qelsc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../common/release.hpp"
#include "common/utf8.hpp"
#include "qels2js/encode.hpp"

namespace qels2js::detail {

// A key as a report shows it, in double quotes: characters as they are, but control
// characters, bytes that are no UTF-8 and the quotes and backslashes as \xHH, so that the
// report is one line of text whatever the key holds.
std::string quoted(const std::string &key);

// Walks `root` depth-first in iteration order and tells `visitor` what it meets:
//   bool open(bool array)                     a container begins
//   bool close(bool array)                    the innermost open container ends
//   bool key(const std::string &key)          before the value of an object member
//   bool null_value(), boolean(bool), integer(int64_t), real(double), text(const char *, size_t)
// Each returns false when the visitor could not go on (it could not allocate), which fails
// the walk as out of memory. No-op items and members are left out (their keys too); strings,
// high-precision numbers, chars and keys reach the visitor only when they are valid UTF-8;
// reals may be infinite or NaN. With `replace_invalid`, text that is not valid UTF-8 reaches
// the visitor too, each byte that is no part of a UTF-8 sequence replaced by U+FFFD (a char
// above 127 is such a byte), and replaced() counts those bytes. Containers are walked with an
// explicit stack of open ones rather than by recursion, so the depth of the tree never meets the
// depth of the C stack.
template <typename Visitor>
class TreeWalk {
 public:
  explicit TreeWalk(Visitor &visitor, bool replace_invalid = false)
      : visitor_(visitor), replace_invalid_(replace_invalid) {}
  TreeWalk(const TreeWalk &) = delete;
  TreeWalk &operator=(const TreeWalk &) = delete;
  ~TreeWalk() { close_iterators(); }

  // The failure, if any; with no_json_form, `what` says what and where.
  Encoded walk(const qels_prmtv *root) {
    if (enter(root)) {
      while (!open_.empty() && step()) {
      }
    }
    close_iterators();
    return {nullptr, failure_, std::move(what_)};
  }

  // The bytes replaced by U+FFFD so far.
  uint64_t replaced() const { return replaced_; }

 private:
  struct OpenContainer {
    qels_array_iterator *items;     // set for arrays
    qels_object_iterator *members;  // set for objects
    uint64_t position;              // of the item or member being converted, from 1
    std::string key;                // of the member being converted
  };

  // Takes the next item or member of the innermost open container, or closes it. False once
  // the walk has failed.
  bool step() {
    OpenContainer &top = open_.back();
    qels_prmtv *child = nullptr;
    if (top.items != nullptr) {
      if (qels_array_iterator_next(top.items) != QELS_OK) return close_innermost();
      ++top.position;
      if (qels_array_iterator_get(top.items, &child) != QELS_OK) return fail_out_of_memory();
      return enter(child);
    }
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
    if (!qels_tools::valid_utf8(top.key.data(), top.key.size())) {
      if (replace_invalid_) {
        top.key = replaced_text(top.key.data(), top.key.size());
      } else {
        return fail_no_json_form("key " + quoted(top.key) + " not valid UTF-8", open_.size() - 1);
      }
    }
    qels_prmtv_type type;
    if (qels_prmtv_get_type(child, &type) != QELS_OK) return fail_out_of_memory();
    if (type == QELS_TYPE_NOOP) return true;  // holds no data: left out, key and all
    // `top` is not used past this point: entering a container grows the stack.
    return visited(visitor_.key(top.key)) && enter(child, type);
  }

  bool enter(const qels_prmtv *value) {
    qels_prmtv_type type;
    if (qels_prmtv_get_type(value, &type) != QELS_OK) return fail_out_of_memory();
    return enter(value, type);
  }

  // Opens a container for its items, or hands a scalar over at once.
  bool enter(const qels_prmtv *value, qels_prmtv_type type) {
    if (type == QELS_TYPE_ARRAY || type == QELS_TYPE_OBJECT) {
      const bool array = type == QELS_TYPE_ARRAY;
      if (array && packed(value)) return !failed();
      OpenContainer container{nullptr, nullptr, 0, {}};
      if ((array ? qels_prmtv_array_iterate(value, &container.items)
                 : qels_prmtv_object_iterate(value, &container.members)) != QELS_OK) {
        return fail_out_of_memory();
      }
      open_.push_back(std::move(container));
      return visited(visitor_.open(array));
    }
    return scalar(value, type);
  }

  // A packed array, from its numbers, without a record per item (and without the records an
  // iterator would make for all of them); false for any other value.
  bool packed(const qels_prmtv *array) {
    qels_prmtv_type type;
    const void *items = nullptr;
    uint32_t count = 0;
    if (qels_prmtv_array_numbers(array, &type, &items, &count) != QELS_OK) return false;
    bool went_on = visited(visitor_.open(true));
    switch (type) {
      case QELS_TYPE_INT8:
        went_on = went_on && integers(static_cast<const int8_t *>(items), count);
        break;
      case QELS_TYPE_UINT8:
        went_on = went_on && integers(static_cast<const uint8_t *>(items), count);
        break;
      case QELS_TYPE_INT16:
        went_on = went_on && integers(static_cast<const int16_t *>(items), count);
        break;
      case QELS_TYPE_INT32:
        went_on = went_on && integers(static_cast<const int32_t *>(items), count);
        break;
      case QELS_TYPE_INT64:
        went_on = went_on && integers(static_cast<const int64_t *>(items), count);
        break;
      case QELS_TYPE_FLOAT32:
        went_on = went_on && reals(static_cast<const float *>(items), count);
        break;
      default:
        went_on = went_on && reals(static_cast<const double *>(items), count);
        break;
    }
    if (went_on) visited(visitor_.close(true));
    return true;
  }
  template <typename T>
  bool integers(const T *numbers, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (!visited(visitor_.integer(static_cast<int64_t>(numbers[i])))) return false;
    return true;
  }
  template <typename T>
  bool reals(const T *numbers, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (!visited(visitor_.real(static_cast<double>(numbers[i])))) return false;
    return true;
  }
  bool failed() const { return failure_ != EncodeFailure::none; }

  bool close_innermost() {
    OpenContainer &top = open_.back();
    const bool array = top.items != nullptr;
    qels_tools::release(top.items);
    qels_tools::release(top.members);
    open_.pop_back();
    return visited(visitor_.close(array));
  }

  // A scalar other than a container; a no-op is left out.
  bool scalar(const qels_prmtv *value, qels_prmtv_type type) {
    switch (type) {
      case QELS_TYPE_NOOP:
        return true;
      case QELS_TYPE_NULL:
        return visited(visitor_.null_value());
      case QELS_TYPE_TRUE:
      case QELS_TYPE_FALSE:
        return visited(visitor_.boolean(type == QELS_TYPE_TRUE));
      case QELS_TYPE_INT8:
      case QELS_TYPE_UINT8:
      case QELS_TYPE_INT16:
      case QELS_TYPE_INT32:
      case QELS_TYPE_INT64: {
        int64_t number = 0;
        if (qels_prmtv_int_get(value, &number) != QELS_OK) return fail_out_of_memory();
        return visited(visitor_.integer(number));
      }
      case QELS_TYPE_FLOAT32: {
        float number = 0;
        if (qels_prmtv_float32_get(value, &number) != QELS_OK) return fail_out_of_memory();
        return visited(visitor_.real(static_cast<double>(number)));
      }
      case QELS_TYPE_FLOAT64: {
        double number = 0;
        if (qels_prmtv_float64_get(value, &number) != QELS_OK) return fail_out_of_memory();
        return visited(visitor_.real(number));
      }
      case QELS_TYPE_STR: {
        uint32_t length = 0;
        if (qels_prmtv_str_get_length(value, &length) != QELS_OK) return fail_out_of_memory();
        return text("string", length, qels_prmtv_str_copy_text, value);
      }
      case QELS_TYPE_HPN: {
        uint32_t length = 0;
        if (qels_prmtv_hpn_get_length(value, &length) != QELS_OK) return fail_out_of_memory();
        return text("high-precision number", length, qels_prmtv_hpn_copy_text, value);
      }
      case QELS_TYPE_CHAR: {
        char character = 0;
        if (qels_prmtv_char_get(value, &character) != QELS_OK) return fail_out_of_memory();
        // A UBJSON char is one byte: only the ASCII ones are characters of their own.
        if (static_cast<unsigned char>(character) > 127) {
          if (!replace_invalid_) return fail_no_json_form("char above 127", open_.size());
          ++replaced_;
          return visited(visitor_.text(kReplacement, sizeof kReplacement - 1));
        }
        return visited(visitor_.text(&character, 1));
      }
      default:
        return fail_out_of_memory();
    }
  }

  // The text of a string or a high-precision number, which `copy` copies out.
  bool text(const char *kind, uint32_t length, qels_result (*copy)(const qels_prmtv *, char *),
            const qels_prmtv *value) {
    scratch_.resize(length);
    if (copy(value, scratch_.data()) != QELS_OK) return fail_out_of_memory();
    if (!qels_tools::valid_utf8(scratch_.data(), scratch_.size())) {
      if (!replace_invalid_) {
        return fail_no_json_form(std::string(kind) + " not valid UTF-8", open_.size());
      }
      const std::string replaced = replaced_text(scratch_.data(), scratch_.size());
      return visited(visitor_.text(replaced.data(), replaced.size()));
    }
    return visited(visitor_.text(scratch_.data(), scratch_.size()));
  }

  // U+FFFD REPLACEMENT CHARACTER in UTF-8.
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";

  // `text` with each byte that starts no UTF-8 sequence replaced by U+FFFD, counted.
  std::string replaced_text(const char *text, std::size_t length) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::string made;
    made.reserve(length + length / 2);
    for (std::size_t at = 0; at < length;) {
      const std::size_t sequence = qels_tools::utf8_sequence_length(bytes + at, length - at);
      if (sequence == 0) {
        made.append(kReplacement, sizeof kReplacement - 1);
        ++replaced_;
        ++at;
      } else {
        made.append(text + at, sequence);
        at += sequence;
      }
    }
    return made;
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

  // The library's value calls fail only on a value tree broken by a refused allocation; the
  // visitors only when they cannot allocate.
  bool fail_out_of_memory() {
    failure_ = EncodeFailure::out_of_memory;
    return false;
  }
  bool visited(bool went_on) { return went_on || fail_out_of_memory(); }

  void close_iterators() {
    for (OpenContainer &container : open_) {
      qels_tools::release(container.items);
      qels_tools::release(container.members);
    }
    open_.clear();
  }

  Visitor &visitor_;
  const bool replace_invalid_;
  uint64_t replaced_ = 0;
  std::vector<OpenContainer> open_;
  std::string scratch_;
  EncodeFailure failure_ = EncodeFailure::none;
  std::string what_;
};

}  // namespace qels2js::detail

#endif
