#ifndef QELSC_FUZZ_MAP_SCRIPT_HPP
#define QELSC_FUZZ_MAP_SCRIPT_HPP

// What the targets that check a map against a std::map share: the values they store, which
// know whether they are alive, the script of operations read from the input, and the checker
// that runs the script on a map and on the reference side by side.
//
// std::map<std::string> orders keys as the maps of the project do: std::string compares its
// bytes as unsigned values, and a key that is a prefix of another comes first.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace qels_fuzz_maps {

[[noreturn]] inline void fail(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool condition, const char *what) {
  if (!condition) fail(what);
}

// The values stored in the map: records that know which set made them, and the records still
// alive, so that a release of anything else or a second release shows.
struct Value {
  std::uint32_t serial;
};
inline std::set<const Value *> live_values;

inline void release_value(void *value) {
  auto *record = static_cast<Value *>(value);
  check(live_values.erase(record) == 1, "released a value that is not alive");
  delete record;
}

class Script {
 public:
  Script(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return offset_ >= size_; }
  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

  // A key: a length byte, whose bits in `length_mask` give the length and whose top bit
  // chooses raw key bytes from the input; without it each following byte picks one of four
  // letters, so that keys share prefixes and meet again often.
  std::string key(unsigned length_mask) {
    const std::uint8_t head = byte();
    std::string key;
    for (unsigned i = 0; i < (head & length_mask); ++i) {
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

// Runs a script on a map through an adapter and on a std::map, and checks after each
// operation that they agree: same answers, same keys in the same order, every value released
// exactly when the map lets go of it. The adapter holds the map and offers, with `cursor` its
// iterator type:
//
//   bool set(const std::string &key, Value *value);
//   bool get(const std::string &key, void **out);    // false when absent, *out untouched
//   bool erase(const std::string &key);              // false when absent
//   std::uint32_t length();
//   cursor *iterate();  void release(cursor *&);  bool next(cursor *);  // false at the end
//   bool key_length(cursor *, std::uint32_t *);  bool copy_key(cursor *, std::string &);
//   bool value(cursor *, void **);                   // the readers: false on no member
//
// Operations 0 to 6 (the script byte modulo `operations`): set (twice as likely), get, delete,
// a whole walk, one step of a long-lived iterator, a new long-lived iterator. Higher ones go to
// the adapter's extra(operation, script, checker).
template <typename Adapter>
class MapChecker {
 public:
  using cursor = typename Adapter::cursor;
  using reference = std::map<std::string, const Value *>;

  MapChecker(Adapter &map, unsigned operations, unsigned key_length_mask)
      : map_(map), operations_(operations), key_length_mask_(key_length_mask) {}
  MapChecker(const MapChecker &) = delete;
  MapChecker &operator=(const MapChecker &) = delete;
  ~MapChecker() {
    if (iterator_ != nullptr) map_.release(iterator_);
  }

  void run(Script &script) {
    while (!script.done()) {
      const unsigned operation = script.byte() % operations_;
      switch (operation) {
        case 0:
        case 1:
          set(script.key(key_length_mask_));
          break;
        case 2:
          get(script.key(key_length_mask_));
          break;
        case 3:
          erase(script.key(key_length_mask_));
          break;
        case 4:
          walk();
          break;
        case 5:
          step();
          break;
        case 6:
          restart_iterator();
          break;
        default:
          map_.extra(operation, script, *this);
          break;
      }
      expect_length();
    }
  }

  const reference &model() const { return reference_; }

  void set(const std::string &key) {
    auto *value = new Value{++serial_};
    live_values.insert(value);
    const auto found = reference_.find(key);
    const Value *replaced = found != reference_.end() ? found->second : nullptr;
    check(map_.set(key, value), "set");
    check(replaced == nullptr || live_values.count(replaced) == 0,
          "set over a key did not release the old value");
    reference_[key] = value;
  }

  void get(const std::string &key) {
    void *value = nullptr;
    const bool result = map_.get(key, &value);
    const auto found = reference_.find(key);
    if (found == reference_.end())
      check(!result && value == nullptr, "get found an absent key");
    else
      check(result && value == found->second, "get of a present key");
  }

  void erase(const std::string &key) {
    // The key an iterator stands on must not be deleted.
    if (iterator_ != nullptr && position_ == key) return;
    const auto found = reference_.find(key);
    const bool result = map_.erase(key);
    if (found == reference_.end()) {
      check(!result, "delete of an absent key");
      return;
    }
    check(result, "delete of a present key");
    check(live_values.count(found->second) == 0, "delete did not release the value");
    reference_.erase(found);
  }

  // A whole walk with an iterator of its own: every key in order, then the end.
  void walk() {
    cursor *iterator = map_.iterate();
    check(iterator != nullptr, "iterate");
    expect_off_key(iterator);
    for (auto expected = reference_.cbegin(); expected != reference_.cend(); ++expected) {
      check(map_.next(iterator), "walk ended early");
      expect_at(iterator, expected);
    }
    check(!map_.next(iterator), "walk went past the last key");
    expect_off_key(iterator);
    map_.release(iterator);
    check(iterator == nullptr, "iterator release");
  }

 private:
  // Checks that the iterator stands on the key and value of `expected`.
  void expect_at(cursor *iterator, const reference::const_iterator &expected) {
    std::uint32_t length = 0;
    check(map_.key_length(iterator, &length) && length == expected->first.size(),
          "iterator key length");
    std::string key;
    check(map_.copy_key(iterator, key) && key == expected->first, "iterator key");
    void *value = nullptr;
    check(map_.value(iterator, &value) && value == expected->second, "iterator value");
  }

  void expect_off_key(cursor *iterator) {
    std::uint32_t length = 0;
    void *value = nullptr;
    check(!map_.key_length(iterator, &length) && !map_.value(iterator, &value),
          "an iterator on no key reads a key");
  }

  // One step of the long-lived iterator: it goes on from its key in the map as it is now.
  void step() {
    if (iterator_ == nullptr) restart_iterator();
    const auto expected = position_ ? reference_.upper_bound(*position_) : reference_.cbegin();
    const bool result = map_.next(iterator_);
    if (expected == reference_.cend()) {
      check(!result, "the iterator went past the last key");
      expect_off_key(iterator_);
      position_.reset();  // the next step starts a new walk
      return;
    }
    check(result, "the iterator ended early");
    expect_at(iterator_, expected);
    position_ = expected->first;
  }

  void restart_iterator() {
    if (iterator_ != nullptr) map_.release(iterator_);
    iterator_ = map_.iterate();
    check(iterator_ != nullptr, "iterate");
    position_.reset();
  }

  void expect_length() {
    check(map_.length() == reference_.size(), "length");
    check(live_values.size() == reference_.size(), "the map holds values it does not list");
  }

  Adapter &map_;
  const unsigned operations_;
  const unsigned key_length_mask_;
  reference reference_;
  cursor *iterator_ = nullptr;
  std::optional<std::string> position_;  // the key the long-lived iterator stands on
  std::uint32_t serial_ = 0;
};

}  // namespace qels_fuzz_maps

#endif
