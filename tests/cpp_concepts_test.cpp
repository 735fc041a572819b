// What the C++ interface promises at compile time: the conversions a JSON library's users
// write (and none that would silently take over or misread a pointer), standard input
// iterators, and in C++20 ranges that the standard views accept. Built as C++17 and as C++20.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qelsc/qelsc.hpp"

#if defined(__cpp_lib_ranges)
#include <ranges>
#endif

namespace {

// ---- conversions ----------------------------------------------------------------------------

template <typename... T>
constexpr bool all_convert = (std::is_convertible_v<T, qels::value> && ...);

static_assert(
    all_convert<std::nullptr_t, bool, char, signed char, unsigned char, short, unsigned short, int,
                unsigned, long, unsigned long, long long, unsigned long long, float, double,
                const char *, char *, std::string, const std::string &, std::string_view>);
// A C value is taken over only by name; other pointers do not become true.
static_assert(!std::is_convertible_v<qels_prmtv *, qels::value>);
static_assert(std::is_constructible_v<qels::value, qels_prmtv *>);
static_assert(!std::is_convertible_v<int *, qels::value>);
static_assert(!std::is_convertible_v<const void *, qels::value>);
// Values are moved, never copied.
static_assert(!std::is_copy_constructible_v<qels::value>);
static_assert(std::is_nothrow_move_constructible_v<qels::value>);
// A slot takes converted values.
static_assert(std::is_assignable_v<qels::slot &, int>);
static_assert(std::is_assignable_v<qels::slot &, const char *>);
static_assert(std::is_assignable_v<qels::slot &, std::nullptr_t>);
// Equality stays exact and takes values only: v == 1 would compare types too.
template <typename A, typename B, typename = void>
constexpr bool comparable = false;
template <typename A, typename B>
constexpr bool comparable<A, B, std::void_t<decltype(std::declval<A>() == std::declval<B>())>> =
    true;
static_assert(comparable<const qels::value &, const qels::value_ref &>);
static_assert(!comparable<const qels::value &, int>);

// ---- iterators ------------------------------------------------------------------------------

template <typename Range>
constexpr bool standard_input_range() {
  using iterator = decltype(std::declval<const Range &>().begin());
  using traits = std::iterator_traits<iterator>;
  static_assert(std::is_same_v<typename traits::iterator_category, std::input_iterator_tag>);
  static_assert(std::is_same_v<decltype(std::declval<iterator &>()++), iterator>);
  static_assert(std::is_same_v<decltype(std::declval<const Range &>().end()), iterator>);
  static_assert(std::is_default_constructible_v<iterator> && std::is_copy_assignable_v<iterator>);
#if defined(__cpp_lib_ranges)
  static_assert(std::input_iterator<iterator>);
  static_assert(std::ranges::input_range<Range>);
  static_assert(std::ranges::input_range<const Range>);
  static_assert(std::ranges::viewable_range<Range>);  // a range returned by value, too
  static_assert(std::is_same_v<std::ranges::iterator_t<const Range>, iterator>);
#endif
  return true;
}
static_assert(standard_input_range<qels::array_range>());
static_assert(standard_input_range<qels::object_range>());

// ---- the same at run time ------------------------------------------------------------------

// clang 14 cannot compile the views of libstdc++ 12 over any range (a std::vector's neither),
// although it takes the concepts above: the views run where the toolchain has them.
#if defined(__cpp_lib_ranges) && !(defined(__clang__) && __clang_major__ < 15)
#define QELSC_TEST_VIEWS 1
#endif

TEST(CppConcepts, RangesWorkWithTheStandardLibrary) {
  const qels::value list = qels::value::array({1, 300, "x", 2});
  std::vector<std::int64_t> numbers;
#if defined(QELSC_TEST_VIEWS)
  for (const qels::value_ref &item :
       list.items() | std::views::filter([](const qels::value_ref &v) { return v.is_int(); }))
    numbers.push_back(item.get<std::int64_t>());
#else
  const qels::array_range items = list.items();
  for (auto it = items.begin(); it != items.end(); it++)
    if (it->is_int()) numbers.push_back(it->get<std::int64_t>());
#endif
  EXPECT_EQ((std::vector<std::int64_t>{1, 300, 2}), numbers);
}

}  // namespace
