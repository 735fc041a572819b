// The reader of the JSON texts that jansson need not see: one pass over the bytes, containers
// on an explicit stack, values built and placed in their containers as they complete.

#include "json_reader.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"

namespace js2qel {

namespace {

// As deep as jansson reads.
constexpr std::size_t kMaxDepth = 2048;

// Integers of up to this many digits cannot overflow 64 bits.
constexpr std::size_t kSafeDigits = 18;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// What may follow a number or a literal for the reader to take it: what ends it in every
// context. Anything else (a letter, a dot, a byte outside ASCII) jansson judges.
bool ends_token(int c) { return c < 0 || is_space(c) || c == ',' || c == ']' || c == '}'; }

// How many bytes from `at` on are plain string bytes (printable ASCII but '"' and '\\'),
// looked at eight at a time. Each term marks the top bit of the bytes of a word that are below
// 0x20, equal to '"', equal to '\\' or at or above 0x80; a term may mark a byte wrongly only
// above one it marks rightly, so the lowest mark of all is exact.
std::size_t plain_run(const char *at, std::size_t available) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  auto below = [](uint64_t word, uint64_t bound) {
    return (word - kOnes * bound) & ~word & kHighs;
  };
  std::size_t run = 0;
  for (; available - run >= 8; run += 8) {
    uint64_t word;
    std::memcpy(&word, at + run, 8);
    const uint64_t marks = below(word, 0x20) | below(word ^ (kOnes * '"'), 1) |
                           below(word ^ (kOnes * '\\'), 1) | (word & kHighs);
    if (marks != 0) return run + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
  return run;
}

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string &text, uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | code >> 18);
    text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The bytes of a string once read: a piece of the input (by offset, as the input may move)
// when it held no escape, else the decoded text.
struct StringText {
  bool decoded;
  std::size_t offset;
  std::size_t length;
};

class Reader {
 public:
  Reader(qels_library *lib, ReaderInput &input)
      : lib_(lib), input_(input), data_(input.data()), size_(input.size()) {}
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
  ~Reader() {
    for (Member &member : members_) qels_prmtv_free(&member.value);
    qels_prmtv_free(&root_);
  }

  bool read(ReadText *out) {
    if (!begin_value()) return false;
    while (!open_.empty()) {
      if (!skip_space()) return false;
      const unsigned char c = static_cast<unsigned char>(data_[at_]);
      Open &top = open_.back();
      const char closing = top.object ? '}' : ']';
      if (c == closing) {
        ++at_;
        if (top.object && !store_members(top)) return false;
        open_.pop_back();
        continue;
      }
      if (top.filled) {
        if (c != ',') return false;
        ++at_;
        if (!skip_space()) return false;
      }
      top.filled = true;
      // `top` is not used past this point: a container value grows the stack.
      if (top.object && !member_key()) return false;
      if (!begin_value()) return false;
    }
    out->value = root_;
    out->length = at_;
    root_ = nullptr;
    return true;
  }

 private:
  struct Open {
    qels_prmtv *container;  // lent: owned by its parent, or the root
    bool object;
    bool filled;               // an item or member has been read: the next one comes after a ','
    std::size_t first_member;  // of an object: where its members start in members_
  };

  // A member read but not yet stored. JSON text keeps its own key order, and the dictionary
  // stores members in ascending key order: members arriving in that order go in at its end at
  // once, in any other order each would be a search. So an object's members wait here until
  // it closes, and go in sorted.
  struct Member {
    std::string key;
    qels_prmtv *value;  // owned until stored
  };

  // Stores the waiting members of an object that closes, in ascending key order. The sort is
  // stable and equal keys are stored one after another, so the last of them wins, as it would
  // have set one by one.
  bool store_members(const Open &object) {
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(object.first_member);
    const auto by_key = [](const Member &a, const Member &b) {
      return std::lexicographical_compare(
          a.key.begin(), a.key.end(), b.key.begin(), b.key.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
          });
    };
    if (!std::is_sorted(first, members_.end(), by_key))
      std::stable_sort(first, members_.end(), by_key);
    bool stored = true;
    for (auto member = first; member != members_.end(); ++member) {
      if (stored &&
          qels_prmtv_object_set(object.container, static_cast<uint32_t>(member->key.size()),
                                member->key.data(), member->value) != QELS_OK) {
        stored = false;
      }
      // The object took the value over, also when it refused it.
      member->value = nullptr;
    }
    members_.erase(first, members_.end());
    return stored;
  }

  // Makes the byte at at_ + count - 1 available. False at the end of the input.
  bool have(std::size_t count) {
    while (size_ - at_ < count) {
      const bool more = input_.more();
      // The bytes may have moved even when no more came.
      data_ = input_.data();
      size_ = input_.size();
      if (!more) return false;
    }
    return true;
  }

