// lexmap against a std::map: the input is a script of operations (set, get, delete, a whole
// walk, and the steps of one long-lived iterator between the other operations), and after each
// the map must agree with the reference: same answers, same keys in the same order, and every
// value released exactly when the map lets go of it (map_script.hpp).
//
// Script: one byte per operation (its value modulo the number of operations), followed by the
// key where the operation takes one: a length byte, whose low three bits give a length of 0 to
// 7 and whose top bit chooses raw key bytes from the input; without it each following byte
// picks one of four letters, so that keys share prefixes and meet again often.

#include <cstddef>
#include <cstdint>
#include <string>

#include "lexmap/lexmap.h"
#include "map_script.hpp"

namespace {

using qels_fuzz_maps::check;
using qels_fuzz_maps::live_values;
using qels_fuzz_maps::MapChecker;
using qels_fuzz_maps::Script;
using qels_fuzz_maps::Value;

// A key as lexmap takes it: an empty key sometimes comes with a null pointer, which is allowed.
const void *key_bytes(const std::string &key) { return key.empty() ? nullptr : key.data(); }
std::uint32_t length_of(const std::string &key) { return static_cast<std::uint32_t>(key.size()); }

class LexmapAdapter {
 public:
  using cursor = lexmap_iterator;

  LexmapAdapter() {
    check(lexmap_new(qels_fuzz_maps::release_value, &map_) == LEXMAP_OK, "lexmap_new");
  }
  LexmapAdapter(const LexmapAdapter &) = delete;
  LexmapAdapter &operator=(const LexmapAdapter &) = delete;
  ~LexmapAdapter() {
    check(lexmap_free(&map_) == LEXMAP_OK && map_ == nullptr, "lexmap_free");
    check(live_values.empty(), "freeing the map left values alive");
  }

  bool set(const std::string &key, Value *value) {
    return lexmap_set(map_, length_of(key), key_bytes(key), value) == LEXMAP_OK;
  }
  bool get(const std::string &key, void **out) {
    const lexmap_result result = lexmap_get(map_, length_of(key), key_bytes(key), out);
    check(result == LEXMAP_OK || result == LEXMAP_NOT_FOUND, "lexmap_get");
    return result == LEXMAP_OK;
  }
  bool erase(const std::string &key) {
    const lexmap_result result = lexmap_delete(map_, length_of(key), key_bytes(key));
    check(result == LEXMAP_OK || result == LEXMAP_NOT_FOUND, "lexmap_delete");
    return result == LEXMAP_OK;
  }
  std::uint32_t length() {
    std::uint32_t length = 0;
    check(lexmap_get_length(map_, &length) == LEXMAP_OK, "lexmap_get_length");
    return length;
  }

  cursor *iterate() {
    lexmap_iterator *iterator = nullptr;
    check(lexmap_iterate(map_, &iterator) == LEXMAP_OK, "lexmap_iterate");
    return iterator;
  }
  void release(cursor *&iterator) {
    check(lexmap_iterator_free(&iterator) == LEXMAP_OK, "lexmap_iterator_free");
  }
  bool next(cursor *iterator) {
    const lexmap_result result = lexmap_iterator_next(iterator);
    check(result == LEXMAP_OK || result == LEXMAP_END, "lexmap_iterator_next");
    return result == LEXMAP_OK;
  }
  bool key_length(cursor *iterator, std::uint32_t *out) {
    return reader(lexmap_iterator_get_key_length(iterator, out));
  }
  bool copy_key(cursor *iterator, std::string &key) {
    std::uint32_t length = 0;
    if (!key_length(iterator, &length)) return false;
    key.assign(length, '\0');
    return reader(lexmap_iterator_copy_key(iterator, length == 0 ? nullptr : key.data()));
  }
  bool value(cursor *iterator, void **out) {
    return reader(lexmap_iterator_get_value(iterator, out));
  }

  void extra(unsigned, Script &, MapChecker<LexmapAdapter> &) {}

 private:
  // The iterator readers answer LEXMAP_NOT_FOUND off a key.
  static bool reader(lexmap_result result) {
    check(result == LEXMAP_OK || result == LEXMAP_NOT_FOUND, "an iterator reader");
    return result == LEXMAP_OK;
  }

  lexmap *map_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Script script(data, size);
  LexmapAdapter map;
  MapChecker<LexmapAdapter> checker(map, 7, 7);
  checker.run(script);
  return 0;
}
