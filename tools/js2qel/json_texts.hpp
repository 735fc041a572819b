#ifndef QELSC_TOOLS_JS2QEL_JSON_TEXTS_HPP
#define QELSC_TOOLS_JS2QEL_JSON_TEXTS_HPP

// The JSON texts of standard input, one after another, as JSON Lines or qels2js's output give
// them: white space may stand between texts and around them, and a text must be followed by
// white space or the end of the input (so "4true" is an error, not 4 and true). An input of
// white space alone, or of nothing, holds no text: an empty stream.

#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json_reader.hpp"

namespace js2qel {

// Where jansson stopped with an error, counted over the whole input as jansson counts within
// one text: lines from 1, the column in characters on that line, the position in bytes.
struct JsonErrorPlace {
  uint64_t line;
  uint64_t column;
  uint64_t position;
};

// Bytes of standard input, in one block that grows by realloc (which moves a large block by
// remapping its pages rather than copying them) and whose new room is not cleared.
class InputBytes {
 public:
  InputBytes() = default;
  InputBytes(const InputBytes &) = delete;
  InputBytes &operator=(const InputBytes &) = delete;
  ~InputBytes();

  const char *data() const { return bytes_; }
  std::size_t size() const { return size_; }
  char operator[](std::size_t index) const { return bytes_[index]; }

  // Room for `count` more bytes at data() + size(), for added() to take in; null when there is
  // no memory for it.
  char *room(std::size_t count);
  void added(std::size_t count) { size_ += count; }
  // Drops the first `count` bytes; a block grown large for a large text shrinks back.
  void drop(std::size_t count);

 private:
  char *bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class JsonTexts {
 public:
  enum class Next {
    text,         // a text begins (begin), or *out holds it (read)
    end,          // the input has ended
    json_error,   // jansson refused the input: error() and error_place() say why and where
    read_failed,  // reading failed (errno), or standard output could not be flushed
    // (read) The text is JSON that jansson reads only with stand-ins, and the reader refused
    // it: as the reader refuses nothing else that jansson reads, its value is beyond UBJSON's
    // 32-bit lengths (a string, key or number of more than 4 GiB, a container of more than
    // 2^32 items, an encoding of more than 4 GiB).
    too_large,
  };

  // One text read: exactly one of `ubjson` and `json` is set.
  struct Text {
    std::string ubjson;  // its encoding, by the reader of json_reader.hpp
    json_t *json;        // read by jansson; release with json_decref
    // The text as written, beside its encoding when jansson was to read it first.
    std::string written;
  };

  // Goes to the next text: checks what follows the text before and skips white space, taking
  // from standard input only the bytes it needs. Next::text when a text (or what jansson must
  // judge) begins there: read() takes it.
  Next begin();

  // Reads the text that begin() found: into its encoding straight away (its containers built
  // on `contexts`) where the reader of json_reader.hpp takes it, else with jansson (which
  // reports the errors). With `jansson_first`, jansson reads it first, and the reader only
  // what jansson's tree cannot hold (an integer beyond 64 bits, a real beyond float64, a key
  // with a zero byte), whose text as written comes with it. The caller owns a jansson value and
  // releases it with json_decref.
  Next read(const ReaderContexts &contexts, bool jansson_first, Text *out);

  const json_error_t &error() const { return error_; }
  const JsonErrorPlace &error_place() const { return error_place_; }

 private:
  class Unread;

  // Reads the text at start_ with jansson; a text nested more than most_nesting() levels deep
  // is refused as jansson refuses malformed text.
  Next load_text(json_t **out);
  // Makes the error the nesting at the text's byte at `offset`, the bracket of one level too
  // many.
  void refuse_nesting(std::size_t offset);
  // Puts the stand-ins into `bytes`, the text's bytes [at, at + count) as jansson is given them.
  void show_stand_ins(char *bytes, std::size_t at, std::size_t count);
  // Notes a text of `length` bytes at start_, and lets its bytes go at once when what follows
  // it is there already and is white space.
  void text_read(std::size_t length);
  // Lets the bytes of the text at start_ go.
  void take_text();
  static std::size_t feed(void *buffer, std::size_t size, void *reader);
  // Makes a byte at buffer_[index] available; false at the end of the input or on a failure.
  bool have(std::size_t index);
  // Takes `count` bytes from start_ on, moving place_ over them.
  void take(std::size_t count);
  // Runs jansson over the bytes from start_ on, with the stand-ins in them. Strings may hold
  // \u0000, as the reader takes them.
  json_t *load(std::size_t flags);
  // Sets the error's line, column and position to those of the text's byte at `offset`, as
  // jansson counts them from the text's first byte.
  void place_in_text(std::size_t offset);
  Next fail();

  InputBytes buffer_;
  std::size_t start_ = 0;      // first byte not yet taken
  std::size_t fed_ = 0;        // bytes handed to jansson from start_ on in the current load
  std::size_t last_text_ = 0;  // length of the text at start_ whose end is still to be checked
  bool at_end_ = false;
  bool read_failed_ = false;
  // What jansson is shown in the text at start_ where it holds what jansson cannot: those of
  // the reader's last read, until the text has been taken. The next one to put in while
  // jansson reads.
  std::vector<StandIn> stand_ins_;
  std::size_t next_stand_in_ = 0;
  // The start of the bytes not yet taken (the last text's first byte until its end has been
  // checked) in the whole input.
  JsonErrorPlace place_{1, 0, 0};
  json_error_t error_{};
  JsonErrorPlace error_place_{};
};

}  // namespace js2qel

#endif
