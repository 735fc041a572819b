// lexmap against a std::map: the input is a script of operations (set, get, delete, a whole
// walk, and the steps of one long-lived iterator between the other operations), and after each
// the map must agree with the reference: same answers, same keys in the same order, and every
// value released exactly when the map lets go of it.
//
// std::map<std::string> orders keys as lexmap does: std::string compares its bytes as unsigned
// values, and a key that is a prefix of another comes first.
//
// Script: one byte per operation (its value modulo the number of operations), followed by the
// key where the operation takes one: a length byte, whose low three bits give a length of 0 to
// 7 and whose top bit chooses raw key bytes from the input; without it each following byte
// picks one of four letters, so that keys share prefixes and meet again often.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "lexmap/lexmap.h"

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void check(bool condition, const char *what) {
  if (!condition) fail(what);
}

// The values stored in the map: records that know which set made them, and the records still
// alive, so that a release of anything else or a second release shows.
struct Value {
  std::uint32_t serial;
};
std::set<const Value *> live_values;

void release_value(void *value) {
  auto *record = static_cast<Value *>(value);
  check(live_values.erase(record) == 1, "released a value that is not alive");
  delete record;
}

class Script {
 public:
  Script(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return offset_ >= size_; }
  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

  std::string key() {
    const std::uint8_t head = byte();
    std::string key;
    for (unsigned i = 0; i < (head & 7u); ++i) {
      const std::uint8_t b = byte();
      key.push_back(static_cast<char>((head & 0x80u) != 0 ? b : "ab\0\xff"[b & 3u]));
    }
    return key;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

// A key as lexmap takes it: an empty key sometimes comes with a null pointer, which is allowed.
const void *key_bytes(const std::string &key) { return key.empty() ? nullptr : key.data(); }
std::uint32_t key_length(const std::string &key) { return static_cast<std::uint32_t>(key.size()); }

class Checker {
 public:
  Checker() { check(lexmap_new(release_value, &map_) == LEXMAP_OK, "lexmap_new"); }
  Checker(const Checker &) = delete;
  Checker &operator=(const Checker &) = delete;
  ~Checker() {
    if (iterator_ != nullptr) lexmap_iterator_free(&iterator_);
    check(lexmap_free(&map_) == LEXMAP_OK && map_ == nullptr, "lexmap_free");
    check(live_values.empty(), "freeing the map left values alive");
  }

  void run(Script &script) {
    while (!script.done()) {
      switch (script.byte() % 7) {
        case 0:
        case 1:
          set(script.key());
          break;
        case 2:
          get(script.key());
          break;
        case 3:
          erase(script.key());
          break;
        case 4:
          walk();
          break;
        case 5:
          step();
          break;
        default:
          restart_iterator();
          break;
      }
      expect_length();
    }
  }

 private:
  void set(const std::string &key) {
    auto *value = new Value{++serial_};
    live_values.insert(value);
    check(lexmap_set(map_, key_length(key), key_bytes(key), value) == LEXMAP_OK, "lexmap_set");
    reference_[key] = value;
  }

  void get(const std::string &key) {
    void *value = nullptr;
    const lexmap_result result = lexmap_get(map_, key_length(key), key_bytes(key), &value);
    const auto found = reference_.find(key);
    if (found == reference_.end()) {
      check(result == LEXMAP_NOT_FOUND && value == nullptr, "lexmap_get found an absent key");
    } else {
      check(result == LEXMAP_OK && value == found->second, "lexmap_get of a present key");
    }
  }

  void erase(const std::string &key) {
    // The key an iterator stands on must not be deleted.
    if (iterator_ != nullptr && position_ == key) return;
    const lexmap_result result = lexmap_delete(map_, key_length(key), key_bytes(key));
    const bool present = reference_.erase(key) == 1;
    check(result == (present ? LEXMAP_OK : LEXMAP_NOT_FOUND), "lexmap_delete");
  }

  // Checks that the iterator stands on the key and value of `expected`.
  static void expect_at(const lexmap_iterator *iterator,
                        const std::map<std::string, const Value *>::const_iterator &expected) {
    std::uint32_t length = 0;
    check(lexmap_iterator_get_key_length(iterator, &length) == LEXMAP_OK &&
              length == expected->first.size(),
          "iterator key length");
    std::string key(length, '\0');
    check(lexmap_iterator_copy_key(iterator, length == 0 ? nullptr : key.data()) == LEXMAP_OK &&
              key == expected->first,
          "iterator key");
    void *value = nullptr;
    check(lexmap_iterator_get_value(iterator, &value) == LEXMAP_OK && value == expected->second,
          "iterator value");
  }

  static void expect_off_key(const lexmap_iterator *iterator) {
    std::uint32_t length = 0;
    void *value = nullptr;
    check(lexmap_iterator_get_key_length(iterator, &length) == LEXMAP_NOT_FOUND &&
              lexmap_iterator_get_value(iterator, &value) == LEXMAP_NOT_FOUND,
          "an iterator on no key reads a key");
  }

  // A whole walk with an iterator of its own: every key in order, then the end.
  void walk() const {
    lexmap_iterator *iterator = nullptr;
    check(lexmap_iterate(map_, &iterator) == LEXMAP_OK, "lexmap_iterate");
    expect_off_key(iterator);
    for (auto expected = reference_.cbegin(); expected != reference_.cend(); ++expected) {
      check(lexmap_iterator_next(iterator) == LEXMAP_OK, "walk ended early");
      expect_at(iterator, expected);
    }
    check(lexmap_iterator_next(iterator) == LEXMAP_END, "walk went past the last key");
    expect_off_key(iterator);
    check(lexmap_iterator_free(&iterator) == LEXMAP_OK && iterator == nullptr,
          "lexmap_iterator_free");
  }

  // One step of the long-lived iterator: it goes on from its key in the map as it is now.
  void step() {
    if (iterator_ == nullptr) restart_iterator();
    const auto expected = position_ ? reference_.upper_bound(*position_) : reference_.cbegin();
    const lexmap_result result = lexmap_iterator_next(iterator_);
    if (expected == reference_.cend()) {
      check(result == LEXMAP_END, "the iterator went past the last key");
      expect_off_key(iterator_);
      position_.reset();  // the next step starts a new walk
      return;
    }
    check(result == LEXMAP_OK, "the iterator ended early");
    expect_at(iterator_, expected);
    position_ = expected->first;
  }

  void restart_iterator() {
    if (iterator_ != nullptr) lexmap_iterator_free(&iterator_);
    check(lexmap_iterate(map_, &iterator_) == LEXMAP_OK, "lexmap_iterate");
    position_.reset();
  }

  void expect_length() const {
    std::uint32_t length = 0;
    check(lexmap_get_length(map_, &length) == LEXMAP_OK && length == reference_.size(),
          "lexmap_get_length");
    check(live_values.size() == reference_.size(), "the map holds values it does not list");
  }

  lexmap *map_ = nullptr;
  std::map<std::string, const Value *> reference_;
  lexmap_iterator *iterator_ = nullptr;
  std::optional<std::string> position_;  // the key the long-lived iterator stands on
  std::uint32_t serial_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Script script(data, size);
  Checker checker;
  checker.run(script);
  return 0;
}
