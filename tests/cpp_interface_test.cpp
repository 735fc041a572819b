// The header-only C++ interface: owners release through the C destructors exactly once, typed
// access refuses other types, containers take items over only when they accept them, and the
// parser and writer wrappers hand over what the C interface produces, exceptions included.
// Built as C++17 with exceptions (the library itself has none).

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qelsc/qelsc.hpp"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"

#if __cplusplus != 201703L
#error "this suite is meant to prove that qelsc.hpp is valid C++17"
#endif

namespace {

using namespace qels_test;
using namespace std::string_literals;
using namespace std::string_view_literals;

class CppInterface : public CountingLibraryTest {};

// ---- values -------------------------------------------------------------------------------

TEST_F(CppInterface, IntegersTakeTheNarrowestTypeAndReadBackWidened) {
  struct Case {
    std::int64_t number;
    qels_prmtv_type type;
  };
  const Case cases[] = {
      {0, QELS_TYPE_UINT8},         {255, QELS_TYPE_UINT8},       {-1, QELS_TYPE_INT8},
      {-128, QELS_TYPE_INT8},       {256, QELS_TYPE_INT16},       {-32768, QELS_TYPE_INT16},
      {32768, QELS_TYPE_INT32},     {INT32_MIN, QELS_TYPE_INT32}, {INT64_MAX, QELS_TYPE_INT64},
      {INT64_MIN, QELS_TYPE_INT64},
  };
  for (const Case &c : cases) {
    qels::value v = qels::value::integer(c.number, lib());
    EXPECT_EQ(c.type, v.type()) << c.number;
    EXPECT_TRUE(v.is_int());
    EXPECT_EQ(c.number, v.as_int());
  }
}

TEST_F(CppInterface, TypedAccessorsReadOnlyTheirOwnType) {
  qels::value i16 = qels::value::int16(-300, lib());
  EXPECT_EQ(-300, i16.as_int16());
  EXPECT_EQ(-300, i16.as_int());
  EXPECT_THROW(i16.as_int32(), qels::error);  // no conversion between widths
  EXPECT_THROW(i16.as_string(), qels::error);
  EXPECT_THROW(i16.as_double(), qels::error);
  EXPECT_THROW(i16.size(), qels::error);

  EXPECT_EQ(1.5f, qels::value::float32(1.5f, lib()).as_float32());
  EXPECT_EQ(1.5, qels::value::float32(1.5f, lib()).as_double());
  EXPECT_EQ(-2.25, qels::value::float64(-2.25, lib()).as_float64());
  EXPECT_THROW(qels::value::float64(1.0, lib()).as_float32(), qels::error);
  EXPECT_EQ('r', qels::value::character('r', lib()).as_char());
  EXPECT_EQ(200, qels::value::uint8(200, lib()).as_uint8());
  EXPECT_EQ(-5, qels::value::int8(-5, lib()).as_int8());
  EXPECT_EQ(70000, qels::value::int32(70000, lib()).as_int32());
  EXPECT_EQ(1, qels::value::int64(1, lib()).as_int64());
  EXPECT_EQ(QELS_TYPE_INT64, qels::value::int64(1, lib()).type());

  EXPECT_TRUE(qels::value::boolean(true).as_bool());
  EXPECT_FALSE(qels::value::boolean(false).as_bool());
  EXPECT_TRUE(qels::value::null().is_null());
  EXPECT_TRUE(qels::value::noop().is_noop());
  EXPECT_THROW(qels::value::null().as_bool(), qels::error);
  EXPECT_THROW(qels::value().type(), qels::error);  // holds nothing
}

TEST_F(CppInterface, TextKeepsEveryByteAndNumbersAreChecked) {
  const std::string with_zero("a\0b", 3);
  EXPECT_EQ(with_zero, qels::value::string(with_zero, lib()).as_string());
  EXPECT_EQ("", qels::value::string(std::string_view(), lib()).as_string());
  EXPECT_EQ("-12.5e3", qels::value::hpn("-12.5e3", lib()).as_hpn());
  EXPECT_THROW(qels::value::hpn("12.", lib()), qels::error);
  EXPECT_THROW(qels::value::hpn("", lib()), qels::error);
  EXPECT_THROW(qels::value::hpn("1", lib()).as_string(), qels::error);
  EXPECT_EQ("str 3 <abc>", qels::value::string("abc", lib()).debug_string());
}

TEST_F(CppInterface, ValuesWithoutALibraryUseTheDefaultOne) {
  const auto before = allocation_counts().allocations;
  qels::value v = qels::value::string("abc");
  EXPECT_EQ(qels::default_library(), v.get()->lib);
  EXPECT_EQ(before, allocation_counts().allocations);
  EXPECT_EQ(qels::default_library(), qels::default_library());
}

// ---- ownership ----------------------------------------------------------------------------

TEST_F(CppInterface, OwnersReleaseExactlyOnceAndMoveOwnership) {
  {
    qels::value a = qels::value::string("abc", lib());
    qels::value b = std::move(a);
    EXPECT_EQ(nullptr, a.get());  // NOLINT: moved-from holds nothing
    a = qels::value::integer(1000, lib());
    a = std::move(b);  // releases the integer
    EXPECT_EQ("abc", a.as_string());
    EXPECT_EQ(2u, allocation_counts().outstanding);  // one string: record and text
  }
  EXPECT_EQ(0u, allocation_counts().outstanding);

  qels_prmtv *raw = qels::value::integer(7, lib()).release();
  ASSERT_NE(nullptr, raw);
  qels::value adopted(raw);
  EXPECT_EQ(7, adopted.as_int());
}

TEST_F(CppInterface, ContainersTakeItemsOverOnlyWhenTheyAcceptThem) {
  qels::value array = qels::value::array(lib());
  qels::value item = qels::value::string("kept", lib());

  EXPECT_THROW(array.insert(1, std::move(item)), qels::error);  // past the end
  ASSERT_NE(nullptr, item.get());
  EXPECT_EQ("kept", item.as_string());

  qels::value object = qels::value::object(lib());
  EXPECT_THROW(object.push_back(std::move(item)), qels::error);  // not an array
  EXPECT_THROW(array.set("k", std::move(item)), qels::error);    // not an object
  ASSERT_NE(nullptr, item.get());

  EXPECT_THROW(array.push_back(std::move(array)), qels::error);  // itself
  EXPECT_THROW(object.set("self", std::move(object)), qels::error);

  array.push_back(std::move(item));
  EXPECT_EQ(nullptr, item.get());
  array.push_front(qels::value::null());
  array.insert(1, qels::value::null());  // the shared constants may appear any number of times
  array.push_back(qels::value::integer(3, lib()));
  ASSERT_EQ(4u, array.size());
  EXPECT_TRUE(array[0].is_null());
  EXPECT_TRUE(array.at(1).is_null());
  EXPECT_EQ("kept", array[2].as_string());
  EXPECT_THROW(array.at(4), qels::error);

  array.erase(2);
  EXPECT_EQ(3, array[2].as_int());
  EXPECT_THROW(array.erase(3), qels::error);
}

TEST_F(CppInterface, ObjectMembersAreFoundReplacedAndErased) {
  qels::value object = qels::value::object(lib());
  object.set("a", qels::value::string("first", lib()));
  object.set("a", qels::value::string("second", lib()));  // releases "first"
  object.set(std::string_view("", 0), qels::value::boolean(true));
  object.set("\0z"s, qels::value::integer(1, lib()));

  EXPECT_EQ(3u, object.size());
  EXPECT_EQ("second", object["a"].as_string());
  EXPECT_TRUE(object.at("").as_bool());
  EXPECT_EQ(1, object.at("\0z"s).as_int());
  EXPECT_FALSE(object.find("b").has_value());
  EXPECT_FALSE(object.contains("\0"s));
  EXPECT_THROW(object.at("b"), qels::error);
  EXPECT_THROW(object.at(0), qels::error);  // an index asked of an object

  EXPECT_TRUE(object.erase("a"));
  EXPECT_FALSE(object.erase("a"));
  EXPECT_EQ(2u, object.size());
}

// ---- iteration ----------------------------------------------------------------------------

TEST_F(CppInterface, RangeForWalksArraysAndObjectsInContainerOrder) {
  qels::value array = qels::value::array(lib());
  for (std::int64_t n : {5, -1, 300}) array.push_back(qels::value::integer(n, lib()));
  std::vector<std::int64_t> items;
  for (qels::value_ref item : array.items()) items.push_back(item.as_int());
  EXPECT_EQ((std::vector<std::int64_t>{5, -1, 300}), items);

  qels::value object = qels::value::object(lib());
  object.set("b", qels::value::integer(2, lib()));
  object.set("a", qels::value::integer(1, lib()));
  object.set("ab", std::move(array));
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto &[key, member] : object.members())
    members.emplace_back(key, member.debug_string());
  // The list dictionary keeps its members in ascending key order.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"a", "uint8 1"}, {"ab", "array 3"}, {"b", "uint8 2"}}),
            members);

  qels::value empty = qels::value::array(lib());
  for (qels::value_ref item : empty.items()) ADD_FAILURE() << item.debug_string();
  EXPECT_THROW(object.items(), qels::error);
  EXPECT_THROW(empty.members(), qels::error);
}

