#ifndef QELSC_QELSC_HPP
#define QELSC_QELSC_HPP

/* qelsc for C++17 and later: a header-only layer over the C interface of qelsc.h.
 *
 *   qels::value doc = qels::value::object();
 *   doc["name"] = qels::value::string("qelsc");
 *   std::vector<std::uint8_t> bytes = qels::write(doc);
 *   for (qels::value& v : qels::parse_all(bytes)) std::cout << qels::print(v) << '\n';
 *
 * Owners. qels::library, qels::value, qels::parser and qels::writer each own one C object and
 * release it through its C destructor; they are move-only. A moved-from owner holds nothing.
 * qels::value_ref lends a value without owning it (what containers and iterators hand out):
 * it is valid as long as the value it refers to lives and stays in its container. A value_ref
 * cannot be assigned a value (that would only rebind the reference); qels::slot, what
 * operator[] on a qels::value returns, is the place in the container, and assigning to it
 * stores the value there: doc["ratio"] = qels::value::float64(0.5).
 *
 * Library context. Every function that creates something takes an optional library; without
 * one it uses qels::default_library(), a context with the process's malloc and free, the
 * growable array and the list dictionary, which lives for the whole program. A qels::library
 * of your own must outlive every value, parser and writer made with it.
 *
 * Errors. Every refusal of the C interface, a wrong type asked of a value, a number that the
 * type asked for cannot hold, a missing key or an index out of range is thrown as qels::error;
 * parse errors as qels::parse_error, which holds the parser's message. Exceptions never pass
 * through the C library: callbacks catch them and the call that ran the callback throws them
 * again once the library has returned.
 *
 * Threads: as in C. Different objects may be used on different threads; one object must not be
 * used by two threads at once. */

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "qelsc/qelsc.hpp needs C++17 or later; C programs include qelsc/qelsc.h"
#endif
#if !defined(__cpp_exceptions)
#error "qelsc/qelsc.hpp reports errors as exceptions; C++ without exceptions uses qelsc/qelsc.h"
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "qelsc/qelsc.h"

namespace qels {

/** Thrown for every failure of this interface. */
class error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/** Thrown by parsing when the input is malformed or passes a limit; what() is the parser's
 * message, as the C error callback receives it, and offset() the position of the byte refused
 * in the whole input (qels_parser_get_offset), or the input's length when it ended inside a
 * value. */
class parse_error : public error {
 public:
  using error::error;
  parse_error(const std::string &message, std::uint64_t offset) : error(message), offset_(offset) {}
  std::uint64_t offset() const noexcept { return offset_; }

 private:
  std::uint64_t offset_ = 0;
};

namespace detail {

inline void check(qels_result result, const char *what) {
  if (result != QELS_OK) throw error(std::string("qelsc: ") + what);
}

/* Lengths and counts of the C interface are 32-bit. */
inline std::uint32_t length32(std::size_t length, const char *what) {
  if (length > UINT32_MAX) throw error(std::string("qelsc: ") + what + " longer than 4 GiB - 1");
  return static_cast<std::uint32_t>(length);
}

/* Keeps the first exception a callback raised, to be thrown once control is back in C++. */
class pending_exception {
 public:
  void capture() noexcept {
    if (!exception_) exception_ = std::current_exception();
  }
  bool captured() const noexcept { return static_cast<bool>(exception_); }
  void rethrow_if_any() {
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
  }

 private:
  std::exception_ptr exception_;
};

template <typename T>
constexpr bool is_byte_like = sizeof(T) == 1 &&
                              (std::is_integral_v<T> || std::is_same_v<T, std::byte>);

/* The integer types that stand for numbers: every integral type but bool and the character
 * types (char is a UBJSON char; wchar_t and the charN_t types have no counterpart). */
template <typename T>
constexpr bool is_number_integer =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>
#if defined(__cpp_char8_t)
    && !std::is_same_v<T, char8_t>
#endif
    ;

/* Whether an int64 holds a number that T holds too. */
template <typename T>
constexpr bool fits_in(std::int64_t number) noexcept {
  if constexpr (std::is_signed_v<T>)
    return number >= std::numeric_limits<T>::min() && number <= std::numeric_limits<T>::max();
  else
    return number >= 0 && static_cast<std::uint64_t>(number) <= std::numeric_limits<T>::max();
}

/* An integer of any type as the int64 that the C interface takes. */
template <typename T>
std::int64_t as_int64(T number) {
  if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
    if (number > static_cast<std::uint64_t>(INT64_MAX))
      throw error("qelsc: the integer is beyond the int64 range of UBJSON");
  }
  return static_cast<std::int64_t>(number);
}

template <typename>
constexpr bool always_false = false;

}  // namespace detail

/* ---- bytes ------------------------------------------------------------------------------- */

/** A read-only view of bytes: from a pointer and a length, or from any contiguous container of
 * one-byte elements (std::vector<std::uint8_t>, std::string, std::string_view, std::array,
 * C arrays, std::span in C++20). It never owns what it shows. */
class byte_span {
 public:
  constexpr byte_span() noexcept = default;
  byte_span(const void *data, std::size_t size) noexcept
      : data_(static_cast<const std::uint8_t *>(data)), size_(size) {}
  template <typename Container,
            typename Element = std::remove_cv_t<
                std::remove_pointer_t<decltype(std::data(std::declval<const Container &>()))>>,
            typename = std::enable_if_t<detail::is_byte_like<Element> &&
                                        !std::is_same_v<std::decay_t<Container>, byte_span>>>
  byte_span(const Container &bytes) noexcept  // NOLINT: converting on purpose
      : byte_span(std::data(bytes), std::size(bytes)) {}
  /** A string literal would bring its terminating zero along as one more byte of input; pass
   * std::string_view("...") instead. */
  template <std::size_t N>
  byte_span(const char (&)[N]) = delete;

  const std::uint8_t *data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint8_t *begin() const noexcept { return data_; }
  const std::uint8_t *end() const noexcept { return data_ + size_; }

 private:
  const std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
};

/* ---- library context --------------------------------------------------------------------- */

/** The context used when none is given: malloc and free, the growable array, the list
 * dictionary. It is never released, so values with static storage may use it until the very
 * end of the program. (A context record holds more than its public fields: it is kept as the
 * library made it, never copied.) */
inline qels_library *default_library() {
  static qels_library *const instance = [] {
    qels_library *made = nullptr;
    detail::check(qels_library_new_stdlib(&made), "cannot create the library context");
    return made;
  }();
  return instance;
}

/** Owns a qels_library (released with qels_library_free). */
class library {
 public:
  class builder;

  /** A context with the defaults. */
  library() { detail::check(qels_library_new_stdlib(&lib_), "cannot create the library context"); }
  /** Takes over a context made through the C interface (null: holds nothing). */
  explicit library(qels_library *adopted) noexcept : lib_(adopted) {}
  library(library &&other) noexcept : lib_(std::exchange(other.lib_, nullptr)) {}
  library &operator=(library &&other) noexcept {
    if (this != &other) {
      reset();
      lib_ = std::exchange(other.lib_, nullptr);
    }
    return *this;
  }
  library(const library &) = delete;
  library &operator=(const library &) = delete;
  ~library() { reset(); }

