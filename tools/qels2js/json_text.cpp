// The JSON text of a value tree, in jansson's own layout: ", " between items, ": " after keys,
// no line breaks; reals in the fewest digits that read back as the same double; strings with
// only the escapes JSON demands.

#include "json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "tree_walk.hpp"

namespace {

// The text is handed over once this many bytes have gathered.
constexpr std::size_t kPieceSize = 1 << 16;

// Builds nothing: what the walk itself checks is the check.
struct FormCheck {
  bool open(bool) { return true; }
  bool close(bool) { return true; }
  bool key(const std::string &) { return true; }
  bool null_value() { return true; }
  bool boolean(bool) { return true; }
  bool integer(int64_t) { return true; }
  bool real(double) { return true; }
  bool text(const char *, std::size_t) { return true; }
};

class TextWriter {
 public:
  explicit TextWriter(qels2js::TextSink &sink) : sink_(sink) {}

  // Hands over what has gathered. False when the sink refused this or an earlier piece.
  bool flush() {
    if (!text_.empty() && !refused_) refused_ = !sink_.write(text_.data(), text_.size());
    text_.clear();
    return !refused_;
  }

  bool open(bool array) {
    separate();
    text_ += array ? '[' : '{';
    first_ = true;
    return gathered();
  }
  bool close(bool array) {
    text_ += array ? ']' : '}';
    first_ = false;
    return gathered();
  }
  bool key(const std::string &key) {
    separate();
    string(key.data(), key.size());
    text_ += ": ";
    // The value that follows is no item of its own.
    first_ = true;
    return gathered();
  }
  bool null_value() { return literal("null"); }
  bool boolean(bool truth) { return literal(truth ? "true" : "false"); }
  bool integer(int64_t number) {
    separate();
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    text_.append(digits, end.ptr);
    return gathered();
  }
  bool real(double number) {
    // JSON has no infinities and no NaN; null is what JSON.stringify writes for them.
    if (!std::isfinite(number)) return literal("null");
    separate();
    append_real(number);
    return gathered();
  }
  bool text(const char *text, std::size_t length) {
    separate();
    string(text, length);
    return gathered();
  }

 private:
  // Before an item of a container: the separator from the item before, if any.
  void separate() {
    if (!first_) text_ += ", ";
    first_ = false;
  }

  bool literal(const char *word) {
    separate();
    text_ += word;
    return gathered();
  }

  bool gathered() { return text_.size() < kPieceSize || flush(); }

  // The shortest text that reads back as the same double (the shorter of the fixed and the
  // exponent forms), laid out as jansson lays out reals: ".0" added where the text shows no dot
  // and no exponent, so that it reads back as a real, and the exponent without its plus sign
  // and without leading zeros. A float32 arrives widened, so its text is that of the double it
  // widens to: every reader gets the same value back, not a nearby one.
  void append_real(double number) {
    char digits[40];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
    const std::size_t length = static_cast<std::size_t>(end.ptr - digits);
    char *exponent = static_cast<char *>(std::memchr(digits, 'e', length));
    if (exponent == nullptr) {
      text_.append(digits, length);
      if (std::memchr(digits, '.', length) == nullptr) text_ += ".0";
      return;
    }
    char *sign = exponent + 1;
    text_.append(digits, static_cast<std::size_t>(sign - digits));
    if (*sign == '-') text_ += '-';
    char *exponent_digits = *sign == '-' || *sign == '+' ? sign + 1 : sign;
    while (*exponent_digits == '0' && exponent_digits + 1 < digits + length) ++exponent_digits;
    text_.append(exponent_digits, digits + length);
  }

  // A JSON string of UTF-8 text: quotes, backslashes and control characters escaped (by their
  // short escapes where JSON has one), all else as it is.
  void string(const char *text, std::size_t length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    text_ += '"';
    std::size_t plain = 0;
    for (std::size_t at = 0; at < length; ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
      text_.append(text + plain, at - plain);
      plain = at + 1;
      if (const char letter = short_escape(byte); letter != '\0') {
        const char escape[] = {'\\', letter};
        text_.append(escape, sizeof escape);
      } else {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        text_.append(escape, sizeof escape);
      }
    }
    text_.append(text + plain, length - plain);
    text_ += '"';
  }

  // The letter of the two-character escape of `byte`, or 0 when it has none.
  static char short_escape(unsigned char byte) {
    static constexpr std::pair<unsigned char, char> kShortEscapes[] = {
        {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
    for (const auto &[escaped, letter] : kShortEscapes) {
      if (byte == escaped) return letter;
    }
    return '\0';
  }

  qels2js::TextSink &sink_;
  std::string text_;
  // Whether the next item is the first of its container (or the value of a member, or the
  // whole text): no separator goes before it.
  bool first_ = true;
  bool refused_ = false;
};

}  // namespace

namespace qels2js {

Encoded check_json_form(const qels_prmtv *value, bool replace_invalid) {
  if (value == nullptr) return {nullptr, EncodeFailure::none, {}};
  FormCheck check;
  detail::TreeWalk<FormCheck> walk(check, replace_invalid);
  return walk.walk(value);
}

bool write_json_text(const qels_prmtv *value, TextSink &sink, uint64_t *replaced) {
  if (value == nullptr) return true;
  TextWriter writer(sink);
  detail::TreeWalk<TextWriter> walk(writer, replaced != nullptr);
  const bool walked = walk.walk(value).failure == EncodeFailure::none;
  if (replaced != nullptr) *replaced += walk.replaced();
  return writer.flush() && walked;
}

}  // namespace qels2js
