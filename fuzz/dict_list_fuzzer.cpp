// The default list dictionary against a std::map, through its glue tables: the script of the
// lexmap target (set, get, delete, a whole walk, the steps of one long-lived iterator between
// the other operations; map_script.hpp) and bulk operations that set 10,000 to 20,000 members
// in an order drawn from a seed, or delete a share of them, so that the index a large
// dictionary keeps beside its ring is built, split, merged and dropped again. After each
// operation the dictionary must agree with the reference, and nothing may stay allocated.
//
// Script: one byte per operation (its value modulo the number of operations), followed by
// what the operation takes: a key is a length byte, whose low four bits give a length of 0 to
// 15 (past the eight bytes an index compares as one number) and whose top bit chooses raw key
// bytes from the input; without it each following byte picks one of four letters. A bulk set
// takes two seed bytes and a count byte, a bulk delete one byte that chooses the share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "budget_library.hpp"
#include "map_script.hpp"
#include "qelsc/qelsc.h"

namespace {

using qels_fuzz::check;
using qels_fuzz_maps::live_values;
using qels_fuzz_maps::MapChecker;
using qels_fuzz_maps::Script;
using qels_fuzz_maps::Value;

constexpr unsigned kOperations = 9;
constexpr unsigned kKeyLengthMask = 15;

// Keys of a bulk set, from a seed: random eight-byte keys (an index compares those by their
// first eight bytes alone), keys behind a long shared prefix, short ones from few letters,
// numbers, with repeats among them all.
class KeySource {
 public:
  explicit KeySource(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::string next() {
    std::string key;
    switch (draw() % 4) {
      case 0:
        for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>(draw()));
        break;
      case 1:
        key = "a long prefix shared by many/" + std::to_string(draw() % 50000);
        break;
      case 2:
        for (std::uint32_t i = draw() % 6; i > 0; --i) key.push_back("ab\0\xff"[draw() % 4]);
        break;
      default:
        key = std::to_string(draw() % 100000);
        break;
    }
    return key;
  }

 private:
  std::uint32_t draw() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t state_;
};

std::uint32_t length_of(const std::string &key) { return static_cast<std::uint32_t>(key.size()); }

class DictListAdapter {
 public:
  using cursor = qels_glue_dict_iterator;

  DictListAdapter() {
    qels_glue_dict_builder *builder = nullptr;
    check(qels_glue_dict_list_builder_new(qels_fuzz::budget_library(), &builder) == QELS_OK,
          "builder_new");
    builder->set_value_free(builder, qels_fuzz_maps::release_value);
    check(builder->build(builder, &dict_) == QELS_OK, "build");
    builder->free(&builder);
  }
  DictListAdapter(const DictListAdapter &) = delete;
  DictListAdapter &operator=(const DictListAdapter &) = delete;
  ~DictListAdapter() {
    check(dict_->free(&dict_) == QELS_OK && dict_ == nullptr, "free");
    check(live_values.empty(), "freeing the dictionary left values alive");
  }

  bool set(const std::string &key, Value *value) {
    return dict_->set(dict_, length_of(key), key.data(), value) == QELS_OK;
  }
  bool get(const std::string &key, void **out) {
    return dict_->get(dict_, length_of(key), key.data(), out) == QELS_OK;
  }
  bool erase(const std::string &key) {
    return dict_->delete_(dict_, length_of(key), key.data()) == QELS_OK;
  }
  std::uint32_t length() {
    std::uint32_t length = 0;
    check(dict_->get_length(dict_, &length) == QELS_OK, "get_length");
    return length;
  }

  cursor *iterate() {
    qels_glue_dict_iterator *iterator = nullptr;
    check(dict_->iterate(dict_, &iterator) == QELS_OK && iterator->owner == dict_, "iterate");
    return iterator;
  }
  void release(cursor *&iterator) { check(iterator->free(&iterator) == QELS_OK, "iterator free"); }
  bool next(cursor *iterator) { return iterator->next(iterator) == QELS_OK; }
  bool key_length(cursor *iterator, std::uint32_t *out) {
    return iterator->get_key_length(iterator, out) == QELS_OK;
  }
  bool copy_key(cursor *iterator, std::string &key) {
    std::uint32_t length = 0;
    if (!key_length(iterator, &length)) return false;
    // One byte more, to show that copy_key writes exactly the key's bytes.
    key.assign(length + 1, '#');
    const bool copied = iterator->copy_key(iterator, key.data()) == QELS_OK;
    check(key.back() == '#', "copy_key wrote past the key");
    key.pop_back();
    return copied;
  }
  bool value(cursor *iterator, void **out) { return iterator->get_value(iterator, out) == QELS_OK; }

  void extra(unsigned operation, Script &script, MapChecker<DictListAdapter> &checker) {
    if (operation == 7) {
      const std::uint32_t seed = script.byte() << 8 | script.byte();
      bulk_set(checker, seed, 10000 + 40u * script.byte());
    } else {
      bulk_erase(checker, script.byte());
    }
    checker.walk();
  }

 private:
  static void bulk_set(MapChecker<DictListAdapter> &checker, std::uint32_t seed,
                       std::uint32_t count) {
    KeySource keys(seed);
    for (std::uint32_t i = 0; i < count; ++i) {
      checker.set(keys.next());
      if (i % 1024 == 0) checker.get(keys.next());
    }
  }

  // Deletes every member whose place in key order is a multiple of 2 to 9 (chosen by `share`),
  // first to last or last to first.
  static void bulk_erase(MapChecker<DictListAdapter> &checker, std::uint8_t share) {
    const std::size_t every = 2 + share % 8;
    std::vector<std::string> doomed;
    std::size_t place = 0;
    for (const auto &member : checker.model())
      if (place++ % every == 0) doomed.push_back(member.first);
    if ((share & 0x80u) != 0) doomed.assign(doomed.rbegin(), doomed.rend());
    for (const std::string &key : doomed) checker.erase(key);
  }

  qels_glue_dict *dict_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::size_t blocks_before = qels_fuzz::outstanding_blocks();
  {
    Script script(data, size);
    DictListAdapter dict;
    MapChecker<DictListAdapter> checker(dict, kOperations, kKeyLengthMask);
    checker.run(script);
    checker.walk();
  }
  check(qels_fuzz::outstanding_blocks() == blocks_before, "the dictionary leaked blocks");
  return 0;
}