  qels_library *get() const noexcept { return lib_; }
  /** Gives up ownership; the caller releases the context with qels_library_free. */
  qels_library *release() noexcept { return std::exchange(lib_, nullptr); }

 private:
  void reset() noexcept {
    if (lib_ != nullptr) static_cast<void>(qels_library_free(&lib_));
  }
  qels_library *lib_ = nullptr;
};

/** Owns a qels_library_builder; every setter returns the builder, so calls chain:
 *   qels::library lib = qels::library::builder()
 *                           .glue_dict_builder(qels_glue_dict_lexmap_builder_new)
 *                           .build(); */
class library::builder {
 public:
  builder() {
    detail::check(qels_library_builder_new(&builder_), "cannot create a library builder");
  }
  builder(builder &&other) noexcept : builder_(std::exchange(other.builder_, nullptr)) {}
  builder &operator=(builder &&other) noexcept {
    if (this != &other) {
      reset();
      builder_ = std::exchange(other.builder_, nullptr);
    }
    return *this;
  }
  builder(const builder &) = delete;
  builder &operator=(const builder &) = delete;
  ~builder() { reset(); }

  builder &alloc_f(qels_library_alloc_f function) {
    detail::check(qels_library_builder_set_alloc_f(builder_, function), "alloc_f refused");
    return *this;
  }
  builder &free_f(qels_library_free_f function) {
    detail::check(qels_library_builder_set_free_f(builder_, function), "free_f refused");
    return *this;
  }
  builder &glue_array_builder(qels_glue_array_builder_new_f function) {
    detail::check(qels_library_builder_set_glue_array_builder(builder_, function),
                  "array container builder refused");
    return *this;
  }
  builder &glue_dict_builder(qels_glue_dict_builder_new_f function) {
    detail::check(qels_library_builder_set_glue_dict_builder(builder_, function),
                  "dictionary container builder refused");
    return *this;
  }
  /** An arena context (see qelsc/library.h): for one thread at a time, and its release
   * releases everything still made with it. */
  builder &arena(bool on = true) {
    detail::check(qels_library_builder_set_arena(builder_, on ? QELS_TRUE : QELS_FALSE),
                  "arena setting refused");
    return *this;
  }
  /** A new context from the defaults and every setting made; the builder stays usable. */
  library build() const {
    qels_library *made = nullptr;
    detail::check(qels_library_builder_build(builder_, &made), "cannot build the library context");
    return library(made);
  }

 private:
  void reset() noexcept {
    if (builder_ != nullptr) static_cast<void>(qels_library_builder_free(&builder_));
  }
  qels_library_builder *builder_ = nullptr;
};

/** The library argument of every constructor: a qels::library, a C context, or nothing for
 * qels::default_library(). It only refers to the context. */
class library_ref {
 public:
  library_ref() : lib_(default_library()) {}
  library_ref(const library &lib) noexcept : lib_(lib.get()) {}  // NOLINT: converting
  library_ref(qels_library *lib) noexcept : lib_(lib) {}         // NOLINT: converting
  qels_library *get() const noexcept { return lib_; }

 private:
  qels_library *lib_;
};

/** major << 16 | minor << 8 | patch of the library linked. The headers' own version is
 * QELSC_VERSION (qelsc/version.h). */
inline std::uint64_t version() noexcept {
  std::uint64_t packed = 0;
  qels_get_version(&packed);
  return packed;
}

/** Whether the library linked suits the headers this program was compiled with: the same major
 * and minor version (qels_is_compatible on QELSC_VERSION). A program that may meet another
 * build of the shared library than its own can check this once at start. */
inline bool is_compatible() noexcept {
  qels_bool compatible = QELS_FALSE;
  qels_is_compatible(QELSC_VERSION, &compatible);
  return compatible == QELS_TRUE;
}

/** The name of a value type ("int16", "high-precision number", ...: qels_prmtv_type_name);
 * throws qels::error for a number that is no type. */
inline std::string_view type_name(qels_prmtv_type type) {
  const char *name = qels_prmtv_type_name(type);
  if (name == nullptr) throw error("qelsc: no value type has the number " + std::to_string(type));
  return name;
}

/* ---- values ------------------------------------------------------------------------------ */

class value;
class slot;
class array_range;
class object_range;
namespace detail {
class list_item;
class member_item;
}  // namespace detail

/* ---- packed arrays: the numbers view ------------------------------------------------------ */

/** The numbers of a packed array (qels_prmtv_array_numbers), lent: valid until the array changes
 * or is released. std::span<const T> in C++20, a pointer and a size with the same accessors in
 * C++17. */
#if __cplusplus >= 202002L
template <typename T>
using numbers_view = std::span<const T>;
#else
template <typename T>
class numbers_view {
 public:
  constexpr numbers_view() noexcept = default;
  constexpr numbers_view(const T *data, std::size_t size) noexcept : data_(data), size_(size) {}
  constexpr const T *data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const T *begin() const noexcept { return data_; }
  constexpr const T *end() const noexcept { return data_ + size_; }
  constexpr const T &operator[](std::size_t index) const noexcept { return data_[index]; }

 private:
  const T *data_ = nullptr;
  std::size_t size_ = 0;
};
#endif

namespace detail {
/** The value type of a packed array of T: one of the seven fixed-size number types. */
template <typename T>
constexpr qels_prmtv_type packed_type() noexcept {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return QELS_TYPE_INT8;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return QELS_TYPE_UINT8;
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return QELS_TYPE_INT16;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return QELS_TYPE_INT32;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return QELS_TYPE_INT64;
  else if constexpr (std::is_same_v<T, float>)
    return QELS_TYPE_FLOAT32;
  else {
    static_assert(std::is_same_v<T, double>,
                  "packed arrays hold int8_t, uint8_t, int16_t, int32_t, int64_t, float or double");
    return QELS_TYPE_FLOAT64;
  }
}
}  // namespace detail

/** A value lent, not owned: what containers, iterators and the accessors of qels::value hand
 * out. Every read accessor of qels::value is here; it throws qels::error when the value is of
 * another type. */
class value_ref {
 public:
  value_ref() noexcept = default;
  explicit value_ref(qels_prmtv *value) noexcept : value_(value) {}
  value_ref(const value_ref &) noexcept = default;
  value_ref &operator=(const value_ref &) noexcept = default;
  /* Assigning a value to a reference would only rebind the reference and release the value:
   * store values through a qels::slot (operator[] on a qels::value) or with set(). */
  value_ref &operator=(const value &) = delete;
  value_ref &operator=(value &&) = delete;

