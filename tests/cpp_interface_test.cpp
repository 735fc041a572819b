// The header-only C++ interface: owners release through the C destructors exactly once, typed
// access refuses other types, containers take items over only when they accept them, and the
// parser and writer wrappers hand over what the C interface produces, exceptions included.
// Built twice with exceptions (the library itself has none): as C++17, the standard the header
// promises, and as C++20.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qelsc/qelsc.hpp"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"

#if __cplusplus != 201703L && __cplusplus != 202002L
#error "this suite is meant to prove that qelsc.hpp is valid C++17 and C++20"
#endif

namespace {

using namespace qels_test;
using namespace std::string_literals;
using namespace std::string_view_literals;

// Values are built through lib(), the fixture's library, then changed, copied, walked, written and
// parsed, while allocation_counts() tells what is still held. Wrong types, missing members and bad
// positions must throw qels::error, and checks after such a throw confirm that the item or the
// container is as it was. The writer turns a value into bytes or a bracketed listing, and a parser
// hands each finished value to a handler or, through parse_all, to a vector. Owners are locals of
// the test body, so they have released what they hold before the fixture's TearDown runs.
class CppInterface : public CountingLibraryTest {};

// ---- values -------------------------------------------------------------------------------

TEST_F(CppInterface, IntegersTakeTheNarrowestTypeAndReadBackWidened) {
  // Pairs a number with the type that integer() must choose for it.
  struct Case {
    std::int64_t number;
    qels_prmtv_type type;
  };
  // The numbers sit at the edges of the types. 0 would fit int8 as well, but uint8 is expected for
  // 0 to 255; 256 is the first to need int16, and 32768, one past the int16 range, goes to int32.
  const Case cases[] = {
      {0, QELS_TYPE_UINT8},         {255, QELS_TYPE_UINT8},       {-1, QELS_TYPE_INT8},
      {-128, QELS_TYPE_INT8},       {256, QELS_TYPE_INT16},       {-32768, QELS_TYPE_INT16},
      {32768, QELS_TYPE_INT32},     {INT32_MIN, QELS_TYPE_INT32}, {INT64_MAX, QELS_TYPE_INT64},
      {INT64_MIN, QELS_TYPE_INT64},
  };
  for (const Case &c : cases) {
    qels::value v = qels::value::integer(c.number, lib());
    EXPECT_EQ(c.type, v.type()) << c.number;
    // is_int() holds for each width, uint8 included, and as_int() widens to 64 bits, so a caller
    // need not know which type was chosen.
    EXPECT_TRUE(v.is_int());
    EXPECT_EQ(c.number, v.as_int());
  }
}

// A refusal is always a throw here, never a default result such as 0 or an empty text.
TEST_F(CppInterface, AccessorsReadTheirKindAndRefuseOthers) {
  qels::value i16 = qels::value::int16(-300, lib());
  EXPECT_THROW(i16.as_string(), qels::error);
  EXPECT_THROW(i16.as_char(), qels::error);
  EXPECT_THROW(i16.size(), qels::error);
  EXPECT_EQ('r', qels::value::character('r', lib()).as_char());
  EXPECT_THROW(qels::value::character('1', lib()).as_int(), qels::error);  // a char is no number
  // Text is not parsed on access: "1" as a string is no more a number than the character '1' is.
  EXPECT_THROW(qels::value::string("1", lib()).as_double(), qels::error);
  // An hpn is refused too, even where its digits would fit the integer asked for.
  EXPECT_THROW(qels::value::hpn("1", lib()).as_int64(), qels::error);
  // The factories named after a type keep that type: int64(1) stays int64, where integer(1) would
  // give uint8.
  EXPECT_EQ(QELS_TYPE_INT64, qels::value::int64(1, lib()).type());

  EXPECT_TRUE(qels::value::boolean(true).as_bool());
  EXPECT_FALSE(qels::value::boolean(false).as_bool());
  EXPECT_TRUE(qels::value::null().is_null());
  EXPECT_TRUE(qels::value::noop().is_noop());
  EXPECT_THROW(qels::value::null().as_bool(), qels::error);
  // An owner holding nothing is not the same as a null value: null() has a type and answers
  // is_null(), while here even type() throws.
  EXPECT_THROW(qels::value().type(), qels::error);  // holds nothing
  EXPECT_THROW(qels::value().as_int(), qels::error);
}

// Every numeric accessor takes every integer width, the float ones every float type too, and
// a conversion that would change the number throws.
TEST_F(CppInterface, NumbersConvertAcrossWidthsWithoutLoss) {
  // -300 is outside both int8 (-128 to 127) and uint8 (0 to 255), but fits the wider integers and
  // is exact in both float types.
  qels::value i16 = qels::value::int16(-300, lib());
  EXPECT_THROW(i16.as_int8(), qels::error);
  EXPECT_THROW(i16.as_uint8(), qels::error);
  EXPECT_EQ(-300, i16.as_int16());
  EXPECT_EQ(-300, i16.as_int32());
  EXPECT_EQ(-300, i16.as_int64());
  EXPECT_EQ(-300.0, i16.as_double());
  EXPECT_EQ(-300.0f, i16.as_float32());

  // 200 fits uint8 but is above 127, the int8 maximum.
  qels::value u8 = qels::value::uint8(200, lib());
  EXPECT_THROW(u8.as_int8(), qels::error);
  EXPECT_EQ(200, u8.as_uint8());
  EXPECT_EQ(200, u8.as_int64());
  // The number decides, not the width it is stored in: -128 held as int64 still reads as int8.
  EXPECT_EQ(-128, qels::value::int64(-128, lib()).as_int8());
  EXPECT_THROW(qels::value::int8(-1, lib()).as_uint8(), qels::error);
  EXPECT_THROW(qels::value::int32(32768, lib()).as_int16(), qels::error);

  // Doubles hold every integer up to 2^53; beyond, only some.
  constexpr std::int64_t k2To53 = std::int64_t{1} << 53;
  EXPECT_EQ(9007199254740992.0, qels::value::int64(k2To53, lib()).as_double());
  // 2^53 + 1 lies halfway between two doubles, so converting it would give a neighbour, not the
  // number.
  EXPECT_THROW(qels::value::int64(k2To53 + 1, lib()).as_double(), qels::error);
  // INT64_MAX is 2^63 - 1 and would round up to 2^63, which no longer fits an int64. A check that
  // simply casts the double back would overflow on this input.
  EXPECT_THROW(qels::value::int64(INT64_MAX, lib()).as_double(), qels::error);
  // INT64_MIN is -2^63, a power of two, so it is exact although its magnitude is far above 2^53.
  EXPECT_EQ(-9223372036854775808.0, qels::value::int64(INT64_MIN, lib()).as_double());
  EXPECT_EQ(INT64_MAX, qels::value::int64(INT64_MAX, lib()).as_int64());
  // A float has 24 significant bits, so 16777217 (2^24 + 1) is the first positive integer it
  // cannot hold; 16777216 below still passes.
  EXPECT_THROW(qels::value::int32(16777217, lib()).as_float32(), qels::error);
  EXPECT_EQ(16777216.0f, qels::value::int32(16777216, lib()).as_float32());

  EXPECT_EQ(1.5f, qels::value::float64(1.5, lib()).as_float32());
  // The double nearest 0.1 has more significant bits than a float keeps, and 1e300 is beyond the
  // float range, so one would be rounded and the other would become infinite. 1.5 needs two bits
  // and passes.
  EXPECT_THROW(qels::value::float64(0.1, lib()).as_float32(), qels::error);
  EXPECT_THROW(qels::value::float64(1e300, lib()).as_float32(), qels::error);
  // Widening is exact, but the result is the double equal to 0.1f, not the double 0.1, hence the
  // cast in the expected value.
  EXPECT_EQ(static_cast<double>(0.1f), qels::value::float32(0.1f, lib()).as_double());
  EXPECT_EQ(-2.25, qels::value::float64(-2.25, lib()).as_float64());
  // Infinities and NaN count as unchanged. NaN differs from itself, so a loss check by plain
  // comparison alone would wrongly refuse it.
  EXPECT_EQ(-std::numeric_limits<float>::infinity(),
            qels::value::float64(-std::numeric_limits<double>::infinity(), lib()).as_float32());
  EXPECT_TRUE(std::isnan(
      qels::value::float64(std::numeric_limits<double>::quiet_NaN(), lib()).as_float32()));
  EXPECT_THROW(qels::value::float64(2.0, lib()).as_int64(), qels::error);  // floats stay floats
}

TEST_F(CppInterface, TextKeepsEveryByteAndNumbersAreChecked) {
  // The length is given because building the string from the bare literal would stop at the zero
  // byte.
  const std::string with_zero("a\0b", 3);
  EXPECT_EQ(with_zero, qels::value::string(with_zero, lib()).as_string());
  // A default string_view has a null data pointer and length 0, and must still give an empty text.
  EXPECT_EQ("", qels::value::string(std::string_view(), lib()).as_string());
  EXPECT_EQ("-12.5e3", qels::value::hpn("-12.5e3", lib()).as_hpn());
  // The number text is checked when the value is built, so a point without digits after it, or no
  // text at all, throws in the factory and not at a later write.
  EXPECT_THROW(qels::value::hpn("12.", lib()), qels::error);
  EXPECT_THROW(qels::value::hpn("", lib()), qels::error);
  // A string and an hpn both carry text, but each is read only through its own accessor.
  EXPECT_THROW(qels::value::hpn("1", lib()).as_string(), qels::error);
  EXPECT_EQ("str 3 <abc>", qels::value::string("abc", lib()).debug_string());
}

TEST_F(CppInterface, ValuesWithoutALibraryUseTheDefaultOne) {
  const auto before = allocation_counts().allocations;
  qels::value v = qels::value::string("abc");
  EXPECT_EQ(qels::default_library(), v.get()->lib);
  // The default library does not allocate through the counting functions, so building the string
  // leaves the count as it was.
  EXPECT_EQ(before, allocation_counts().allocations);
  EXPECT_EQ(qels::default_library(), qels::default_library());
}

// ---- ownership ----------------------------------------------------------------------------

TEST_F(CppInterface, OwnersReleaseExactlyOnceAndMoveOwnership) {
  {
    qels::value a = qels::value::string("abc", lib());
    qels::value b = std::move(a);
    EXPECT_EQ(nullptr, a.get());  // NOLINT: moved-from holds nothing
    // A moved-from owner may be given a new value; this one is there to be released by the next
    // assignment.
    a = qels::value::integer(1000, lib());
    a = std::move(b);  // releases the integer
    EXPECT_EQ("abc", a.as_string());
    // A leaked integer would show up here as something outstanding beyond the string's two blocks.
    EXPECT_EQ(2u, allocation_counts().outstanding);  // one string: record and text
  }
  EXPECT_EQ(0u, allocation_counts().outstanding);

  // release() gives up ownership before the temporary is destroyed; without it the destructor
  // would free the record and leave raw dangling.
  qels_prmtv *raw = qels::value::integer(7, lib()).release();
  ASSERT_NE(nullptr, raw);
  // The owner built from the raw pointer takes the record over and frees it at the end of the
  // test.
  qels::value adopted(raw);
  EXPECT_EQ(7, adopted.as_int());
}

TEST_F(CppInterface, ContainersTakeItemsOverOnlyWhenTheyAcceptThem) {
  qels::value array = qels::value::array(lib());
  qels::value item = qels::value::string("kept", lib());

  // The array is empty, so 0 is the only position insert() can take. std::move is only a cast: the
  // item is emptied by the container when it accepts it, so after the throw it must still be held.
  EXPECT_THROW(array.insert(1, std::move(item)), qels::error);  // past the end
  ASSERT_NE(nullptr, item.get());
  EXPECT_EQ("kept", item.as_string());

  qels::value object = qels::value::object(lib());
  EXPECT_THROW(object.push_back(std::move(item)), qels::error);  // not an array
  EXPECT_THROW(array.set("k", std::move(item)), qels::error);    // not an object
  ASSERT_NE(nullptr, item.get());

  // A container stored in itself would be its own owner and nothing outside could release it. The
  // refusal also leaves array usable, as the pushes below need.
  EXPECT_THROW(array.push_back(std::move(array)), qels::error);  // itself
  EXPECT_THROW(object.set("self", std::move(object)), qels::error);

  array.push_back(std::move(item));
  EXPECT_EQ(nullptr, item.get());
  array.push_front(qels::value::null());
  // Inserting at 1 shifts the rest: [null, "kept"] becomes [null, null, "kept"], and the 3 then
  // goes to index 3.
  array.insert(1, qels::value::null());  // the shared constants may appear any number of times
  array.push_back(qels::value::integer(3, lib()));
  ASSERT_EQ(4u, array.size());
  EXPECT_TRUE(array[0].is_null());
  EXPECT_TRUE(array.at(1).is_null());
  EXPECT_EQ("kept", array[2].as_string());
  EXPECT_THROW(array.at(4), qels::error);

  // Later items move down: removing "kept" at 2 brings the 3 from index 3 to 2. Three items
  // remain, so erase(3) is past the end.
  array.erase(2);
  EXPECT_EQ(3, array[2].as_int());
  EXPECT_THROW(array.erase(3), qels::error);
}

TEST_F(CppInterface, ObjectMembersAreFoundReplacedAndErased) {
  qels::value object = qels::value::object(lib());
  object.set("a", qels::value::string("first", lib()));
  object.set("a", qels::value::string("second", lib()));  // releases "first"
  object.set(std::string_view("", 0), qels::value::boolean(true));
  // The s suffix keeps the leading zero byte, making this a key of two bytes.
  object.set("\0z"s, qels::value::integer(1, lib()));

  // "a" was set twice but counts once, beside the empty key and the two-byte key.
  EXPECT_EQ(3u, object.size());
  EXPECT_EQ("second", object["a"].as_string());
  EXPECT_TRUE(object.at("").as_bool());
  EXPECT_EQ(1, object.at("\0z"s).as_int());
  EXPECT_FALSE(object.find("b").has_value());
  // A key of one zero byte is neither the empty key nor the two-byte one. If keys were cut at zero
  // bytes, all three would be the same.
  EXPECT_FALSE(object.contains("\0"s));
  EXPECT_THROW(object.at("b"), qels::error);
  EXPECT_THROW(object.at(0), qels::error);  // an index asked of an object

  EXPECT_TRUE(object.erase("a"));
  // Erasing a missing key answers false, whereas at() and take() throw for one.
  EXPECT_FALSE(object.erase("a"));
  EXPECT_EQ(2u, object.size());
}

// ---- assignment through operator[] ---------------------------------------------------------

// What must not compile: assigning a value to a reference, which would only rebind it.
static_assert(!std::is_assignable_v<qels::value_ref &, qels::value>);
// Copying a value in is refused as well as moving it, and the next assertion covers a temporary
// reference.
static_assert(!std::is_assignable_v<qels::value_ref &, const qels::value &>);
static_assert(!std::is_assignable_v<qels::value_ref, qels::value>);
// Brackets on a const value must not offer assignment, or a const document could be changed
// through them.
static_assert(
    !std::is_assignable_v<decltype(std::declval<const qels::value &>()["k"]), qels::value>);
// at() stays read-only even on a value that is not const; assignment goes through operator[].
static_assert(!std::is_assignable_v<decltype(std::declval<qels::value &>().at("k")), qels::value>);
// What must: a slot takes values, moved or copied.
static_assert(std::is_same_v<decltype(std::declval<qels::value &>()["k"]), qels::slot>);
static_assert(std::is_assignable_v<decltype(std::declval<qels::value &>()["k"]), qels::value>);
// A value_ref owns nothing to hand over, so a slot accepts it by copying.
static_assert(std::is_assignable_v<decltype(std::declval<qels::value &>()[0]), qels::value_ref>);
static_assert(!std::is_constructible_v<qels::value, qels::slot>);  // take() or copy() instead

TEST_F(CppInterface, AssigningThroughOperatorBracketsSetsTheMember) {
  qels::value doc = qels::value::object(lib());
  // Assigning to a key the object lacks adds the member; nothing is added by the brackets
  // themselves, as the reads below show.
  doc["ratio"] = qels::value::integer(1, lib());
  EXPECT_EQ(1u, doc.size());
  EXPECT_EQ(1, doc["ratio"].as_int());
  doc["ratio"] = qels::value::float64(0.5, lib());  // replaces, releasing the integer
  EXPECT_EQ(0.5, doc["ratio"].as_double());
  EXPECT_EQ(1u, doc.size());

  // Reading a missing member throws and creates nothing.
  EXPECT_THROW(doc["missing"].as_int(), qels::error);
  EXPECT_FALSE(doc["missing"]);
  // Missing levels are not created on the way: "missing" itself would have to exist before
  // "deeper" could be set in it.
  EXPECT_THROW(doc["missing"]["deeper"] = qels::value::null(), qels::error);
  EXPECT_EQ(1u, doc.size());

  doc["inner"] = qels::value::object(lib());
  // Chained brackets reach the stored object, not a copy, so the change is seen through doc.
  doc["inner"]["name"] = qels::value::string("x", lib());
  EXPECT_EQ("x", doc["inner"]["name"].as_string());

  // A value_ref (or another slot) is copied in; the original stays where it was.
  doc["twin"] = doc["inner"];
  // Changing the original after the copy tells a deep copy from a shared one: the twin must still
  // read "x".
  doc["inner"]["name"] = qels::value::string("y", lib());
  EXPECT_EQ("x", doc["twin"]["name"].as_string());
  qels::value kept = qels::value::string("kept", lib());
  // Without std::move the value is copied, so kept goes on owning its own string.
  doc["kept"] = kept;
  EXPECT_EQ("kept", kept.as_string());

  qels::value moved_from = std::move(kept);
  EXPECT_THROW(doc["k"] = std::move(kept), qels::error);  // NOLINT: nothing to store
  EXPECT_THROW(doc["self"] = std::move(doc), qels::error);
  // The members are ratio, inner, twin and kept; neither refused assignment added one.
  EXPECT_EQ(4u, doc.size());
  EXPECT_THROW(qels::value::array(lib())["k"] = qels::value::null(), qels::error);
}

TEST_F(CppInterface, AssigningThroughOperatorBracketsReplacesTheItem) {
  qels::value array = qels::value::array(lib());
  array.push_back(qels::value::string("a", lib()));
  array.push_back(qels::value::string("b", lib()));
  array[1] = qels::value::integer(7, lib());  // the string "b" is released
  EXPECT_EQ(2u, array.size());
  EXPECT_EQ("a", array[0].as_string());
  EXPECT_EQ(7, array[1].as_int());
  array[0] = array[1];
  EXPECT_EQ(7, array[0].as_int());
  qels::value item = qels::value::null();
  // With two items, index 2 is one past the end. Unlike an object's key, an index only replaces,
  // so growing the array takes push_back() or insert().
  EXPECT_THROW(array[2] = std::move(item), qels::error);  // no item to replace
  EXPECT_TRUE(item.is_null());
  EXPECT_EQ(2u, array.size());
  // A slot whose item has gone replaces nothing, and adds nothing either.
  qels::slot last = array[1];
  array.erase(1);
  EXPECT_THROW(last = std::move(item), qels::error);
  EXPECT_TRUE(item.is_null());
  EXPECT_EQ(1u, array.size());
}

// ---- copies, equality, taking out ---------------------------------------------------------

TEST_F(CppInterface, CopiesCompareEqualUntilOneChanges) {
  qels::value doc = qels::value::object(lib());
  doc["list"] = qels::value::array(lib());
  doc["n"] = qels::value::int16(300, lib());
  qels::value twin = doc.copy();
  EXPECT_TRUE(twin == doc);
  // The copy has a record of its own, so a change to one cannot reach the other.
  EXPECT_NE(doc.get(), twin.get());
  twin["n"] = qels::value::int32(300, lib());  // the same number, another type
  EXPECT_TRUE(twin != doc);
  // integer(1) is stored as uint8, so this compares 1 with 1 in different types, which is unequal.
  EXPECT_FALSE(qels::value::integer(1, lib()) == qels::value::int16(1, lib()));
  // Two empty holders are equal, and comparing an empty one with a filled one gives false instead
  // of throwing.
  EXPECT_TRUE(qels::value() == qels::value_ref());
  EXPECT_FALSE(qels::value() == doc);

  // This library must outlive the copy made in it; declared first, it is destroyed after moved.
  qels::library other =
      qels::library::builder().alloc_f(counting_alloc).free_f(counting_free).build();
  qels::value moved = doc.copy(other);
  EXPECT_EQ(other.get(), moved.get()->lib);
  // Equality looks at the contents, not at the library that holds them.
  EXPECT_TRUE(moved == doc);
  EXPECT_THROW(qels::value().copy(), qels::error);
}

TEST_F(CppInterface, TakeHandsOverAMemberOrAnItem) {
  qels::value doc = qels::value::object(lib());
  doc["a"] = qels::value::string("first", lib());
  doc["b"] = qels::value::null();
  // take() removes the member and passes its ownership to the caller, so the string outlives its
  // place in doc.
  qels::value a = doc.take("a");
  EXPECT_EQ("first", a.as_string());
  EXPECT_FALSE(doc.contains("a"));
  EXPECT_TRUE(doc.take("b").is_null());
  EXPECT_THROW(doc.take("a"), qels::error);
  EXPECT_TRUE(doc.empty());

  qels::value array = qels::value::array(lib());
  array.push_back(qels::value::integer(1, lib()));
  array.push_back(std::move(a));
  qels::value taken = array.take(1);
  EXPECT_EQ("first", taken.as_string());
  EXPECT_EQ(1u, array.size());
  EXPECT_THROW(array.take(1), qels::error);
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
  // The array now belongs to object. The keys went in as b, a, ab, so the expected a, ab, b cannot
  // be mere insertion order.
  object.set("ab", std::move(array));
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto &[key, member] : object.members())
    members.emplace_back(key, member.debug_string());
  // The list dictionary keeps its members in ascending key order.
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"a", "uint8 1"}, {"ab", "array 3"}, {"b", "uint8 2"}}),
            members);

  // An empty array must run the loop body no times at all.
  qels::value empty = qels::value::array(lib());
  for (qels::value_ref item : empty.items()) ADD_FAILURE() << item.debug_string();
  EXPECT_THROW(object.items(), qels::error);
  EXPECT_THROW(empty.members(), qels::error);
}