TEST_F(CppInterface, ARangeWalkedTwiceStartsAgainAndFreesItsIterator) {
  qels::value array = qels::value::array(lib());
  array.push_back(qels::value::integer(1, lib()));
  array.push_back(qels::value::integer(2, lib()));
  const auto held = allocation_counts().outstanding;
  {
    qels::array_range range = array.items();
    auto first = range.begin();
    EXPECT_EQ(1, first->as_int());
    std::int64_t sum = 0;
    for (auto it = range.begin(); it != range.end(); ++it) sum += it->as_int();
    EXPECT_EQ(3, sum);
  }
  EXPECT_EQ(held, allocation_counts().outstanding);
}

// ---- writer -------------------------------------------------------------------------------

TEST_F(CppInterface, WriteAndPrintReturnWhatTheWriterProduces) {
  qels::value array = qels::value::array(lib());
  array.push_back(qels::value::integer(1, lib()));
  array.push_back(qels::value::integer(2, lib()));

  EXPECT_EQ("5b 55 01 55 02 5d", to_hex(qels::write(array)));
  EXPECT_EQ("[[]\n    [U][1]\n    [U][2]\n[]]", qels::print(array));
  EXPECT_EQ("49 01 2c", to_hex(qels::write(qels::value::int16(300, lib()))));
  EXPECT_EQ("5a", to_hex(qels::write(qels::value::null())));

  qels::writer writer(lib());
  EXPECT_EQ("[S][U][3][abc]", writer.print(qels::value::string("abc", lib())));
  EXPECT_EQ("54", to_hex(writer.write(qels::value::boolean(true))));  // calls are independent
  EXPECT_THROW(writer.write(qels::value_ref()), qels::error);
}