  qels_prmtv *get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != nullptr; }

  qels_prmtv_type type() const {
    qels_prmtv_type type = QELS_TYPE_NULL;
    require_value();
    detail::check(qels_prmtv_get_type(value_, &type), "value of an unknown type");
    return type;
  }

  bool is_null() const { return ask(qels_prmtv_is_null); }
  bool is_noop() const { return ask(qels_prmtv_is_noop); }
  /** True or false: the two shared constants. */
  bool is_bool() const { return ask(qels_prmtv_is_true) || ask(qels_prmtv_is_false); }
  /** Any of the five integer types. */
  bool is_int() const { return ask(qels_prmtv_is_int); }
  bool is_float() const { return ask(qels_prmtv_is_float32) || ask(qels_prmtv_is_float64); }
  bool is_char() const { return ask(qels_prmtv_is_char); }
  bool is_string() const { return ask(qels_prmtv_is_str); }
  bool is_hpn() const { return ask(qels_prmtv_is_hpn); }
  bool is_array() const { return ask(qels_prmtv_is_array); }
  bool is_object() const { return ask(qels_prmtv_is_object); }

  bool as_bool() const {
    if (ask(qels_prmtv_is_true)) return true;
    if (ask(qels_prmtv_is_false)) return false;
    throw error("qelsc: value is not true or false");
  }
  /* Numbers, across widths: each integer accessor takes a value of any of the five integer
   * types, each float accessor any integer or float type, and returns the number in the type
   * asked for. A conversion that would change the number (300 as an int8, 2^53 + 1 as a
   * double, 0.1 as a float32) throws qels::error, as does a value that is no number. NaNs and
   * infinities pass between the float types. */
  std::int8_t as_int8() const { return integer_as<std::int8_t>("an int8"); }
  std::uint8_t as_uint8() const { return integer_as<std::uint8_t>("a uint8"); }
  std::int16_t as_int16() const { return integer_as<std::int16_t>("an int16"); }
  std::int32_t as_int32() const { return integer_as<std::int32_t>("an int32"); }
  std::int64_t as_int64() const { return integer_as<std::int64_t>("an int64"); }
  /** The same as as_int64(). */
  std::int64_t as_int() const { return as_int64(); }
  float as_float32() const;
  double as_float64() const;
  /** The same as as_float64(). */
  double as_double() const { return as_float64(); }
  char as_char() const { return read<char>(qels_prmtv_char_get, "a char"); }
  /** The text of a string value (any bytes, NUL included). */
  std::string as_string() const {
    return text(qels_prmtv_str_get_length, qels_prmtv_str_copy_text, "a string");
  }
  /** The decimal text of a high-precision number. */
  std::string as_hpn() const {
    return text(qels_prmtv_hpn_get_length, qels_prmtv_hpn_copy_text, "a high-precision number");
  }

  /** The value as T, checked as the as_ accessors check: std::nullptr_t (the null value), bool,
   * any integer type (the number must fit), float, double, char and std::string (a string's
   * text). Throws qels::error for a value of another kind or a number that T cannot hold.
   * Text is copied: values keep no terminated text to point into, so there is no
   * get<const char *>() or get<std::string_view>(). */
  template <typename T>
  T get() const {
    if constexpr (std::is_same_v<T, std::nullptr_t>) {
      if (!is_null()) throw error("qelsc: value is not null");
      return nullptr;
    } else if constexpr (std::is_same_v<T, bool>) {
      return as_bool();
    } else if constexpr (std::is_same_v<T, char>) {
      return as_char();
    } else if constexpr (detail::is_number_integer<T>) {
      return integer_as<T>("the integer type asked for");
    } else if constexpr (std::is_same_v<T, float>) {
      return as_float32();
    } else if constexpr (std::is_same_v<T, double>) {
      return as_float64();
    } else if constexpr (std::is_same_v<T, std::string>) {
      return as_string();
    } else {
      static_assert(detail::always_false<T>,
                    "qels::value::get<T>: T is std::nullptr_t, bool, an integer type, float, "
                    "double, char or std::string");
    }
  }

  /** The item count of an array or the member count of an object. */
  std::size_t size() const {
    require_value();
    std::uint32_t length = 0;
    if (qels_prmtv_array_get_length(value_, &length) == QELS_OK ||
        qels_prmtv_object_get_length(value_, &length) == QELS_OK)
      return length;
    throw error("qelsc: value is not an array or an object");
  }
  bool empty() const { return size() == 0; }

  /** The array item at `index`; throws past the end. (On a qels::value that is not const,
   * operator[] gives a qels::slot, which can also be assigned.) */
  value_ref operator[](std::size_t index) const { return at(index); }
  value_ref at(std::size_t index) const {
    require(qels_prmtv_is_array, "an array");
    qels_prmtv *item = nullptr;
    if (index > UINT32_MAX ||
        qels_prmtv_array_get_at(value_, static_cast<std::uint32_t>(index), &item) != QELS_OK)
      throw error("qelsc: array index out of range");
    return value_ref(item);
  }
  /** The object member under `key`; throws when there is none. */
  value_ref operator[](std::string_view key) const { return at(key); }
  value_ref at(std::string_view key) const {
    if (std::optional<value_ref> member = find(key)) return *member;
    throw error("qelsc: no member \"" + std::string(key) + "\"");
  }
  /** The object member under `key`, or nothing. */
  std::optional<value_ref> find(std::string_view key) const {
    require(qels_prmtv_is_object, "an object");
    qels_prmtv *member = nullptr;
    if (qels_prmtv_object_get(value_, detail::length32(key.size(), "key"), key.data(), &member) !=
        QELS_OK)
      return std::nullopt;
    return value_ref(member);
  }
  bool contains(std::string_view key) const { return find(key).has_value(); }

  /** The items of an array, for range-for: for (qels::value_ref item : v.items()). */
  array_range items() const;
  /** The members of an object, in the container's order:
   * for (const auto &[key, member] : v.members()). */
  object_range members() const;

  /** A deep copy of the value that the caller owns, made through the value's own library (the
   * default library for the shared constants) or through `lib` (qels_prmtv_copy). */
  value copy() const;
  value copy(library_ref lib) const;

  /** Deep equality (qels_prmtv_equal): the same types and payloads, objects as key sets. An
   * empty reference equals only an empty one. It is exact, and a value read back may hold
   * wider integers than the value written: qels::equivalent compares numbers by value. (There
   * is no v == 1 for that reason; ask qels::equivalent(v, 1) or v.get<int>() == 1.) */
  friend bool operator==(const value_ref &a, const value_ref &b) {
    if (a.value_ == nullptr || b.value_ == nullptr) return a.value_ == b.value_;
    int same = 0;
    detail::check(qels_prmtv_equal(a.value_, b.value_, &same), "cannot compare the values");
    return same == 1;
  }
  friend bool operator!=(const value_ref &a, const value_ref &b) { return !(a == b); }

  /** The one-line description used in diagnostics ("int8 -1", "str 3 <abc>", "array 2"). */
  std::string debug_string() const {
    std::uint32_t length = 0;
    require_value();
    detail::check(qels_prmtv_debug_string_get_length(value_, &length), "no description");
    std::string description(std::size_t{length} + 1, '\0');
    detail::check(qels_prmtv_debug_string_copy(value_, description.data()), "no description");
    description.resize(length);
    return description;
  }

  /** The numbers of an array that keeps its items packed as T; throws qels::error for any
   * other value (an array packed as another type, or holding records). */
  template <typename T>
  numbers_view<T> numbers() const {
    qels_prmtv_type type = QELS_TYPE_NULL;
    const void *items = nullptr;
    std::uint32_t count = 0;
    require_value();
    if (qels_prmtv_array_numbers(value_, &type, &items, &count) != QELS_OK ||
        type != detail::packed_type<T>())
      throw error("qelsc: the value is not an array packed as numbers of the type asked for");
    return numbers_view<T>(static_cast<const T *>(items), count);
  }

 protected:
  using predicate_f = qels_result (*)(const qels_prmtv *, qels_bool *);

  void require_value() const {
    if (value_ == nullptr)
      throw error("qelsc: no value (a member that is missing, or an empty qels::value)");
  }

  bool ask(predicate_f predicate) const {
    qels_bool answer = QELS_FALSE;
    require_value();
    detail::check(predicate(value_, &answer), "cannot ask the value");
    return answer == QELS_TRUE;
  }
  void require(predicate_f predicate, const char *kind) const {
    if (!ask(predicate)) throw error(std::string("qelsc: value is not ") + kind);
  }
  template <typename T>
  T read(qels_result (*getter)(const qels_prmtv *, T *), const char *kind) const {
    T payload{};
    require_value();
    if (getter(value_, &payload) != QELS_OK)
      throw error(std::string("qelsc: value is not ") + kind);
    return payload;
  }
  static error lossy(const char *kind) {
    return error(std::string("qelsc: the number does not fit in ") + kind + " without loss");
  }
  template <typename T>
  T integer_as(const char *kind) const {
    const std::int64_t number = read<std::int64_t>(qels_prmtv_int_get, "an integer");
    if (!detail::fits_in<T>(number)) throw lossy(kind);
    return static_cast<T>(number);
  }
  /* An integer as a float type, when that holds it exactly. Every int64 is within the range of
   * both float types, and a result at 2^63 or beyond came from rounding up. */
  template <typename Float>
  Float integer_as_float(const char *kind) const {
    const std::int64_t number = read<std::int64_t>(qels_prmtv_int_get, "a number");
    const auto converted = static_cast<Float>(number);
    constexpr Float kLimit = static_cast<Float>(9223372036854775808.0);
    if (!(converted < kLimit) || static_cast<std::int64_t>(converted) != number) throw lossy(kind);
    return converted;
  }
  bool is_type(qels_prmtv_type wanted) const {
    qels_prmtv_type type = QELS_TYPE_NULL;
    return qels_prmtv_get_type(value_, &type) == QELS_OK && type == wanted;
  }
  std::string text(qels_result (*get_length)(const qels_prmtv *, std::uint32_t *),
                   qels_result (*copy)(const qels_prmtv *, char *), const char *kind) const {
    std::uint32_t length = 0;
    require_value();
    if (get_length(value_, &length) != QELS_OK)
      throw error(std::string("qelsc: value is not ") + kind);
    std::string result(length, '\0');
    detail::check(copy(value_, result.data()), "cannot copy the text");
    return result;
  }

  qels_prmtv *value_ = nullptr;
};