TEST_F(CppInterface, ARangeWalkedTwiceStartsAgainAndFreesItsIterator) {
  qels::value array = qels::value::array(lib());
  array.push_back(qels::value::integer(1, lib()));
  array.push_back(qels::value::integer(2, lib()));
  // Taken once the array is filled, so that only what the range and its iterators allocate can
  // make a difference at the end.
  const auto held = allocation_counts().outstanding;
  {
    qels::array_range range = array.items();
    auto first = range.begin();
    EXPECT_EQ(1, first->as_int());
    std::int64_t sum = 0;
    // The second begin() starts at the first item again: 1 + 2 gives 3, while carrying on from the
    // earlier iterator would miss the 1.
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
  // 0x49 is the marker I, and the number follows with its high byte first: 0x01 * 256 + 0x2c =
  // 300.
  EXPECT_EQ("49 01 2c", to_hex(qels::write(qels::value::int16(300, lib()))));
  EXPECT_EQ("5a", to_hex(qels::write(qels::value::null())));

  qels::writer writer(lib());
  EXPECT_EQ("[S][U][3][abc]", writer.print(qels::value::string("abc", lib())));
  EXPECT_EQ("54", to_hex(writer.write(qels::value::boolean(true))));  // calls are independent
  EXPECT_THROW(writer.write(qels::value_ref()), qels::error);
}

TEST_F(CppInterface, WriteUsesTheValuesOwnLibrary) {
  qels::value text = qels::value::string("abc", lib());
  // Counted after the string exists, so its own blocks cannot satisfy the check below.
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
  // Chunks of one byte split the input at every position, inside lengths, keys and numbers too;
  // the last round passes it whole.
  for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
    std::vector<std::string> listings;
    // The handler owns v and lets it go on return, so only the printed listing is kept.
    qels::parser reader([&](qels::value v) { listings.push_back(qels::print(v)); }, std::nullopt,
                        lib());
    for (std::size_t at = 0; at < input.size(); at += chunk)
      reader.parse(qels::byte_span(input.data() + at, std::min(chunk, input.size() - at)));
    reader.finish();
    ASSERT_EQ(3u, listings.size()) << "chunk " << chunk;
    // The array arrived with a count and no closing marker, but prints in the plain form: the
    // count is not part of the value.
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
    EXPECT_EQ(1u, failure.offset());
  }
  EXPECT_EQ(1u, values.size());  // the value before the error was delivered

  // The offset counts over every chunk, where the message's position counts within one.
  qels::parser chunked([](qels::value) {}, std::nullopt, lib());
  chunked.parse(from_hex("5b 55 01"));
  try {
    chunked.parse(from_hex("55 02 ff"));
    FAIL() << "no parse_error";
  } catch (const qels::parse_error &failure) {
    EXPECT_STREQ("At 2 [255] unknown marker", failure.what());
    EXPECT_EQ(5u, failure.offset());
  }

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

  // A string length as an int64, as XGBoost writes every length: only with the setting.
  const std::string int64_length(
      "SL\0\0\0\0\0\0\0\x02"
      "ab",
      12);
  EXPECT_THROW(qels::parse_all(int64_length, limits, lib()), qels::parse_error);
  limits.accept_int64_lengths = QELS_TRUE;
  EXPECT_EQ("ab", qels::parse_all(int64_length, limits, lib()).at(0).as_string());
}