TEST_F(CppInterface, WriteUsesTheValuesOwnLibrary) {
  qels::value text = qels::value::string("abc", lib());
  const auto before = allocation_counts().allocations;
  qels::write(text);
  EXPECT_LT(before, allocation_counts().allocations);  // writer, runners and buffer counted
}

// ---- parser -------------------------------------------------------------------------------

TEST_F(CppInterface, ParserDeliversTheSameValuesWhateverTheChunks) {
  const std::vector<std::uint8_t> input = from_hex(
      "5b 23 55 02 5a 54"              // [#U 2 Z T
      "7b 55 01 6b 53 55 02 68 69 7d"  // {U 1 k S U 2 hi}
      "49 01 2c");                     // I 300
  for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
    std::vector<std::string> listings;
    qels::parser reader([&](qels::value v) { listings.push_back(qels::print(v)); }, std::nullopt,
                        lib());
    for (std::size_t at = 0; at < input.size(); at += chunk)
      reader.parse(qels::byte_span(input.data() + at, std::min(chunk, input.size() - at)));
    EXPECT_FALSE(reader.in_value());
    ASSERT_EQ(3u, listings.size()) << "chunk " << chunk;
    EXPECT_EQ("[[]\n    [Z]\n    [T]\n[]]", listings[0]);
    EXPECT_EQ("[{]\n    [U][1][k][S][U][2][hi]\n[}]", listings[1]);
    EXPECT_EQ("[I][300]", listings[2]);
  }
}

TEST_F(CppInterface, ParseErrorsAndLimitsAreThrownWithTheParsersMessage) {
  std::vector<qels::value> values;
  qels::parser reader([&](qels::value v) { values.push_back(std::move(v)); }, std::nullopt, lib());
  try {
    reader.parse(std::string_view("Zx"));
    FAIL() << "no parse_error";
  } catch (const qels::parse_error &failure) {
    EXPECT_STREQ("At 1 [120] unknown marker", failure.what());
  }
  EXPECT_EQ(1u, values.size());  // the value before the error was delivered

  qels::parser_settings limits{};
  limits.limit_string_length = 2;
  EXPECT_THROW(qels::parse_all(std::string_view("SU\x03"
                                                "abc"),
                               limits, lib()),
               qels::parse_error);
  EXPECT_EQ(1u, qels::parse_all(std::string_view("SU\x02"
                                                 "ab"),
                                limits, lib())
                    .size());
}