/** Deep equivalence (qels_prmtv_equivalent): as ==, but integers of any widths compare by value
 * and a float32 equals a float64 of the same value, so that a value written and read back is
 * equivalent to itself; qels::equivalent(doc["n"], 1) asks whether the member is the number 1
 * in any integer width. An empty reference is equivalent only to an empty one. */
inline bool equivalent(const value_ref &a, const value_ref &b) {
  if (a.get() == nullptr || b.get() == nullptr) return a.get() == b.get();
  int same = 0;
  detail::check(qels_prmtv_equivalent(a.get(), b.get(), &same), "cannot compare the values");
  return same == 1;
}

inline double value_ref::as_float64() const {
  if (is_type(QELS_TYPE_FLOAT64)) return read<double>(qels_prmtv_float64_get, "a float64");
  if (is_type(QELS_TYPE_FLOAT32)) return read<float>(qels_prmtv_float32_get, "a float32");
  return integer_as_float<double>("a float64");
}

inline float value_ref::as_float32() const {
  if (is_type(QELS_TYPE_FLOAT32)) return read<float>(qels_prmtv_float32_get, "a float32");
  if (!is_type(QELS_TYPE_FLOAT64)) return integer_as_float<float>("a float32");
  const double number = read<double>(qels_prmtv_float64_get, "a float64");
  if (std::isnan(number) || std::isinf(number)) return static_cast<float>(number);
  // A finite double beyond the float range has no float equal to it (and converting it would
  // be undefined).
  if (std::fabs(number) > std::numeric_limits<float>::max()) throw lossy("a float32");
  const auto converted = static_cast<float>(number);
  if (static_cast<double>(converted) != number) throw lossy("a float32");
  return converted;
}

/** Owns a value (released with qels_prmtv_free, which releases a container's whole tree).
 * Containers take their items over: push_back(std::move(item)), set(key, std::move(item)). */
class value : public value_ref {
 public:
  value() noexcept = default;
  /** Takes over a value made through the C interface or received from a C parser. */
  explicit value(qels_prmtv *adopted) noexcept : value_ref(adopted) {}

