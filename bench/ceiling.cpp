#include "ceiling.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace qels_bench {

enum class Kind : std::uint8_t { null, boolean, integer, real, character, hpn, str, array, object };

// 24 bytes: what it is, a length (of a text, or the items of a container), the payload, and
// the key when it is an object's member (a 32-bit length followed by the key's bytes).
struct Ceiling::Node {
  Kind kind;
  std::uint32_t length;
  union {
    std::int64_t integer;
    double real;
    bool boolean;
    char character;
    const char *text;
    Node *items;
  };
  const char *key;
};
static_assert(sizeof(Ceiling::Node) == 24);

namespace {

using Node = Ceiling::Node;

constexpr std::size_t kFirstBlock = 1 << 20;
// Deeper input is refused rather than read on the machine's stack.
constexpr std::uint32_t kMaxDepth = 10000;

template <typename T>
T big_endian(const std::uint8_t *bytes) {
  std::uint8_t swapped[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) swapped[i] = bytes[sizeof(T) - 1 - i];
  T value;
  std::memcpy(&value, swapped, sizeof(T));
  return value;
}

std::string_view key_of(const Node &node) {
  std::uint32_t length = 0;
  std::memcpy(&length, node.key, sizeof length);
  return {node.key + sizeof length, length};
}

class Reader {
 public:
  Reader(Ceiling &ceiling, void *(*allocate)(Ceiling &, std::size_t), std::vector<Node> &scratch,
         const std::vector<std::uint8_t> &bytes)
      : ceiling_(ceiling),
        allocate_(allocate),
        at_(bytes.data()),
        end_(bytes.data() + bytes.size()),
        scratch_(scratch) {}

  const Node *read_document() {
    Node *root = allocated<Node>(1);
    if (!next_marker(&marker_) || !value(marker_, root) || at_ != end_) return nullptr;
    return root;
  }

 private:
  template <typename T>
  T *allocated(std::size_t count) {
    return static_cast<T *>(allocate_(ceiling_, count * sizeof(T)));
  }

  bool next_marker(std::uint8_t *marker) {
    do {
      if (at_ == end_) return false;
      *marker = *at_++;
    } while (*marker == 'N');  // no-op
    return true;
  }

  template <typename T>
  bool payload(T *out) {
    if (static_cast<std::size_t>(end_ - at_) < sizeof(T)) return false;
    *out = big_endian<T>(at_);
    at_ += sizeof(T);
    return true;
  }

  // A payload of type T, widened to 64 bits.
  template <typename T>
  bool widened(std::int64_t *out) {
    T value;
    if (!payload(&value)) return false;
    *out = value;
    return true;
  }

  bool integer(std::uint8_t marker, std::int64_t *out) {
    switch (marker) {
      case 'i':
        return widened<std::int8_t>(out);
      case 'U':
        return widened<std::uint8_t>(out);
      case 'I':
        return widened<std::int16_t>(out);
      case 'l':
        return widened<std::int32_t>(out);
      case 'L':
        return payload(out);
      default:
        return false;
    }
  }

  bool length(std::uint32_t *out) {
    std::uint8_t marker = 0;
    std::int64_t value = 0;
    if (!next_marker(&marker) || !integer(marker, &value) || value < 0 || value > UINT32_MAX)
      return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
  }

  // A text's bytes, copied into the ceiling's blocks.
  bool text(std::uint32_t length, const char **out) {
    if (static_cast<std::size_t>(end_ - at_) < length) return false;
    char *copy = length == 0 ? nullptr : allocated<char>(length);
    if (length != 0) std::memcpy(copy, at_, length);
    at_ += length;
    *out = copy;
    return true;
  }

  bool key(const char **out) {
    std::uint32_t size = 0;
    if (!length(&size) || static_cast<std::size_t>(end_ - at_) < size) return false;
    char *copy = allocated<char>(sizeof size + size);
    std::memcpy(copy, &size, sizeof size);
    std::memcpy(copy + sizeof size, at_, size);
    at_ += size;
    *out = copy;
    return true;
  }

  bool value(std::uint8_t marker, Node *node) {
    node->key = nullptr;
    node->length = 0;
    switch (marker) {
      case 'Z':
        node->kind = Kind::null;
        return true;
      case 'T':
      case 'F':
        node->kind = Kind::boolean;
        node->boolean = marker == 'T';
        return true;
      case 'i':
      case 'U':
      case 'I':
      case 'l':
      case 'L':
        node->kind = Kind::integer;
        return integer(marker, &node->integer);
      case 'd': {
        float v;
        node->kind = Kind::real;
        if (!payload(&v)) return false;
        node->real = v;
        return true;
      }
      case 'D':
        node->kind = Kind::real;
        return payload(&node->real);
      case 'C':
        node->kind = Kind::character;
        if (at_ == end_) return false;
        node->character = static_cast<char>(*at_++);
        return true;
      case 'S':
      case 'H':
        node->kind = marker == 'S' ? Kind::str : Kind::hpn;
        return length(&node->length) && text(node->length, &node->text);
      case '[':
      case '{':
        return container(marker == '{', node);
      default:
        return false;
    }
  }

  // An item of a container of `type` (0 when untyped), whose marker (untyped) is `marker`.
  bool item(std::uint8_t type, std::uint8_t marker, Node *node) {
    return value(type != 0 ? type : marker, node);
  }

