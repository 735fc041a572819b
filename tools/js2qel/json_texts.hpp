#ifndef QELSC_TOOLS_JS2QEL_JSON_TEXTS_HPP
#define QELSC_TOOLS_JS2QEL_JSON_TEXTS_HPP

// The JSON texts of standard input, one after another, as JSON Lines or qels2js's output give
// them: white space may stand between texts and around them, and a text must be followed by
// white space or the end of the input (so "4true" is an error, not 4 and true).

#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace js2qel {

// Where jansson stopped with an error, counted over the whole input as jansson counts within
// one text: lines from 1, the column in characters on that line, the position in bytes.
struct JsonErrorPlace {
  uint64_t line;
  uint64_t column;
  uint64_t position;
};

class JsonTexts {
 public:
  enum class Next {
    text,         // *out holds the next text's value
    end,          // the input has ended after at least one text
    json_error,   // jansson refused the input: error() and error_place() say why and where
    read_failed,  // reading failed (errno), or standard output could not be flushed
  };

  // Reads the next text, taking from standard input only the bytes it needs. The caller owns
  // the value and releases it with json_decref. An input that holds no text at all is a JSON
  // error, as jansson reports it.
  Next next(json_t **out);

  const json_error_t &error() const { return error_; }
  const JsonErrorPlace &error_place() const { return error_place_; }

 private:
  // The start of the bytes not yet taken (the last text's first byte until its end has been
  // checked) in the whole input.
  struct Place {
    uint64_t line = 1;
    uint64_t column = 0;
    uint64_t position = 0;
  };

  static std::size_t feed(void *buffer, std::size_t size, void *reader);
  // Makes a byte at buffer_[index] available; false at the end of the input or on a failure.
  bool have(std::size_t index);
  // Takes `count` bytes from start_ on, moving place_ over them.
  void take(std::size_t count);
  // Runs jansson over the bytes from start_ on.
  json_t *load(std::size_t flags);
  Next fail();

  std::vector<char> buffer_;
  std::size_t start_ = 0;      // first byte not yet taken
  std::size_t fed_ = 0;        // bytes handed to jansson from start_ on in the current load
  std::size_t last_text_ = 0;  // length of the text at start_ whose end is still to be checked
  bool at_end_ = false;
  bool read_failed_ = false;
  bool any_text_ = false;
  Place place_;
  json_error_t error_{};
  JsonErrorPlace error_place_{};
};

}  // namespace js2qel

#endif