  /* Conversions, as a JSON library has them, each through qels::default_library() (the named
   * constructors below take a library): nullptr is null, a bool true or false, an integer of
   * any type the narrowest UBJSON integer that holds it (as integer(); an unsigned above the
   * int64 range throws qels::error), a float a float32, a double a float64, a char a UBJSON
   * char, and text a string. */
  value(std::nullptr_t) noexcept : value_ref(qels_prmtv_null()) {}  // NOLINT: converting
  value(bool truth) noexcept : value(boolean(truth)) {}             // NOLINT: converting
  template <typename Integer, std::enable_if_t<detail::is_number_integer<Integer>, int> = 0>
  value(Integer number) : value(integer(detail::as_int64(number))) {}  // NOLINT: converting
  value(float number) : value(float32(number)) {}                      // NOLINT: converting
  value(double number) : value(float64(number)) {}                     // NOLINT: converting
  value(char byte) : value(character(byte)) {}                         // NOLINT: converting
  value(const char *text) : value(string(text_of(text))) {}            // NOLINT: converting
  value(const std::string &text) : value(string(text)) {}              // NOLINT: converting
  value(std::string_view text) : value(string(text)) {}                // NOLINT: converting
  /* Any other pointer would otherwise become a bool; a C value is taken over explicitly, with
   * value(qels_prmtv *). */
  value(const volatile void *) = delete;
  value(value &&other) noexcept : value_ref(std::exchange(other.value_, nullptr)) {}
  value &operator=(value &&other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  value(const value &) = delete;
  value &operator=(const value &) = delete;
  ~value() { reset(); }

  /** Gives up ownership; the caller releases the value with qels_prmtv_free. */
  qels_prmtv *release() noexcept { return std::exchange(value_, nullptr); }

  /** The member under `key` or the item at `index` as a place that can be read (throwing when
   * the member is missing or the index past the end) and assigned: assigning a qels::value
   * moves it in (doc["a"] = qels::value::integer(1)), assigning a value_ref stores a copy
   * (doc["b"] = doc["a"]). On an object assignment sets the member, creating it when absent;
   * on an array it replaces the item. */
  slot operator[](std::string_view key);
  slot operator[](std::size_t index);
  value_ref operator[](std::string_view key) const { return at(key); }
  value_ref operator[](std::size_t index) const { return at(index); }

  /* The four shared constants need no library and cost nothing. */
  static value null() noexcept { return value(qels_prmtv_null()); }
  static value noop() noexcept { return value(qels_prmtv_noop()); }
  static value boolean(bool truth) noexcept {
    return value(truth ? qels_prmtv_true() : qels_prmtv_false());
  }

  /** An integer of the narrowest type that holds it (uint8, int8, int16, int32, int64). */
  static value integer(std::int64_t number, library_ref lib = {}) {
    return make(qels_prmtv_int, lib, number, "an integer");
  }
  static value int8(std::int8_t number, library_ref lib = {}) {
    return make(qels_prmtv_int8, lib, number, "an int8");
  }
  static value uint8(std::uint8_t number, library_ref lib = {}) {
    return make(qels_prmtv_uint8, lib, number, "a uint8");
  }
  static value int16(std::int16_t number, library_ref lib = {}) {
    return make(qels_prmtv_int16, lib, number, "an int16");
  }
  static value int32(std::int32_t number, library_ref lib = {}) {
    return make(qels_prmtv_int32, lib, number, "an int32");
  }
  static value int64(std::int64_t number, library_ref lib = {}) {
    return make(qels_prmtv_int64, lib, number, "an int64");
  }
  static value float32(float number, library_ref lib = {}) {
    return make(qels_prmtv_float32, lib, number, "a float32");
  }
  static value float64(double number, library_ref lib = {}) {
    return make(qels_prmtv_float64, lib, number, "a float64");
  }
  static value character(char byte, library_ref lib = {}) {
    return make(qels_prmtv_char, lib, byte, "a char");
  }
  /** A string holding a copy of the bytes (any bytes, NUL included). */
  static value string(std::string_view text, library_ref lib = {}) {
    return make_text(qels_prmtv_str, lib, text, "a string");
  }
  /** A high-precision number; the text must be a number in JSON syntax. */
  static value hpn(std::string_view text, library_ref lib = {}) {
    return make_text(qels_prmtv_hpn, lib, text, "a high-precision number (not a JSON number?)");
  }
  static value array(library_ref lib = {}) {
    qels_prmtv *made = nullptr;
    detail::check(qels_prmtv_array(lib.get(), &made), "cannot create an array");
    return value(made);
  }
  static value object(library_ref lib = {}) {
    qels_prmtv *made = nullptr;
    detail::check(qels_prmtv_object(lib.get(), &made), "cannot create an object");
    return value(made);
  }
  /** An array of the items, in order: qels::value::array({1, 2.5, "x"}). Each item is anything
   * a qels::value converts from, or a qels::value (moved in). */
  static value array(std::initializer_list<detail::list_item> items, library_ref lib = {});
  /** An object of the members: qels::value::object({{"a", 1}, {"b", "x"}}); a key given twice
   * keeps its last value. */
  static value object(std::initializer_list<detail::member_item> members, library_ref lib = {});
  /** A packed array holding a copy of the numbers (qels_prmtv_array_of_numbers); numbers<T>()
   * reads them, as on a value_ref. */
  using value_ref::numbers;
  template <typename T>
  static value numbers(const T *items, std::size_t count, library_ref lib = {}) {
    if (count > UINT32_MAX) throw error("qelsc: more numbers than an array holds");
    qels_prmtv *made = nullptr;
    detail::check(qels_prmtv_array_of_numbers(lib.get(), detail::packed_type<T>(), items,
                                              static_cast<std::uint32_t>(count), &made),
                  "cannot create the array of numbers");
    return value(made);
  }
  template <typename T>
  static value numbers(const std::vector<T> &items, library_ref lib = {}) {
    return numbers(items.data(), items.size(), lib);
  }

  /* Array changes. The item is taken over only when the array accepts it; when the call
   * throws, it is still the argument's. */
  void push_back(value &&item) {
    add(item, [](qels_prmtv *array, qels_prmtv *added) {
      return qels_prmtv_array_add_last(array, added);
    });
  }
  void push_front(value &&item) {
    add(item, [](qels_prmtv *array, qels_prmtv *added) {
      return qels_prmtv_array_add_first(array, added);
    });
  }
  /** Inserts before the item at `index`; `index` == size() appends. */
  void insert(std::size_t index, value &&item) {
    if (index > UINT32_MAX) throw error("qelsc: array index out of range");
    add(item, [index](qels_prmtv *array, qels_prmtv *added) {
      return qels_prmtv_array_add_at(array, static_cast<std::uint32_t>(index), added);
    });
  }
  /** Removes and releases the item at `index`. */
  void erase(std::size_t index) {
    require(qels_prmtv_is_array, "an array");
    if (index > UINT32_MAX ||
        qels_prmtv_array_delete_at(value_, static_cast<std::uint32_t>(index)) != QELS_OK)
      throw error("qelsc: array index out of range");
  }

  /* Object changes. */
  /** Stores the member under a copy of `key`, releasing the value it replaces. */
  void set(std::string_view key, value &&member) {
    require(qels_prmtv_is_object, "an object");
    refuse_self(member);
    detail::check(qels_prmtv_object_set(value_, detail::length32(key.size(), "key"), key.data(),
                                        member.get()),
                  "cannot set the member");
    member.release();
  }
  /** Removes and releases the member under `key`; false when there is none. */
  bool erase(std::string_view key) {
    require(qels_prmtv_is_object, "an object");
    return qels_prmtv_object_delete(value_, detail::length32(key.size(), "key"), key.data()) ==
           QELS_OK;
  }

  /** Removes the member under `key` (throwing when there is none) or the item at `index`
   * (throwing past the end) and hands it to the caller. The containers have no operation that
   * gives up an item without releasing it, so what is handed over is a copy (made through the
   * member's own library) and references into the member end with it. */
  value take(std::string_view key) {
    const value_ref member = at(key);
    value taken = member.copy(own_library_of(member));
    erase(key);
    return taken;
  }
  value take(std::size_t index) {
    const value_ref item = at(index);
    value taken = item.copy(own_library_of(item));
    erase(index);
    return taken;
  }

 private:
  template <typename T>
  static value make(qels_result (*constructor)(qels_library *, T, qels_prmtv **), library_ref lib,
                    T payload, const char *kind) {
    qels_prmtv *made = nullptr;
    detail::check(constructor(lib.get(), payload, &made),
                  (std::string("cannot create ") + kind).c_str());
    return value(made);
  }
  static value make_text(qels_result (*constructor)(qels_library *, std::uint32_t, const char *,
                                                    qels_prmtv **),
                         library_ref lib, std::string_view text, const char *kind) {
    qels_prmtv *made = nullptr;
    // A null pointer is refused by the C side even for empty text; string_view{} may hold one.
    const char *bytes = text.data() != nullptr ? text.data() : "";
    detail::check(constructor(lib.get(), detail::length32(text.size(), "text"), bytes, &made),
                  (std::string("cannot create ") + kind).c_str());
    return value(made);
  }
  static std::string_view text_of(const char *text) {
    if (text == nullptr) throw error("qelsc: a null const char * is no text");
    return text;
  }
  /* The library a part of this value belongs to; the shared constants belong to none. */
  qels_library *own_library_of(value_ref part) const noexcept {
    return part.get()->lib != nullptr ? part.get()->lib : value_->lib;
  }
  /* A value may not become its own item; the C interface cannot tell. */
  void refuse_self(const value &item) const {
    if (item.get() == value_ && value_ != nullptr)
      throw error("qelsc: a container cannot hold itself");
  }
  template <typename Adder>
  void add(value &item, Adder adder) {
    require(qels_prmtv_is_array, "an array");
    refuse_self(item);
    detail::check(adder(value_, item.get()), "cannot add the item");
    item.release();
  }
  void reset() noexcept {
    if (value_ != nullptr) static_cast<void>(qels_prmtv_free(&value_));
  }
};

/** qels::equivalent with anything a value converts from on one side: qels::equivalent(v, 1). */
template <typename T, typename = std::enable_if_t<std::is_convertible_v<T &&, value> &&
                                                  !std::is_base_of_v<value_ref, std::decay_t<T>>>>
bool equivalent(const value_ref &a, T &&b) {
  return equivalent(a, value(std::forward<T>(b)));
}
template <typename T, typename = std::enable_if_t<std::is_convertible_v<T &&, value> &&
                                                  !std::is_base_of_v<value_ref, std::decay_t<T>>>>
bool equivalent(T &&a, const value_ref &b) {
  return equivalent(value(std::forward<T>(a)), b);
}

/* ---- initializer lists ------------------------------------------------------------------- */

namespace detail {

/* One item of an initializer list. The list hands out its elements as const, and a value can
 * only be moved: the item keeps its value in a mutable member, which the container takes
 * once. Only what converts to a value implicitly is an item (a C value must be taken over by
 * name, with qels::value(qels_prmtv *)). */
class list_item {
 public:
  template <typename T, typename = std::enable_if_t<std::is_convertible_v<T &&, value> &&
                                                    !std::is_same_v<std::decay_t<T>, list_item>>>
  list_item(T &&made) : value_(std::forward<T>(made)) {}  // NOLINT: converting on purpose

