// The two conversions of qels2js and js2qel, called directly. Some of what they must get right
// cannot reach them through the programs: jansson refuses a key with \u0000 in JSON text (the
// programs read those with js2qel's own reader), so a key holding a zero byte reaches the
// jansson-tree conversion only from code that builds the tree itself.

#include <gtest/gtest.h>
#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/program.hpp"
#include "js2qel/encode.hpp"
#include "qels2js/encode.hpp"

namespace {

class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = qels_tools::build_default_library();
    ASSERT_NE(nullptr, lib_);
  }
  void TearDown() override { EXPECT_EQ(QELS_OK, qels_library_free(&lib_)); }

  qels_library *lib_ = nullptr;
};

TEST_F(EncodeTest, KeysHoldingZeroBytesKeepTheirFullLengthBothWays) {
  // Cut at the zero byte, the two keys would both become "a" and one member would be lost.
  const std::pair<std::string, int64_t> members[] = {{std::string("a\0b", 3), 1},
                                                     {std::string("a\0c", 3), 2}};
  json_t *json = json_object();
  for (const auto &[key, number] : members) {
    json_object_setn_new(json, key.data(), key.size(), json_integer(number));
  }

  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, js2qel_main_encode_json_to_ubjson(json, lib_, &value));
  uint32_t length = 0;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get_length(value, &length));
  EXPECT_EQ(2u, length);
  for (const auto &[key, number] : members) {
    qels_prmtv *member = nullptr;
    ASSERT_EQ(QELS_OK,
              qels_prmtv_object_get(value, static_cast<uint32_t>(key.size()), key.data(), &member));
    int64_t got = 0;
    ASSERT_EQ(QELS_OK, qels_prmtv_int_get(member, &got));
    EXPECT_EQ(number, got);
  }

  json_t *back = qels2js_main_encode_ubjson_to_json(value);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(2u, json_object_size(back));
  // json_equal compares keys only up to their zero bytes, so look each one up by its length.
  for (const auto &[key, number] : members) {
    EXPECT_EQ(number, json_integer_value(json_object_getn(back, key.data(), key.size())));
  }
  json_decref(back);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  json_decref(json);
}

// jansson's allocations succeed while this is above 0, each taking one from it.
std::size_t allocations_left = SIZE_MAX;

void *failing_malloc(std::size_t size) {
  if (allocations_left == 0) return nullptr;
  --allocations_left;
  return std::malloc(size);
}

TEST_F(EncodeTest, AFailedJanssonAllocationFailsTheWholeValue) {
  json_error_t error;
  json_t *json = json_loads(R"({"a": [1, 2.5, "x", {"b": null}], "c": "d", "e": {}})", 0, &error);
  ASSERT_NE(nullptr, json);
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, js2qel_main_encode_json_to_ubjson(json, lib_, &value));

  // Every allocation in turn fails: each time the conversion must say so and hold nothing
  // (the sanitizer build finds what it would leave behind).
  json_set_alloc_funcs(failing_malloc, std::free);
  qels2js::Encoded encoded{};
  std::size_t budget = 0;
  for (;; ++budget) {
    allocations_left = budget;
    encoded = qels2js::encode_ubjson_to_json(value);
    if (encoded.failure == qels2js::EncodeFailure::none) break;
    EXPECT_EQ(qels2js::EncodeFailure::out_of_memory, encoded.failure) << budget;
    EXPECT_EQ(nullptr, encoded.json) << budget;
  }
  allocations_left = SIZE_MAX;
  json_set_alloc_funcs(std::malloc, std::free);
  EXPECT_GT(budget, 5u);
  ASSERT_NE(nullptr, encoded.json);
  EXPECT_TRUE(json_equal(json, encoded.json));
  json_decref(encoded.json);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  json_decref(json);
}

}  // namespace
