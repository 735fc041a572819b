// The two conversions of qels2js and js2qel, called directly. Some of what they must get right
// cannot reach them through the programs: jansson refuses a \u0000 in JSON text, so a key
// holding a zero byte only ever comes from code that builds the jansson tree itself.

#include <gtest/gtest.h>
#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cstdint>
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
  void TearDown() override { qels_library_free(&lib_); }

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
  qels_prmtv_free(&value);
  json_decref(json);
}

}  // namespace