  /* The value, moved into `lib`'s context when it was made in another (items made by a
   * conversion live in the default library), so that a container holds only values of its own
   * context. */
  value take(qels_library *lib) const {
    if (value_.get()->lib != nullptr && value_.get()->lib != lib) return value_.copy(lib);
    return std::move(value_);
  }

 private:
  mutable value value_;
};

/* One member of an initializer list: a key and an item, {"key", 1}. */
class member_item {
 public:
  member_item(std::string_view key, list_item item) : key_(key), item_(std::move(item)) {}
  const std::string &key() const noexcept { return key_; }
  value take(qels_library *lib) const { return item_.take(lib); }

 private:
  std::string key_;
  list_item item_;
};

}  // namespace detail

inline value value::array(std::initializer_list<detail::list_item> items, library_ref lib) {
  qels_prmtv *made = nullptr;
  detail::check(
      qels_prmtv_array_with_length(lib.get(), detail::length32(items.size(), "array"), &made),
      "cannot create an array");
  value array(made);
  for (const detail::list_item &item : items) array.push_back(item.take(lib.get()));
  return array;
}

inline value value::object(std::initializer_list<detail::member_item> members, library_ref lib) {
  qels_prmtv *made = nullptr;
  detail::check(
      qels_prmtv_object_with_length(lib.get(), detail::length32(members.size(), "object"), &made),
      "cannot create an object");
  value object(made);
  for (const detail::member_item &member : members)
    object.set(member.key(), member.take(lib.get()));
  return object;
}

/* ---- places in containers ----------------------------------------------------------------- */

/** A member of an object or an item of an array, as operator[] on a qels::value (or on a slot)
 * gives it: a value_ref to what is there, which can also be assigned. For a missing member it
 * refers to nothing, so every read throws, until a value is assigned. A slot refers to its
 * container and to the value it found there or stored last. It may be assigned as long as the
 * container lives; it reads like a value_ref, so only as long as that value stays in the
 * container (once the member or item is replaced or erased some other way, assign before you
 * read). */
class slot : public value_ref {
 public:
  slot(const slot &) = default;

  /** Moves the value in: sets the member (creating it when absent) or replaces the item, which
   * is released. When this throws, the value is still the argument's. */
  slot &operator=(value &&stored) {
    store(stored);
    return *this;
  }
  /** Stores a copy of what `other` refers to, made through the container's library. */
  slot &operator=(const value_ref &other) {
    value copied = other.copy(container_->lib);
    store(copied);
    return *this;
  }
  slot &operator=(const slot &other) { return *this = static_cast<const value_ref &>(other); }

  /** The member or item one level further down; this slot's member must exist. */
  slot operator[](std::string_view key) const { return member(present(), key); }
  slot operator[](std::size_t index) const { return item(present(), index); }

 private:
  friend class value;
  explicit slot(qels_prmtv *found) noexcept : value_ref(found) {}

  static slot member(qels_prmtv *object, std::string_view key) {
    const std::optional<value_ref> found = value_ref(object).find(key);  // throws if no object
    slot made(found ? found->get() : nullptr);
    made.container_ = object;
    made.key_ = key;
    made.is_member_ = true;
    return made;
  }
  static slot item(qels_prmtv *array, std::size_t index) {
    slot made(value_ref(array).at(index).get());  // throws past the end
    made.container_ = array;
    made.index_ = static_cast<std::uint32_t>(index);
    return made;
  }

  qels_prmtv *present() const {
    if (value_ == nullptr) throw error("qelsc: no member \"" + key_ + "\"");
    return value_;
  }

  void store(value &stored) {
    if (stored.get() == nullptr) throw error("qelsc: no value to store");
    if (stored.get() == container_) throw error("qelsc: a container cannot hold itself");
    if (is_member_) {
      detail::check(qels_prmtv_object_set(container_, detail::length32(key_.size(), "key"),
                                          key_.data(), stored.get()),
                    "cannot set the member");
    } else {
      // The array may have shrunk since the slot was made: there must still be an item to
      // replace, or the new one would be added at the end.
      std::uint32_t length = 0;
      detail::check(qels_prmtv_array_get_length(container_, &length), "value is not an array");
      if (index_ >= length) throw error("qelsc: array index out of range");
      // The new item goes in first, so that nothing has changed if the array refuses it.
      detail::check(qels_prmtv_array_add_at(container_, index_, stored.get()),
                    "cannot replace the item");
      detail::check(qels_prmtv_array_delete_at(container_, index_ + 1), "cannot replace the item");
    }
    value_ = stored.release();
  }