TEST_F(CppInterface, AHandlersExceptionLeavesParseAndTheRestOfTheChunkIsReleased) {
  int delivered = 0;
  qels::parser reader(
      [&](qels::value v) {
        // Counted before the throw, so the refused string is included: Z and that string make 2.
        ++delivered;
        if (v.is_string()) throw std::runtime_error("refused");
      },
      std::nullopt, lib());
  // Z, a string, then two more strings: the first string throws, the rest is not delivered.
  EXPECT_THROW(reader.parse(from_hex("5a 53 55 01 61 53 55 01 62 53 55 01 63")),
               std::runtime_error);
  EXPECT_EQ(2, delivered);
  // An exception from the handler is not a parse error, so the same parser still accepts a new
  // chunk.
  reader.parse(from_hex("54"));  // the parser goes on
  EXPECT_EQ(3, delivered);
}  // the fixture checks that the undelivered strings were released

TEST_F(CppInterface, FinishTellsInputCutInsideAValue) {
  int delivered = 0;
  qels::parser whole([&](qels::value) { ++delivered; }, std::nullopt, lib());
  whole.parse(std::string_view("Z"));
  whole.finish();
  EXPECT_EQ(1, delivered);

  qels::parser cut([&](qels::value) { ++delivered; }, std::nullopt, lib());
  // The string announces 3 bytes and brings 2. parse() cannot object, as the rest might come in a
  // later chunk; only finish() knows that none will.
  cut.parse(
      std::string_view("SU\x03"
                       "ab"));
  try {
    cut.finish();
    FAIL() << "no parse_error";
  } catch (const qels::parse_error &failure) {
    EXPECT_STREQ("Unexpected end of input inside a value", failure.what());
  }
  EXPECT_EQ(1, delivered);
}

