#ifndef QELSC_TOOLS_JS2QEL_ENCODING_CURSOR_HPP
#define QELSC_TOOLS_JS2QEL_ENCODING_CURSOR_HPP

// A walk over the UBJSON encoding of one container whose items are scalars or containers
// that the walk does not enter, as the writer writes it: the header ($ and the shared marker,
// # and the count), the items with their keys, and the closing marker of a container that
// is not counted.

#include <cstddef>
#include <cstdint>

namespace js2qel {

class EncodingCursor {
 public:
  // Over bytes[at, end).
  EncodingCursor(const char *bytes, std::size_t at, std::size_t end)
      : bytes_(reinterpret_cast<const unsigned char *>(bytes)), at_(at), end_(end) {}

  std::size_t at() const { return at_; }

  // Goes over `count` bytes; false when there are fewer.
  bool take(uint64_t count) {
    if (count > end_ - at_) return false;
    at_ += count;
    return true;
  }
  unsigned char last() const { return bytes_[at_ - 1]; }

  // Walks the container at at() to the end of the bytes. At every item that is a container
  // (marker '[' or '{'), which the cursor then stands at the payload of, it calls
  // container_item(marker), which must go over the payload (with skip, say) and return true.
  // False when the bytes are no such encoding or a call returned false.
  template <typename ContainerItem>
  bool container(ContainerItem container_item) {
    if (!take(1) || (last() != '[' && last() != '{')) return false;
    return payload(last(), container_item) && at_ == end_;
  }

  // Goes over the payload of a container with the opening marker, whatever it holds.
  bool skip(char open) {
    return payload(static_cast<unsigned char>(open), [this](char marker) { return skip(marker); });
  }

 private:
  // The payload of a container with the opening marker, as container() walks it.
  template <typename ContainerItem>
  bool payload(unsigned char open, ContainerItem &&container_item) {
    const bool object = open == '{';
    const unsigned char closing = object ? '}' : ']';
    unsigned char shared_marker = 0;
    if (at_ < end_ && bytes_[at_] == '$') {
      if (!take(2)) return false;
      shared_marker = last();
    }
    bool counted = false;
    uint64_t count = 0;
    if (at_ < end_ && bytes_[at_] == '#') {
      if (!take(1) || !length(count)) return false;
      counted = true;
    }
    if (shared_marker != 0 && !counted) return false;
    for (uint64_t item = 0;; ++item) {
      if (counted && item == count) break;
      if (!counted) {
        if (at_ == end_) return false;
        if (bytes_[at_] == closing) {
          ++at_;
          break;
        }
      }
      uint64_t key_length = 0;
      if (object && (!length(key_length) || !take(key_length))) return false;
      unsigned char marker = shared_marker;
      if (marker == 0) {
        if (!take(1)) return false;
        marker = last();
      }
      const bool walked = marker == '[' || marker == '{' ? container_item(static_cast<char>(marker))
                                                         : scalar(marker);
      if (!walked) return false;
    }
    return true;
  }

  // An integer's marker and value, which must not be negative: a count or a length.
  bool length(uint64_t &value) {
    if (!take(1)) return false;
    const unsigned char marker = last();
    const std::size_t width = integer_width(marker);
    if (width == 0 || !take(width)) return false;
    value = 0;
    for (std::size_t i = width; i > 0; --i) value = value << 8 | bytes_[at_ - i];
    // The signed widths have their sign in the top bit.
    return marker == 'U' || (value >> (8 * width - 1)) == 0;
  }

  static std::size_t integer_width(unsigned char marker) {
    switch (marker) {
      case 'i':
      case 'U':
        return 1;
      case 'I':
        return 2;
      case 'l':
        return 4;
      case 'L':
        return 8;
      default:
        return 0;
    }
  }

  // The payload of a scalar with the marker.
  bool scalar(unsigned char marker) {
    switch (marker) {
      case 'Z':
      case 'T':
      case 'F':
      case 'N':
        return true;
      case 'C':
        return take(1);
      case 'd':
        return take(4);
      case 'D':
        return take(8);
      case 'S':
      case 'H': {
        uint64_t text_length = 0;
        return length(text_length) && take(text_length);
      }
      default: {
        const std::size_t width = integer_width(marker);
        return width != 0 && take(width);
      }
    }
  }

  const unsigned char *bytes_;
  std::size_t at_;
  std::size_t end_;
};

}  // namespace js2qel

#endif