  bool container(bool is_object, Node *node) {
    if (++depth_ > kMaxDepth) return false;
    node->kind = is_object ? Kind::object : Kind::array;
    std::uint8_t type = 0;
    std::int64_t count = -1;
    if (at_ != end_ && *at_ == '$') {
      ++at_;
      if (at_ == end_) return false;
      type = *at_++;
    }
    if (at_ != end_ && *at_ == '#') {
      ++at_;
      std::uint32_t counted = 0;
      if (!length(&counted)) return false;
      count = counted;
    } else if (type != 0) {
      return false;
    }
    const bool ok =
        count >= 0 ? counted_items(is_object, type, count, node) : open_items(is_object, node);
    if (ok && is_object) sort_members(node);
    --depth_;
    return ok;
  }

  // Every item takes a byte at least, but for types without a payload: a count beyond that is
  // refused before it sizes anything.
  bool counted_items(bool is_object, std::uint8_t type, std::int64_t count, Node *node) {
    const bool empty_payload = type == 'Z' || type == 'T' || type == 'F' || type == 'N';
    const std::int64_t room = end_ - at_;
    if (count > (empty_payload ? std::max<std::int64_t>(room, 1) << 8 : room)) return false;
    Node *items = count == 0 ? nullptr : allocated<Node>(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      const char *name = nullptr;
      if (is_object && !key(&name)) return false;
      std::uint8_t marker = 0;
      if (type == 0 && !next_marker(&marker)) return false;
      if (!item(type, marker, &items[i])) return false;
      items[i].key = name;
    }
    node->items = items;
    node->length = static_cast<std::uint32_t>(count);
    return true;
  }

  // Items up to the closing marker gather on the scratch stack, then move to a block of their
  // own once their number is known.
  bool open_items(bool is_object, Node *node) {
    const std::size_t first = scratch_.size();
    const std::uint8_t closing = is_object ? '}' : ']';
    for (;;) {
      const char *name = nullptr;
      std::uint8_t marker = 0;
      if (is_object) {
        if (at_ == end_) return false;
        if (*at_ == closing) {
          ++at_;
          break;
        }
        if (!key(&name)) return false;
        if (!next_marker(&marker)) return false;
      } else {
        if (!next_marker(&marker)) return false;
        if (marker == closing) break;
      }
      // A container item gathers its own items above this one's, and takes them off again.
      Node item_node;
      if (!item(0, marker, &item_node)) return false;
      item_node.key = name;
      scratch_.push_back(item_node);
    }
    const std::size_t count = scratch_.size() - first;
    Node *items = count == 0 ? nullptr : allocated<Node>(count);
    if (count != 0) std::memcpy(static_cast<void *>(items), &scratch_[first], count * sizeof(Node));
    scratch_.resize(first);
    node->items = items;
    node->length = static_cast<std::uint32_t>(count);
    return true;
  }

  // Members already in key order (as the library writes them) cost one look; any other order
  // one sort.
  static void sort_members(Node *node) {
    const auto by_key = [](const Node &a, const Node &b) { return key_of(a) < key_of(b); };
    Node *begin = node->items, *end = node->items + node->length;
    if (!std::is_sorted(begin, end, by_key)) std::sort(begin, end, by_key);
  }

  Ceiling &ceiling_;
  void *(*allocate_)(Ceiling &, std::size_t);
  const std::uint8_t *at_;
  const std::uint8_t *end_;
  std::uint8_t marker_ = 0;
  std::uint32_t depth_ = 0;
  std::vector<Node> &scratch_;
};

}  // namespace

Ceiling::Ceiling() = default;

Ceiling::~Ceiling() {
  for (void *block : blocks_) std::free(block);
}

void *Ceiling::allocate(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  while (static_cast<std::size_t>(end_ - next_) < bytes) {
    // The next block: one already made by an earlier parse, or a new one, twice the last.
    if (next_ != nullptr) ++current_;
    const std::size_t size =
        std::max(kFirstBlock << std::min<std::size_t>(current_, 8), std::bit_ceil(bytes));
    if (current_ < blocks_.size() && sizes_[current_] < size) {
      std::free(blocks_[current_]);
      blocks_[current_] = std::malloc(size);
      sizes_[current_] = size;
    } else if (current_ == blocks_.size()) {
      blocks_.push_back(std::malloc(size));
      sizes_.push_back(size);
    }
    if (blocks_[current_] == nullptr) std::abort();
    next_ = static_cast<char *>(blocks_[current_]);
    end_ = next_ + sizes_[current_];
  }
  void *at = next_;
  next_ += bytes;
  return at;
}

void Ceiling::release() noexcept {
  current_ = 0;
  next_ = blocks_.empty() ? nullptr : static_cast<char *>(blocks_[0]);
  end_ = blocks_.empty() ? nullptr : next_ + sizes_[0];
}

const Ceiling::Node *Ceiling::parse(const std::vector<std::uint8_t> &bytes) {
  release();
  scratch_.clear();
  Reader reader(
      *this, [](Ceiling &self, std::size_t size) { return self.allocate(size); }, scratch_, bytes);
  return reader.read_document();
}

nlohmann::json Ceiling::to_json(const Node *node) {
  switch (node->kind) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return node->boolean;
    case Kind::integer:
      return node->integer;
    case Kind::real:
      return node->real;
    case Kind::character:
      return std::string(1, node->character);
    case Kind::hpn:
      return nlohmann::json::parse(std::string_view(node->text, node->length));
    case Kind::str:
      return std::string(node->text == nullptr ? "" : node->text, node->length);
    case Kind::array: {
      nlohmann::json array = nlohmann::json::array();
      for (std::uint32_t i = 0; i < node->length; ++i) array.push_back(to_json(&node->items[i]));
      return array;
    }
    case Kind::object: {
      nlohmann::json object = nlohmann::json::object();
      for (std::uint32_t i = 0; i < node->length; ++i)
        object[std::string(key_of(node->items[i]))] = to_json(&node->items[i]);
      return object;
    }
  }
  return nullptr;
}

}  // namespace qels_bench