TEST_F(CppInterface, ParseAllReturnsEveryValueAndRefusesTruncatedInput) {
  // No input at all is a valid sequence of no values, not a truncated one.
  EXPECT_TRUE(qels::parse_all(std::vector<std::uint8_t>{}, std::nullopt, lib()).empty());

  std::vector<qels::value> values = qels::parse_all(from_hex("5a 54 46"), std::nullopt, lib());
  ASSERT_EQ(3u, values.size());
  EXPECT_TRUE(values[0].is_null());
  EXPECT_TRUE(values[1].as_bool());
  EXPECT_FALSE(values[2].as_bool());

  // The cuts fall before a string's length, inside its text, in an open array after a complete
  // item, between a key and its value, and inside a two-byte integer.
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
  // The items are 0, 100, 200, 300 and 400, so the list mixes uint8 with int16 from 300 on.
  for (int n = 0; n < 5; ++n) list.push_back(qels::value::integer(n * 100, lib()));
  object.set("list", std::move(list));
  object.set("pi", qels::value::float64(3.14159, lib()));
  // Thirty digits exceed int64, so the number is carried as text and must come back digit for
  // digit.
  object.set("big", qels::value::hpn("123456789012345678901234567890", lib()));
  const std::vector<std::uint8_t> bytes = qels::write(object);

  std::vector<qels::value> read = qels::parse_all(bytes, std::nullopt, lib());
  ASSERT_EQ(1u, read.size());
  // Comparing bytes also catches a changed type, such as an int16 read back as int32, which
  // comparing the numbers would miss.
  EXPECT_EQ(bytes, qels::write(read[0]));
  EXPECT_EQ("123456789012345678901234567890", read[0]["big"].as_hpn());
}