TEST_F(CppInterface, AHandlersExceptionLeavesParseAndTheRestOfTheChunkIsReleased) {
  int delivered = 0;
  qels::parser reader(
      [&](qels::value v) {
        ++delivered;
        if (v.is_string()) throw std::runtime_error("refused");
      },
      std::nullopt, lib());
  // Z, a string, then two more strings: the first string throws, the rest is not delivered.
  EXPECT_THROW(reader.parse(from_hex("5a 53 55 01 61 53 55 01 62 53 55 01 63")),
               std::runtime_error);
  EXPECT_EQ(2, delivered);
  reader.parse(from_hex("54"));  // the parser goes on
  EXPECT_EQ(3, delivered);
}  // the fixture checks that the undelivered strings were released

TEST_F(CppInterface, ParseAllReturnsEveryValueAndRefusesTruncatedInput) {
  EXPECT_TRUE(qels::parse_all(std::vector<std::uint8_t>{}, std::nullopt, lib()).empty());

  std::vector<qels::value> values = qels::parse_all(from_hex("5a 54 46"), std::nullopt, lib());
  ASSERT_EQ(3u, values.size());
  EXPECT_TRUE(values[0].is_null());
  EXPECT_TRUE(values[1].as_bool());
  EXPECT_FALSE(values[2].as_bool());

  for (std::string_view truncated : {"S"sv,
                                     "SU\x02"
                                     "a"sv,
                                     "[Z"sv,
                                     "{U\x01"
                                     "k"sv,
                                     "I\x01"sv}) {
    EXPECT_THROW(qels::parse_all(truncated, std::nullopt, lib()), qels::parse_error) << truncated;
  }
}

TEST_F(CppInterface, WrittenValuesParseBackToTheSameBytes) {
  qels::value object = qels::value::object(lib());
  qels::value list = qels::value::array(lib());
  for (int n = 0; n < 5; ++n) list.push_back(qels::value::integer(n * 100, lib()));
  object.set("list", std::move(list));
  object.set("pi", qels::value::float64(3.14159, lib()));
  object.set("big", qels::value::hpn("123456789012345678901234567890", lib()));
  const std::vector<std::uint8_t> bytes = qels::write(object);

  std::vector<qels::value> read = qels::parse_all(bytes, std::nullopt, lib());
  ASSERT_EQ(1u, read.size());
  EXPECT_EQ(bytes, qels::write(read[0]));
  EXPECT_EQ("123456789012345678901234567890", read[0]["big"].as_hpn());
}

// ---- library, bytes, moves ----------------------------------------------------------------

TEST_F(CppInterface, BuiltLibrariesAllocateThroughTheirOwnFunctions) {
  qels::library counted =
      qels::library::builder().alloc_f(counting_alloc).free_f(counting_free).build();
  const auto before = allocation_counts().outstanding;
  {
    qels::value v = qels::value::string("abc", counted);
    EXPECT_EQ(counted.get(), v.get()->lib);
    EXPECT_EQ(before + 2, allocation_counts().outstanding);
  }
  EXPECT_EQ(before, allocation_counts().outstanding);

  qels::library moved = std::move(counted);
  EXPECT_EQ(nullptr, counted.get());  // NOLINT: moved-from holds nothing
  EXPECT_NE(nullptr, moved.get());
  EXPECT_THROW(qels::library::builder().alloc_f(nullptr), qels::error);
}

TEST_F(CppInterface, ByteSpansComeFromAnyContiguousBytes) {
  const std::array<std::byte, 1> bytes{std::byte{'T'}};
  const unsigned char raw[] = {'F'};
  EXPECT_TRUE(qels::parse_all(bytes, std::nullopt, lib()).at(0).as_bool());
  EXPECT_FALSE(qels::parse_all(raw, std::nullopt, lib()).at(0).as_bool());
  EXPECT_TRUE(qels::parse_all("Z"s, std::nullopt, lib()).at(0).is_null());
  EXPECT_EQ(0u, qels::byte_span().size());
}

TEST_F(CppInterface, MovedParsersAndWritersKeepWorking) {
  int delivered = 0;
  qels::parser first([&](qels::value) { ++delivered; }, std::nullopt, lib());
  qels::parser second = std::move(first);
  second.parse(std::string_view("ZZ"));
  EXPECT_EQ(2, delivered);
  EXPECT_THROW(first.parse(std::string_view("Z")), qels::error);  // NOLINT: moved from

  qels::writer w1(lib());
  qels::writer w2(lib());
  w2 = std::move(w1);  // releases w2's own writer
  EXPECT_EQ("[Z]", w2.print(qels::value::null()));
}

}  // namespace