  qels_prmtv *container_ = nullptr;
  std::string key_;
  std::uint32_t index_ = 0;
  bool is_member_ = false;
};

inline slot value::operator[](std::string_view key) { return slot::member(value_, key); }
inline slot value::operator[](std::size_t index) { return slot::item(value_, index); }

inline value value_ref::copy() const {
  return copy(value_ != nullptr && value_->lib != nullptr ? library_ref(value_->lib)
                                                          : library_ref());
}

inline value value_ref::copy(library_ref lib) const {
  require_value();
  qels_prmtv *made = nullptr;
  detail::check(qels_prmtv_copy(lib.get(), value_, &made), "cannot copy the value");
  return value(made);
}

/* ---- iteration --------------------------------------------------------------------------- */

namespace detail {

/* The single-pass iterator of both ranges: it asks its range for the next item until the range
 * reports the end, and then compares equal to the end iterator (a default-made one). */
template <typename Range, typename Item>
class walk_iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = Item;
  using difference_type = std::ptrdiff_t;
  using pointer = const Item *;
  using reference = const Item &;

  walk_iterator() noexcept = default;
  explicit walk_iterator(const Range *range) : range_(range) { ++*this; }
  reference operator*() const noexcept { return current_; }
  pointer operator->() const noexcept { return &current_; }
  walk_iterator &operator++() {
    if (!range_->advance(current_)) range_ = nullptr;
    return *this;
  }
  /** The iterator as it stood, which still shows the item it stood on (*it++ reads it); the
   * walk itself is single-pass, so only the returned iterator's item may be read. */
  walk_iterator operator++(int) {
    walk_iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const walk_iterator &other) const noexcept { return range_ == other.range_; }
  bool operator!=(const walk_iterator &other) const noexcept { return !(*this == other); }

 private:
  const Range *range_ = nullptr;
  Item current_{};
};

}  // namespace detail

/** The items of one array, walked once with the container's own iterator. The range owns that
 * iterator; keep the range alive while its iterators are used (range-for does). The array must
 * not change during the walk. begin() starts the walk (again), also on a const range: the
 * walk's state is not part of what the range shows. It is a standard input range (and in
 * C++20 a std::ranges::input_range, also const, so std::views::filter and the rest apply). */
class array_range {
 public:
  using iterator = detail::walk_iterator<array_range, value_ref>;

  explicit array_range(value_ref array) : array_(array) {
    if (!array_.is_array()) throw error("qelsc: value is not an array");
  }
  array_range(array_range &&other) noexcept
      : array_(other.array_), iterator_(std::exchange(other.iterator_, nullptr)) {}
  array_range &operator=(array_range &&other) noexcept {
    if (this != &other) {
      reset();
      array_ = other.array_;
      iterator_ = std::exchange(other.iterator_, nullptr);
    }
    return *this;
  }
  array_range(const array_range &) = delete;
  array_range &operator=(const array_range &) = delete;
  ~array_range() { reset(); }

  /** Starts the walk (again) at the first item. */
  iterator begin() const {
    reset();
    detail::check(qels_prmtv_array_iterate(array_.get(), &iterator_), "cannot iterate the array");
    return iterator(this);
  }
  iterator end() const noexcept { return iterator(); }

 private:
  friend iterator;
  bool advance(value_ref &current) const {
    qels_prmtv *item = nullptr;
    if (qels_array_iterator_next(iterator_) != QELS_OK) return false;
    detail::check(qels_array_iterator_get(iterator_, &item), "cannot read the array item");
    current = value_ref(item);
    return true;
  }
  void reset() const noexcept {
    if (iterator_ != nullptr) static_cast<void>(qels_array_iterator_free(&iterator_));
  }
  value_ref array_;
  mutable qels_array_iterator *iterator_ = nullptr;
};

/** One object member as the walk hands it out: a copy of the key and the value lent. */
struct member {
  std::string key;
  value_ref value;
};

/** The members of one object, walked once with the container's own iterator (as array_range,
 * a standard input range too). */
class object_range {
 public:
  using iterator = detail::walk_iterator<object_range, member>;

  explicit object_range(value_ref object) : object_(object) {
    if (!object_.is_object()) throw error("qelsc: value is not an object");
  }
  object_range(object_range &&other) noexcept
      : object_(other.object_), iterator_(std::exchange(other.iterator_, nullptr)) {}
  object_range &operator=(object_range &&other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.object_;
      iterator_ = std::exchange(other.iterator_, nullptr);
    }
    return *this;
  }
  object_range(const object_range &) = delete;
  object_range &operator=(const object_range &) = delete;
  ~object_range() { reset(); }

  iterator begin() const {
    reset();
    detail::check(qels_prmtv_object_iterate(object_.get(), &iterator_),
                  "cannot iterate the object");
    return iterator(this);
  }
  iterator end() const noexcept { return iterator(); }

 private:
  friend iterator;
  bool advance(member &current) const {
    if (qels_object_iterator_next(iterator_) != QELS_OK) return false;
    std::uint32_t key_length = 0;
    qels_prmtv *found = nullptr;
    detail::check(qels_object_iterator_get_key_length(iterator_, &key_length),
                  "cannot read the member key");
    current.key.assign(key_length, '\0');
    detail::check(qels_object_iterator_copy_key(iterator_, current.key.data()),
                  "cannot read the member key");
    detail::check(qels_object_iterator_get_value(iterator_, &found), "cannot read the member");
    current.value = value_ref(found);
    return true;
  }
  void reset() const noexcept {
    if (iterator_ != nullptr) static_cast<void>(qels_object_iterator_free(&iterator_));
  }
  value_ref object_;
  mutable qels_object_iterator *iterator_ = nullptr;
};

inline array_range value_ref::items() const { return array_range(*this); }
inline object_range value_ref::members() const { return object_range(*this); }

/* ---- parser ------------------------------------------------------------------------------ */

/** Limits for untrusted input (0 = no limit) and the debug log; see qels_parser_settings. */
using parser_settings = qels_parser_settings;

/** Owns a qels_parser. Push input in chunks of any size with parse(), then call finish(); every
 * complete top-level value goes to the handler, which owns it from then on. */
class parser {
 public:
  using value_handler = std::function<void(value)>;