// ---- library, bytes, moves ----------------------------------------------------------------

TEST_F(CppInterface, BuiltLibrariesAllocateThroughTheirOwnFunctions) {
  qels::library counted =
      qels::library::builder().alloc_f(counting_alloc).free_f(counting_free).build();
  // Taken after build(), so what the library itself holds is not part of the difference.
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
  // The setter refuses a null function at once, before build() is reached.
  EXPECT_THROW(qels::library::builder().alloc_f(nullptr), qels::error);
}

// A plain TEST, as no value is built and no library is needed.
TEST(CppInterfaceVersion, TheLibraryLinkedSuitsTheseHeaders) {
  EXPECT_TRUE(qels::is_compatible());
  // The macro is fixed when this suite is compiled, while version() answers from the linked
  // library, so a mismatched pair shows here.
  EXPECT_EQ(std::uint64_t{QELSC_VERSION}, qels::version());
}

TEST_F(CppInterface, ByteSpansComeFromAnyContiguousBytes) {
  const std::array<std::byte, 1> bytes{std::byte{'T'}};
  const unsigned char raw[] = {'F'};
  // The vector returned by parse_all is a temporary that lasts to the end of the statement, so the
  // bool is read while its value is still held.
  EXPECT_TRUE(qels::parse_all(bytes, std::nullopt, lib()).at(0).as_bool());
  EXPECT_FALSE(qels::parse_all(raw, std::nullopt, lib()).at(0).as_bool());
  EXPECT_TRUE(qels::parse_all("Z"s, std::nullopt, lib()).at(0).is_null());
  EXPECT_EQ(0u, qels::byte_span().size());
}

