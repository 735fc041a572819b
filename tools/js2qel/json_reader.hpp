#ifndef QELSC_TOOLS_JS2QEL_JSON_READER_HPP
#define QELSC_TOOLS_JS2QEL_JSON_READER_HPP

// A JSON reader that turns the text straight into its UBJSON encoding, without the jansson
// tree in between and without holding the value tree of the whole text, for the texts that
// make up nearly every input: plain JSON that jansson reads too. Whatever it is not sure
// of, it leaves to jansson, which then reads the same text again from its start and reports
// what is wrong with it in its own words. So the reader never decides what is an error, or
// how an error reads. It takes:
//   - objects, arrays, strings, numbers, true, false and null, with JSON's white space;
//   - at most most_nesting() levels of containers (1024 unless --max-depth says otherwise, as
//     many as qelq and qels2js read), and fewer than jansson's own limit;
//   - strings of valid UTF-8 (jansson's rules) without control characters, with JSON's escapes,
//     \u escapes of surrogates in pairs only, \u0000 included (jansson reads it in strings
//     with JSON_ALLOW_NUL);
//   - numbers of any size;
//   - after a number or a literal, only white space, ',', ']', '}' or the end of the input;
//     after a number that jansson cannot hold and that is the whole text, any character (the
//     caller judges what follows a text, as after any text that jansson reads).
// Of a text that jansson reads, its encoding is, byte for byte, the writer's encoding of the
// value that js2qel_main_encode_json_to_ubjson makes of jansson's tree: the narrowest integer,
// float64 reals, strings, the shared constants; a member that comes again replaces the value
// before it, as in jansson's object. Each container is built as a value only until it closes,
// with its large container items stood in for by empty containers of their kind: the writer
// encodes it, and the encodings of the items go in the places of the stand-ins. A small
// container stays whole in its parent until the parent closes.
//
// Three things that JSON text may hold have no place in jansson's tree, so that jansson refuses
// the texts that hold them: integers beyond 64 bits, reals beyond float64 and keys with
// \u0000. The reader takes them: such a number becomes a high-precision number, its text as
// written (a real that underflows is the nearest float64, 0 or a subnormal, as jansson reads
// it), and a key keeps its zero bytes. Where jansson reads such a text after the reader (to
// report an error further on, or to judge what follows the text), it is shown stand-ins in
// their places (StandIn), with which it reads on exactly as it would if it held them. So the
// reader must never take a text that jansson refuses when shown its stand-ins.

#include <qelsc/qelsc.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace js2qel {

// The most levels of arrays and objects a text may nest, 0 for no limit but jansson's own
// (JSON_PARSER_MAX_DEPTH). By default what qelq and qels2js read, so that js2qel writes nothing
// they refuse; js2qel sets it from --max-depth.
inline constexpr std::size_t kDefaultMostNesting = 1024;
std::size_t most_nesting();
void set_most_nesting(std::size_t levels);

// Where the reader takes the text from: the bytes from the text's first byte on.
class ReaderInput {
 public:
  // The bytes there are now, from the text's first byte on.
  virtual const char *data() const = 0;
  virtual std::size_t size() const = 0;
  // Makes more bytes available; false at the end of the input and when reading failed. data()
  // may move in either case. The reader asks only for bytes that the text needs.
  virtual bool more() = 0;

 protected:
  ~ReaderInput() = default;
};

// Bytes of the text that jansson is shown in place of what it cannot hold. A stand-in is
// ASCII and as long as what it stands for, which is ASCII too, so jansson counts lines,
// columns and positions beyond it as in the text; and its token ends where the text's does.
struct StandIn {
  enum Kind : uint8_t {
    // A number: 0e0…0, which no byte after it can continue but a digit (which would have
    // been part of the number).
    number,
    // A \u0000 escape in a key: \u0001.
    zero_escape,
  };
  std::size_t offset;  // of its first byte, from the text's first byte
  std::size_t length;
  Kind kind;

  // The byte jansson is shown at offset + index.
  char byte(std::size_t index) const {
    if (kind == zero_escape) return "\\u0001"[index];
    return index == 1 ? 'e' : '0';
  }
};

struct ReadText {
  std::string ubjson;  // the encoding of the text's value
  std::size_t length;  // of the text in bytes, from its first byte on
  // In the order of the text, up to where the reader stopped: set also when it left the text
  // to jansson, which must then be shown them.
  std::vector<StandIn> stand_ins;
};

// The contexts that the reader builds its containers on, by their depth: a container at depth
// d (the text's value at 0) and the values it holds are made on libs[min(d, count - 1)]. With
// an arena context at each depth, every record of a container goes when it is encoded, and
// its arena is empty again for the next container of that depth: its blocks are reused, not
// scattered. The writer that encodes the containers is made on `writer_lib`.
struct ReaderContexts {
  qels_library *const *libs;
  std::size_t count;
  qels_library *writer_lib;
};

// Reads the JSON text that starts at the first byte of `input` (not white space) into its
// encoding. False, with nothing left allocated on the contexts, when the text is left to
// jansson.
bool read_json_text(const ReaderContexts &contexts, ReaderInput &input, ReadText *out);

// The same over a text that is all there is: `length` bytes at `text`, every container built
// on `lib`.
bool read_json_text(qels_library *lib, const char *text, std::size_t length, ReadText *out);

}  // namespace js2qel

#endif
