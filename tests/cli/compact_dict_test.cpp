// qels2js's compact dictionary against the list dictionary: the same calls on objects of each
// must give the same answers, members and order, whatever order the keys come in.

#include <gtest/gtest.h>
#include <qelsc/qelsc.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qels2js/compact_dict.hpp"

namespace {

qels_library *build_library(bool compact) {
  qels_library_builder *builder = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_builder_new(&builder));
  if (compact) {
    EXPECT_EQ(QELS_OK, qels_library_builder_set_glue_dict_builder(
                           builder, qels2js_compact_dict_builder_new));
  }
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_builder_build(builder, &lib));
  EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));
  return lib;
}

// The members as iteration gives them: each key with its value's integer.
std::vector<std::pair<std::string, int64_t>> members_of(const qels_prmtv *object) {
  std::vector<std::pair<std::string, int64_t>> members;
  qels_object_iterator *iterator = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(object, &iterator));
  // Twice: after the end, the walk starts again at the first member.
  for (int round = 0; round < 2; ++round) {
    while (qels_object_iterator_next(iterator) == QELS_OK) {
      uint32_t length = 0;
      EXPECT_EQ(QELS_OK, qels_object_iterator_get_key_length(iterator, &length));
      std::string key(length, '\0');
      EXPECT_EQ(QELS_OK, qels_object_iterator_copy_key(iterator, key.data()));
      qels_prmtv *value = nullptr;
      EXPECT_EQ(QELS_OK, qels_object_iterator_get_value(iterator, &value));
      int64_t number = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_int_get(value, &number));
      if (round == 0) members.emplace_back(key, number);
    }
    uint32_t length = 0;
    EXPECT_EQ(QELS_ERROR, qels_object_iterator_get_key_length(iterator, &length));
  }
  EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
  return members;
}

TEST(CompactDictTest, AnswersAsTheListDictionaryDoes) {
  qels_library *libs[] = {build_library(false), build_library(true)};
  std::mt19937 random(4711);
  // Keys of a few bytes from a small alphabet, the zero byte and a byte above 127 among them,
  // so that keys come again, are prefixes of each other and sort as unsigned bytes.
  const char alphabet[] = {'a', 'b', '\0', '\xe9'};
  auto key = [&] {
    std::string made(random() % 4, 'a');
    for (char &byte : made) byte = alphabet[random() % 4];
    return made;
  };
  for (int round = 0; round < 300; ++round) {
    qels_prmtv *objects[2] = {};
    for (int side = 0; side < 2; ++side)
      ASSERT_EQ(QELS_OK, qels_prmtv_object(libs[side], &objects[side]));
    const int calls = static_cast<int>(random() % 60);
    for (int call = 0; call < calls; ++call) {
      const std::string k = key();
      const uint32_t kind = random() % 10;
      const auto length = static_cast<uint32_t>(k.size());
      // The result of each call, and for a get the value's integer.
      int64_t answers[2];
      for (int side = 0; side < 2; ++side) {
        if (kind < 7) {
          qels_prmtv *value = nullptr;
          EXPECT_EQ(QELS_OK, qels_prmtv_int(libs[side], call, &value));
          answers[side] = qels_prmtv_object_set(objects[side], length, k.data(), value);
        } else if (kind < 9) {
          qels_prmtv *value = nullptr;
          answers[side] = -1;
          if (qels_prmtv_object_get(objects[side], length, k.data(), &value) == QELS_OK) {
            EXPECT_EQ(QELS_OK, qels_prmtv_int_get(value, &answers[side]));
          }
        } else {
          answers[side] = qels_prmtv_object_delete(objects[side], length, k.data());
        }
      }
      EXPECT_EQ(answers[0], answers[1]) << "call " << call << " of round " << round;
    }
    uint32_t lengths[2] = {};
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(objects[side], &lengths[side]));
    }
    EXPECT_EQ(lengths[0], lengths[1]);
    EXPECT_EQ(members_of(objects[0]), members_of(objects[1])) << "round " << round;
    for (qels_prmtv *&object : objects) {
      EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
    }
    if (HasFailure()) break;
  }
  for (qels_library *&lib : libs) {
    EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  }
}

}  // namespace