TEST_F(CppInterface, MovedParsersAndWritersKeepWorking) {
  int delivered = 0;
  qels::parser first([&](qels::value) { ++delivered; }, std::nullopt, lib());
  // The handler moves along with the parser, so values read by second still count in delivered.
  qels::parser second = std::move(first);
  second.parse(std::string_view("ZZ"));
  EXPECT_EQ(2, delivered);
  // A moved-from parser reports its state by throwing, so using it by mistake does not go
  // unnoticed.
  EXPECT_THROW(first.parse(std::string_view("Z")), qels::error);  // NOLINT: moved from

  qels::writer w1(lib());
  qels::writer w2(lib());
  w2 = std::move(w1);  // releases w2's own writer
  EXPECT_EQ("[Z]", w2.print(qels::value::null()));
}

// ---- conversions, initializer lists, get<T>() -----------------------------------------------

template <typename Integer>
void expect_integer_conversion(Integer number, qels_prmtv_type type) {
  const qels::value v = number;
  EXPECT_EQ(type, v.type()) << +number;
  EXPECT_EQ(number, v.get<Integer>());
}

TEST_F(CppInterface, ValuesConvertFromWhatAJsonLibraryTakes) {
  const qels::value null = nullptr, yes = true, no = false;
  EXPECT_TRUE(null.is_null());
  EXPECT_TRUE(yes.as_bool());
  EXPECT_FALSE(no.as_bool());
  // Every integer type, the narrowest UBJSON integer that holds the number.
  expect_integer_conversion<signed char>(-1, QELS_TYPE_INT8);
  expect_integer_conversion<unsigned char>(200, QELS_TYPE_UINT8);
  expect_integer_conversion<short>(300, QELS_TYPE_INT16);
  expect_integer_conversion<unsigned short>(65535, QELS_TYPE_INT32);
  expect_integer_conversion<int>(1, QELS_TYPE_UINT8);
  expect_integer_conversion<unsigned>(4000000000u, QELS_TYPE_INT64);
  expect_integer_conversion<long>(-40000, QELS_TYPE_INT32);
  expect_integer_conversion<long long>(INT64_MIN, QELS_TYPE_INT64);
  expect_integer_conversion<unsigned long long>(INT64_MAX, QELS_TYPE_INT64);
  EXPECT_THROW(qels::value(std::uint64_t{INT64_MAX} + 1), qels::error);

  const qels::value half_float = 0.5f, half = 0.5, letter = 'x';
  EXPECT_EQ(QELS_TYPE_FLOAT32, half_float.type());
  EXPECT_EQ(QELS_TYPE_FLOAT64, half.type());
  EXPECT_EQ(QELS_TYPE_CHAR, letter.type());
  const std::string owned = "st\0ring"s;
  const qels::value literal = "text", from_string = owned, from_view = "view"sv;
  EXPECT_EQ("text", literal.as_string());
  EXPECT_EQ(owned, from_string.as_string());
  EXPECT_EQ("view", from_view.as_string());
  EXPECT_THROW(qels::value(static_cast<const char *>(nullptr)), qels::error);
}

