#ifndef QELSC_TOOLS_COMMON_UTF8_HPP
#define QELSC_TOOLS_COMMON_UTF8_HPP

// UTF-8 as jansson accepts it, in JSON text it reads and in the values it builds: no overlong
// forms, no surrogates, nothing above U+10FFFF. Both conversions check text by these rules, so
// that what they let through is what jansson would.

#include <cstddef>
#include <cstdint>

namespace qels_tools {

// The length of the UTF-8 sequence that starts `text`, 0 when none does. `available` (at least
// 1) bounds how far the sequence may reach.
inline std::size_t utf8_sequence_length(const unsigned char *text, std::size_t available) {
  const unsigned char first = text[0];
  if (first < 0x80) return 1;
  std::size_t length = 0;
  uint32_t code = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2, code = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, code = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, code = first & 0x07u;
  } else {
    return 0;
  }
  if (length > available) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (text[i] & 0x3Fu);
  }
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

inline bool valid_utf8(const char *text, std::size_t length) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  std::size_t at = 0;
  while (at < length) {
    // Runs of ASCII, the common case, eight bytes at a time.
    while (length - at >= 8) {
      uint64_t word;
      __builtin_memcpy(&word, bytes + at, 8);
      if ((word & 0x8080808080808080u) != 0) break;
      at += 8;
    }
    if (at == length) break;
    const std::size_t sequence = utf8_sequence_length(bytes + at, length - at);
    if (sequence == 0) return false;
    at += sequence;
  }
  return true;
}

}  // namespace qels_tools

#endif