  // The byte at at_, or -1 at the end of the input.
  int peek() { return have(1) ? static_cast<unsigned char>(data_[at_]) : -1; }

  // Skips white space up to a byte that is none. False at the end of the input.
  bool skip_space() {
    for (;;) {
      while (at_ < size_) {
        if (!is_space(static_cast<unsigned char>(data_[at_]))) return true;
        ++at_;
      }
      if (!have(1)) return false;
    }
  }

  bool begin_value() {
    if (!skip_space()) return false;
    const unsigned char c = static_cast<unsigned char>(data_[at_]);
    switch (c) {
      case '{':
      case '[':
        return open_container(c == '{');
      case '"': {
        ++at_;
        StringText text{};
        qels_prmtv *value = nullptr;
        return string(text, scratch_) && text.length <= UINT32_MAX &&
               qels_prmtv_str(lib_, static_cast<uint32_t>(text.length), text_of(text, scratch_),
                              &value) == QELS_OK &&
               place(value);
      }
      case 't':
        return literal("true", qels_prmtv_true());
      case 'f':
        return literal("false", qels_prmtv_false());
      case 'n':
        return literal("null", qels_prmtv_null());
      default:
        return (c == '-' || is_digit(c)) && number();
    }
  }

  bool open_container(bool object) {
    if (open_.size() == kMaxDepth) return false;
    ++at_;
    qels_prmtv *container = nullptr;
    if ((object ? qels_prmtv_object(lib_, &container) : qels_prmtv_array(lib_, &container)) !=
        QELS_OK) {
      return false;
    }
    // Placed at once and filled through the lent pointer on the stack.
    if (!place(container)) return false;
    open_.push_back({container, object, false, members_.size()});
    return true;
  }

  // Puts a new value in the innermost open container (under the member key just read), or
  // makes it the root. The container takes the value over, also when it refuses it.
  bool place(qels_prmtv *value) {
    if (open_.empty()) {
      root_ = value;
      return true;
    }
    const Open &top = open_.back();
    qels_result placed = QELS_OK;
    if (top.object) {
      members_.push_back({std::string(text_of(key_, key_scratch_), key_.length), value});
      return true;
    } else {
      placed = qels_prmtv_array_add_last(top.container, value);
    }
    if (placed != QELS_OK) {
      qels_prmtv_free(&value);
      return false;
    }
    return true;
  }

  // "key" : (the value is read next).
  bool member_key() {
    if (data_[at_] != '"') return false;
    ++at_;
    if (!string(key_, key_scratch_) || key_.length > UINT32_MAX) return false;
    if (!skip_space() || data_[at_] != ':') return false;
    ++at_;
    return true;
  }

  const char *text_of(const StringText &text, const std::string &decoded) const {
    return text.decoded ? decoded.data() : data_ + text.offset;
  }

  // The rest of a string after its opening quote, up to and with its closing quote.
  bool string(StringText &text, std::string &decoded) {
    const std::size_t start = at_;
    for (;;) {
      while (at_ < size_) {
        at_ += plain_run(data_ + at_, size_ - at_);
        if (at_ == size_) break;
        const auto c = static_cast<unsigned char>(data_[at_]);
        if (c == '"') {
          text = {false, start, at_ - start};
          ++at_;
          return true;
        }
        if (c == '\\') {
          decoded.assign(data_ + start, at_ - start);
          return escaped_string(text, decoded);
        }
        if (c < 0x20) return false;
        if (c < 0x80) {
          ++at_;
        } else if (!utf8_sequence(decoded, false)) {
          return false;
        }
      }
      if (!have(1)) return false;
    }
  }

  // The rest of a string from its first escape on, decoded into `decoded`.
  bool escaped_string(StringText &text, std::string &decoded) {
    for (;;) {
      if (!have(1)) return false;
      const auto c = static_cast<unsigned char>(data_[at_]);
      if (c == '"') {
        text = {true, 0, decoded.size()};
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!escape(decoded)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        decoded += static_cast<char>(c);
        ++at_;
      } else if (!utf8_sequence(decoded, true)) {
        return false;
      }
    }
  }