TEST_F(CppInterface, ContainersComeFromInitializerLists) {
  const qels::value list =
      qels::value::array({1, 2.5, "x", nullptr, qels::value::array({true}), qels::value::object()});
  ASSERT_EQ(6u, list.size());
  EXPECT_EQ(
      "[[][#][U][6]\n"
      "    [U][1]\n"
      "    [D][2.500000]\n"
      "    [S][U][1][x]\n"
      "    [Z]\n"
      "    [[]\n"
      "        [T]\n"
      "    []]\n"
      "    [{][}]\n"
      "[]]",
      qels::print(list));

  const qels::value doc = qels::value::object({{"a", 1}, {"b", "x"}, {"a", 2}}, lib());
  ASSERT_EQ(2u, doc.size());
  EXPECT_EQ(2, doc["a"].get<int>());  // the last value of a key given twice
  EXPECT_EQ("x", doc["b"].get<std::string>());
  // Items made by a conversion are moved into the container's own context.
  EXPECT_EQ(lib(), doc["b"].get()->lib);
  EXPECT_EQ(0u, qels::value::array({}).size());
  EXPECT_TRUE(qels::value::object({}).is_object());
}

TEST_F(CppInterface, OperatorBracketsTakeConvertedValues) {
  qels::value doc = qels::value::object(lib());
  doc["n"] = 1;
  doc["s"] = "x";
  doc["z"] = nullptr;
  doc["list"] = qels::value::array({1, 2}, lib());
  doc["list"][0] = 2.5;
  EXPECT_EQ(1, doc["n"].get<long>());
  EXPECT_EQ("x", doc["s"].get<std::string>());
  EXPECT_TRUE(doc["z"].is_null());
  EXPECT_EQ(2.5, doc["list"][0].get<double>());
  EXPECT_EQ(2, doc["list"][1].get<int>());
}