  /** `settings`, when given, is copied: the parser keeps its own. */
  explicit parser(value_handler on_value, std::optional<parser_settings> settings = std::nullopt,
                  library_ref lib = {})
      : state_(std::make_unique<state>()) {
    if (!on_value) throw error("qelsc: the parser needs a value handler");
    state_->on_value = std::move(on_value);
    state_->settings = settings;
    state_->context = {state_.get(), &state::parsed, &state::failed, &state::released};
    detail::check(qels_parser_new(lib.get(), state_->settings ? &*state_->settings : nullptr,
                                  &state_->context, &parser_),
                  "cannot create the parser");
  }
  parser(parser &&other) noexcept
      : state_(std::move(other.state_)), parser_(std::exchange(other.parser_, nullptr)) {}
  parser &operator=(parser &&other) noexcept {
    if (this != &other) {
      reset();
      parser_ = std::exchange(other.parser_, nullptr);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  parser(const parser &) = delete;
  parser &operator=(const parser &) = delete;
  ~parser() { reset(); }

  qels_parser *get() const noexcept { return parser_; }

  /** Parses the bytes, handing over every value they complete. Throws qels::parse_error with
   * the parser's message when the input is malformed or passes a limit; what may follow is
   * described in qelsc/parser.h. An exception thrown by the handler stops the delivery of
   * further values of this call (the parser releases them) and is thrown again from here. */
  void parse(byte_span bytes) {
    if (parser_ == nullptr) throw error("qelsc: the parser was moved from");
    const std::uint8_t *next = bytes.data() != nullptr ? bytes.data() : &state::nothing;
    std::size_t left = bytes.size();
    do {
      std::uint32_t chunk = left > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(left);
      state_->message.clear();
      qels_result result = qels_parser_parse(parser_, next, chunk);
      state_->handler_exception.rethrow_if_any();
      if (result != QELS_OK) throw parse_error(state_->message, offset());
      next += chunk;
      left -= chunk;
    } while (left > 0);
  }

  /** Tells the parser that the input has ended (qels_parser_finish). Throws qels::parse_error
   * with the parser's message ("Unexpected end of input inside a value") when the input ended
   * inside a value, as parse() does for other errors; between values it does nothing. Call it
   * after the last chunk, so that input cut short is not taken for complete. */
  void finish() {
    if (parser_ == nullptr) throw error("qelsc: the parser was moved from");
    state_->message.clear();
    const qels_result result = qels_parser_finish(parser_);
    state_->handler_exception.rethrow_if_any();
    if (result != QELS_OK) throw parse_error(state_->message, offset());
  }

  /** The bytes taken over all calls (qels_parser_get_offset): after a parse() that threw, the
   * offset of the byte refused in the whole input. */
  std::uint64_t offset() const {
    std::uint64_t taken = 0;
    detail::check(qels_parser_get_offset(parser_, &taken), "the parser was moved from");
    return taken;
  }

 private:
  struct state {
    static constexpr std::uint8_t nothing = 0;

    static void parsed(qels_parser_context *context, qels_prmtv *raw) noexcept {
      auto *self = static_cast<state *>(context->userdata);
      value owned(raw);
      if (self->handler_exception.captured()) return;  // owned releases the value
      try {
        self->on_value(std::move(owned));
      } catch (...) {
        self->handler_exception.capture();
      }
    }
    static void failed(qels_parser_context *context, qels_parser_error *raised) noexcept {
      auto *self = static_cast<state *>(context->userdata);
      try {
        if (self->message.empty())
          self->message.assign(raised->message_text, raised->message_length);
      } catch (...) {
        self->handler_exception.capture();
      }
    }
    static void released(qels_parser_context *) noexcept {}

    value_handler on_value;
    std::optional<parser_settings> settings;
    qels_parser_context context{};
    std::string message;
    detail::pending_exception handler_exception;
  };

  void reset() noexcept {
    if (parser_ != nullptr) static_cast<void>(qels_parser_free(&parser_));
  }

  std::unique_ptr<state> state_;  // where the C parser's context and settings live
  qels_parser *parser_ = nullptr;
};

/** Parses a whole input: every value it holds, in order. Throws qels::parse_error on
 * malformed input and also when the input ends inside a value. */
inline std::vector<value> parse_all(byte_span bytes,
                                    std::optional<parser_settings> settings = std::nullopt,
                                    library_ref lib = {}) {
  std::vector<value> values;
  parser reader([&values](value parsed) { values.push_back(std::move(parsed)); }, settings, lib);
  reader.parse(bytes);
  reader.finish();
  return values;
}

/** Reads exactly one value (qels_value_from_bytes). Throws qels::parse_error, with the
 * message and offset of qels_parse_failure, for anything else: malformed or cut input, a limit
 * passed, or more than one value ("Expected one value, found more"). */
inline value parse(byte_span bytes, std::optional<parser_settings> settings = std::nullopt,
                   library_ref lib = {}) {
  qels_prmtv *made = nullptr;
  qels_parse_failure failure{};
  if (qels_value_from_bytes(lib.get(), settings ? &*settings : nullptr, bytes.data(), bytes.size(),
                            &made, &failure) != QELS_OK)
    throw parse_error(failure.message, failure.offset);
  return value(made);
}

/* ---- writer ------------------------------------------------------------------------------ */

/** Owns a qels_writer, which may write and print any number of values. What a call delivers
 * depends on its value alone; between calls the writer keeps only the length of its last
 * encoding, as the size to start the next output buffer at. */
class writer {
 public:
  explicit writer(library_ref lib = {}) : state_(std::make_unique<state>()) {
    state_->context = {state_.get(), &state::would_write, &state::would_print, &state::released};
    detail::check(qels_writer_new(lib.get(), &writer_, &state_->context),
                  "cannot create the writer");
  }
  writer(writer &&other) noexcept
      : state_(std::move(other.state_)), writer_(std::exchange(other.writer_, nullptr)) {}
  writer &operator=(writer &&other) noexcept {
    if (this != &other) {
      reset();
      writer_ = std::exchange(other.writer_, nullptr);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  writer(const writer &) = delete;
  writer &operator=(const writer &) = delete;
  ~writer() { reset(); }

  qels_writer *get() const noexcept { return writer_; }

  /** The UBJSON encoding of the value; the value is not changed. */
  std::vector<std::uint8_t> write(value_ref v) {
    run(qels_writer_write, v, "cannot write the value");
    return std::exchange(state_->bytes, {});
  }
  /** The indented listing of the value's markers and payloads, without a final line break. */
  std::string print(value_ref v) {
    run(qels_writer_print, v, "cannot print the value");
    return std::exchange(state_->text, {});
  }

 private:
  struct state {
    static void would_write(qels_writer_context *context, const std::uint8_t *bytes,
                            std::uint32_t length) noexcept {
      auto *self = static_cast<state *>(context->userdata);
      try {
        self->bytes.assign(bytes, bytes + length);
      } catch (...) {
        self->exception.capture();
      }
    }
    static void would_print(qels_writer_context *context, const char *text,
                            std::uint32_t length) noexcept {
      auto *self = static_cast<state *>(context->userdata);
      try {
        self->text.assign(text, length);
      } catch (...) {
        self->exception.capture();
      }
    }
    static void released(qels_writer_context *) noexcept {}

    qels_writer_context context{};
    std::vector<std::uint8_t> bytes;
    std::string text;
    detail::pending_exception exception;
  };

  void run(qels_result (*operation)(qels_writer *, const qels_prmtv *), value_ref v,
           const char *what) {
    if (writer_ == nullptr) throw error("qelsc: the writer was moved from");
    state_->bytes.clear();
    state_->text.clear();
    qels_result result = operation(writer_, v.get());
    state_->exception.rethrow_if_any();
    detail::check(result, what);
  }
  void reset() noexcept {
    if (writer_ != nullptr) static_cast<void>(qels_writer_free(&writer_));
  }

  std::unique_ptr<state> state_;  // where the C writer's context lives
  qels_writer *writer_ = nullptr;
};

/** The UBJSON encoding of a value, through a writer on the value's own library. */
inline std::vector<std::uint8_t> write(value_ref v) {
  return writer(v && v.get()->lib != nullptr ? library_ref(v.get()->lib) : library_ref()).write(v);
}

/** The listing of a value, through a writer on the value's own library. */
inline std::string print(value_ref v) {
  return writer(v && v.get()->lib != nullptr ? library_ref(v.get()->lib) : library_ref()).print(v);
}

}  // namespace qels

#endif