  // One UTF-8 sequence at at_, checked, and copied to `decoded` when `copy`. Its bytes are
  // asked for one at a time, as jansson reads them: no read waits for a byte that the text may
  // not have.
  bool utf8_sequence(std::string &decoded, bool copy) {
    const auto first = static_cast<unsigned char>(data_[at_]);
    const std::size_t announced = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    for (std::size_t i = 1; i < announced; ++i) {
      if (!have(i + 1) || (static_cast<unsigned char>(data_[at_ + i]) & 0xC0u) != 0x80u) {
        return false;
      }
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(data_ + at_);
    const std::size_t length = qels_tools::utf8_sequence_length(bytes, announced);
    if (length == 0) return false;
    if (copy) decoded.append(data_ + at_, length);
    at_ += length;
    return true;
  }

  // Four hex digits after "\u", at at_.
  bool code_unit(uint32_t &unit) {
    unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hex_digit(static_cast<unsigned char>(peek()));
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<uint32_t>(digit);
      ++at_;
    }
    return true;
  }

  // An escape at at_ (its backslash), decoded into `decoded`.
  bool escape(std::string &decoded) {
    if (!have(2)) return false;
    const char kind = data_[at_ + 1];
    at_ += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        decoded += kind;
        return true;
      case 'b':
        decoded += '\b';
        return true;
      case 'f':
        decoded += '\f';
        return true;
      case 'n':
        decoded += '\n';
        return true;
      case 'r':
        decoded += '\r';
        return true;
      case 't':
        decoded += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    uint32_t code = 0;
    if (!code_unit(code) || code == 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (peek() != '\\') return false;
      ++at_;
      if (peek() != 'u') return false;
      ++at_;
      if (!code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(decoded, code);
    return true;
  }

  bool literal(const char *word, qels_prmtv *value) {
    for (const char *letter = word; *letter != '\0'; ++letter, ++at_) {
      if (peek() != *letter) return false;
    }
    return ends_token(peek()) && place(value);
  }

  // Digits from at_ on; false when there is none.
  bool digits() {
    if (!is_digit(static_cast<unsigned char>(peek()))) return false;
    do {
      ++at_;
    } while (is_digit(static_cast<unsigned char>(peek())));
    return true;
  }

  bool number() {
    const std::size_t start = at_;
    bool real = false;
    if (data_[at_] == '-') ++at_;
    if (peek() == '0') {
      ++at_;
      if (is_digit(static_cast<unsigned char>(peek()))) return false;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
      real = true;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
      real = true;
    }
    if (!ends_token(peek())) return false;
    const char *first = data_ + start;
    const char *last = data_ + at_;
    qels_prmtv *value = nullptr;
    if (real) {
      double number = 0;
      if (!real_value(first, last, number) || qels_prmtv_float64(lib_, number, &value) != QELS_OK) {
        return false;
      }
    } else {
      int64_t number = 0;
      if (!integer_value(first, last, number) || qels_prmtv_int(lib_, number, &value) != QELS_OK) {
        return false;
      }
    }
    return place(value);
  }

  static bool integer_value(const char *first, const char *last, int64_t &number) {
    const bool negative = *first == '-';
    const char *digit = negative ? first + 1 : first;
    if (static_cast<std::size_t>(last - digit) > kSafeDigits) {
      return std::from_chars(first, last, number).ec == std::errc();
    }
    int64_t magnitude = 0;
    for (; digit != last; ++digit) magnitude = magnitude * 10 + (*digit - '0');
    number = negative ? -magnitude : magnitude;
    return true;
  }

  // As strtod reads it, correctly rounded; an overflow is jansson's to report, an underflow
  // is the nearest number to it (0 or a subnormal), as with jansson.
  static bool real_value(const char *first, const char *last, double &number) {
    const std::from_chars_result read = std::from_chars(first, last, number);
    if (read.ec == std::errc()) return read.ptr == last;
    const std::string text(first, last);
    errno = 0;
    number = std::strtod(text.c_str(), nullptr);
    return !(std::isinf(number) && errno == ERANGE);
  }

  qels_library *lib_;
  ReaderInput &input_;
  const char *data_;
  std::size_t size_;
  std::size_t at_ = 0;
  qels_prmtv *root_ = nullptr;
  std::vector<Open> open_;
  std::vector<Member> members_;
  // The key of the member being read, and its decoded text when it held an escape.
  StringText key_{};
  std::string key_scratch_;
  // The decoded text of a string value that held an escape.
  std::string scratch_;
};

// All of the text at once.
class WholeText : public ReaderInput {
 public:
  WholeText(const char *text, std::size_t length) : text_(text), length_(length) {}
  const char *data() const override { return text_; }
  std::size_t size() const override { return length_; }
  bool more() override { return false; }

 private:
  const char *text_;
  std::size_t length_;
};

}  // namespace

bool read_json_text(qels_library *lib, ReaderInput &input, ReadText *out) {
  Reader reader(lib, input);
  return reader.read(out);
}

bool read_json_text(qels_library *lib, const char *text, std::size_t length, ReadText *out) {
  WholeText input(text, length);
  return read_json_text(lib, input, out);
}

}  // namespace js2qel