TEST_F(CppInterface, GetReadsTheTypeAskedForOrThrows) {
  const qels::value doc = qels::value::object(
      {{"i16", 300}, {"neg", -1}, {"f32", 0.5f}, {"t", true}, {"c", 'c'}, {"z", nullptr}}, lib());
  EXPECT_EQ(300, doc["i16"].get<int>());
  EXPECT_EQ(300u, doc["i16"].get<std::uint16_t>());
  EXPECT_THROW(doc["i16"].get<std::uint8_t>(), qels::error);
  EXPECT_THROW(doc["neg"].get<unsigned long long>(), qels::error);
  EXPECT_EQ(-1, doc["neg"].get<std::int64_t>());
  EXPECT_EQ(0.5, doc["f32"].get<double>());
  EXPECT_EQ(0.5f, doc["f32"].get<float>());
  EXPECT_TRUE(doc["t"].get<bool>());
  EXPECT_EQ('c', doc["c"].get<char>());
  EXPECT_EQ(nullptr, doc["z"].get<std::nullptr_t>());
  EXPECT_THROW(doc["t"].get<std::nullptr_t>(), qels::error);
  EXPECT_THROW(doc["i16"].get<std::string>(), qels::error);
  EXPECT_THROW(doc["c"].get<int>(), qels::error);
}

TEST_F(CppInterface, EquivalenceSurvivesTheRoundTripWhereEqualityDoesNot) {
  const qels::value doc =
      qels::value::object({{"sizes", qels::value::array({1, 300, 300, 300, 300})}}, lib());
  const qels::value back = qels::parse(qels::write(doc), std::nullopt, lib());
  EXPECT_FALSE(doc == back);  // the writer made the sizes a typed int16 array
  EXPECT_TRUE(qels::equivalent(doc, back));
  EXPECT_TRUE(qels::equivalent(back["sizes"][0], 1));
  EXPECT_FALSE(qels::equivalent(back["sizes"][0], 1.0));
}

TEST_F(CppInterface, ParseReadsExactlyOneValue) {
  EXPECT_EQ(300, qels::parse(from_hex("49 01 2c"), std::nullopt, lib()).get<int>());
  struct Case {
    const char *hex;
    const char *message;
    std::uint64_t offset;
  };
  const Case refused[] = {
      {"5a 5a", "Expected one value, found more", 1},
      {"5b 55 01", "Unexpected end of input inside a value", 3},
      {"5b ff", "At 1 [255] unknown marker", 1},
  };
  for (const Case &c : refused) {
    try {
      qels::parse(from_hex(c.hex), std::nullopt, lib());
      ADD_FAILURE() << c.hex << ": no parse_error";
    } catch (const qels::parse_error &failure) {
      EXPECT_STREQ(c.message, failure.what());
      EXPECT_EQ(c.offset, failure.offset());
    }
  }
  // The finish of a cut stream says where it ended too.
  qels::parser cut([](qels::value) {}, std::nullopt, lib());
  cut.parse(from_hex("5a 5b"));
  try {
    cut.finish();
    FAIL() << "no parse_error";
  } catch (const qels::parse_error &failure) {
    EXPECT_EQ(2u, failure.offset());
  }
}

TEST_F(CppInterface, RangesAreStandardInputRanges) {
  const qels::value list = qels::value::array({1, 2, 3}, lib());
  const qels::array_range items = list.items();
  auto it = items.begin();
  const qels::value_ref first = *it++;
  EXPECT_EQ(1, first.get<int>());
  EXPECT_EQ(2, it->get<int>());
  // Standard algorithms over the const range.
  EXPECT_EQ(2, std::count_if(items.begin(), items.end(),
                             [](const qels::value_ref &item) { return item.get<int>() > 1; }));
  const std::vector<qels::value_ref> copied(items.begin(), items.end());
  EXPECT_EQ(3u, copied.size());
  const qels::value doc = qels::value::object({{"a", 1}, {"b", 2}}, lib());
  const qels::object_range members = doc.members();
  std::vector<std::string> keys;
  std::transform(members.begin(), members.end(), std::back_inserter(keys),
                 [](const qels::member &m) { return m.key; });
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys);
}

TEST_F(CppInterface, TypeNamesComeFromTheLibrary) {
  EXPECT_EQ("int16", qels::type_name(QELS_TYPE_INT16));
  EXPECT_EQ("high-precision number", qels::type_name(QELS_TYPE_HPN));
  EXPECT_THROW(qels::type_name(static_cast<qels_prmtv_type>(16)), qels::error);
}

}  // namespace
