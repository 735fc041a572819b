// The parser object: creation and its refusals, the factory lists, the parse call's contract,
// error records, the debug log, release in the middle of a value, and what happens to input
// after an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;
using qels_test::ParserRecorder;

// Tests create parsers through make, feed them through parse and read the outcome from the shared
// recorder. They free their parsers themselves; the fixture only cleans up values that the
// recorder still holds.
class ParserTest : public qels_test::CountingLibraryTest {
 protected:
  // Kept values were made with the base fixture's library, so they have to be released before the
  // base class takes its own state down.
  void TearDown() override {
    recorder.release_values();
    CountingLibraryTest::TearDown();
  }
  // The caller owns the parser and frees it with qels_parser_free. The settings must outlive it,
  // because the parser keeps the pointer and reads through it later. A failed creation is reported
  // with EXPECT, as ASSERT cannot be used in a function that returns a value, so the result may
  // then be null.
  qels_parser *make(const qels_parser_settings *settings = nullptr) {
    qels_parser *parser = nullptr;
    EXPECT_EQ(QELS_OK, qels_parser_new(lib(), settings, recorder.context(), &parser));
    return parser;
  }
  // One call here is one parse call, so tests choose chunk borders by how they divide the hex
  // text. The byte vector is gone when the call returns, which means an unfinished value must
  // survive on what the parser itself has stored.
  qels_result parse(qels_parser *parser, const std::string &hex) {
    const std::vector<uint8_t> bytes = from_hex(hex);
    return qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void expect_debug_log(const qels_parser_settings &settings,
                        const std::vector<std::string> &chunks,
                        const std::vector<std::string> &lines);
  // Its context is handed to the parsers from make. Events pile up over the whole test, even
  // across several parsers, so comparisons with lines() cover everything seen so far.
  ParserRecorder recorder;
};

// ---- creation and the simple operations -----------------------------------------------------

void ignore_parsed(qels_parser_context *, qels_prmtv *value) {
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}
void ignore_error(qels_parser_context *, qels_parser_error *) {}
void ignore_free(qels_parser_context *) {}

TEST_F(ParserTest, NewRefusesMissingArgumentsAndParsedCallback) {
  qels_parser_context good = {nullptr, ignore_parsed, ignore_error, ignore_free};
  qels_parser *parser = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_parser_new(nullptr, nullptr, &good, &parser));
  EXPECT_EQ(QELS_ERROR, qels_parser_new(lib(), nullptr, &good, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_parser_new(lib(), nullptr, nullptr, &parser));
  qels_parser_context no_parsed = {nullptr, nullptr, ignore_error, ignore_free};
  EXPECT_EQ(QELS_ERROR, qels_parser_new(lib(), nullptr, &no_parsed, &parser));
  EXPECT_EQ(nullptr, parser);
  EXPECT_EQ(0u, qels_test::allocation_counts().allocations);
  // userdata may be null.
  ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, &good, &parser));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_EQ(nullptr, parser);
}

// Without `error` and `free` the parser still delivers values, still refuses bad bytes (the
// call returns QELS_ERROR, the offset points at the byte) and releases itself.
TEST_F(ParserTest, ErrorAndFreeCallbacksAreOptional) {
  int delivered = 0;
  qels_parser_context only_parsed = {&delivered,
                                     [](qels_parser_context *context, qels_prmtv *value) {
                                       ++*static_cast<int *>(context->userdata);
                                       EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
                                     },
                                     nullptr, nullptr};
  qels_parser *parser = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, &only_parsed, &parser));
  const auto bytes = from_hex("5a 55 07");
  EXPECT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data(), 3));
  EXPECT_EQ(2, delivered);
  const auto bad = from_hex("5b 55 01 ff");
  EXPECT_EQ(QELS_ERROR, qels_parser_parse(parser, bad.data(), 4));
  std::uint64_t offset = 0;
  EXPECT_EQ(QELS_OK, qels_parser_get_offset(parser, &offset));
  EXPECT_EQ(6u, offset);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_EQ(nullptr, parser);
}

TEST_F(ParserTest, ContextAndSettingsAreKeptByReference) {
  qels_parser_settings settings = {0, 0, 0, 0, QELS_FALSE};
  qels_parser *parser = make(&settings);
  qels_parser_context *context = nullptr;
  const qels_parser_settings *kept = nullptr;
  EXPECT_EQ(QELS_OK, qels_parser_get_context(parser, &context));
  EXPECT_EQ(recorder.context(), context);
  EXPECT_EQ(QELS_OK, qels_parser_get_settings(parser, &kept));
  EXPECT_EQ(&settings, kept);
  EXPECT_EQ(QELS_ERROR, qels_parser_get_context(nullptr, &context));
  EXPECT_EQ(QELS_ERROR, qels_parser_get_context(parser, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_parser_get_settings(nullptr, &kept));
  EXPECT_EQ(QELS_ERROR, qels_parser_get_settings(parser, nullptr));
  // Settings are read at every use: a limit switched on between calls applies at once.
  settings.limit_string_length = 1;
  EXPECT_EQ(QELS_ERROR, parse(parser, "53 55 02"));
  EXPECT_EQ(std::vector<std::string>{"E Reached limit of string length"}, recorder.lines());
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));

  qels_parser *plain = make(nullptr);
  EXPECT_EQ(QELS_OK, qels_parser_get_settings(plain, &kept));
  EXPECT_EQ(nullptr, kept);
  EXPECT_EQ(QELS_OK, qels_parser_free(&plain));
}

TEST_F(ParserTest, ParseRefusesNullsAndAcceptsNothing) {
  qels_parser *parser = make();
  // 'Z' is 0x5a, the marker of null, a complete value in one byte. If a refused or empty call
  // consumed it, a value would appear in the events.
  const uint8_t z = 'Z';
  EXPECT_EQ(QELS_ERROR, qels_parser_parse(nullptr, &z, 1));
  EXPECT_EQ(QELS_ERROR, qels_parser_parse(parser, nullptr, 1));
  // Length zero is a valid call that does nothing, and the same byte passed with length 1 must
  // then give the value exactly once.
  EXPECT_EQ(QELS_OK, qels_parser_parse(parser, &z, 0));
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(QELS_OK, qels_parser_parse(parser, &z, 1));
  EXPECT_EQ(std::vector<std::string>{"V null"}, recorder.lines());
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  // The first free set the pointer to null, so this passes the address of a null pointer, and the
  // next line passes no address at all. Both are errors.
  EXPECT_EQ(QELS_ERROR, qels_parser_free(&parser));
  EXPECT_EQ(QELS_ERROR, qels_parser_free(nullptr));
  // The context's release callback belongs to the one successful free; the two refused calls must
  // not run it again.
  EXPECT_EQ(1, recorder.free_calls());
}

TEST_F(ParserTest, ValueArrivesInTheCallWithItsLastByte) {
  qels_parser *parser = make();
  EXPECT_EQ(QELS_OK, parse(parser, "49"));
  EXPECT_EQ(QELS_OK, parse(parser, "01"));
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_EQ(QELS_OK, parse(parser, "02"));
  EXPECT_EQ(std::vector<std::string>{"V i16(258)"}, recorder.lines());
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

TEST_F(ParserTest, SharedConstantsAreHandedOverThemselves) {
  recorder.keep_values = true;
  qels_parser *parser = make();
  EXPECT_EQ(QELS_OK, parse(parser, "5a 4e 54 46"));
  ASSERT_EQ(4u, recorder.values().size());
  EXPECT_EQ(qels_prmtv_null(), recorder.values()[0]);
  EXPECT_EQ(qels_prmtv_noop(), recorder.values()[1]);
  EXPECT_EQ(qels_prmtv_true(), recorder.values()[2]);
  EXPECT_EQ(qels_prmtv_false(), recorder.values()[3]);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

TEST_F(ParserTest, TextBytesGoToTheConstructorUnchanged) {
  // Whatever the value layer makes of a zero byte, the parser must hand it exactly the bytes
  // of the stream.
  const char text[] = {'a', '\0', 'b'};
  qels_prmtv *direct = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 3, text, &direct));
  const std::string expected = "V " + qels_test::describe_value(direct);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&direct));
  qels_test::expect_stream(lib(), nullptr, from_hex("53 55 03 61 00 62"), {expected});
}

// ---- error records --------------------------------------------------------------------------

TEST_F(ParserTest, ErrorRecordCopiesExactlyItsLength) {
  qels_parser_error *error = nullptr;
  ASSERT_EQ(QELS_OK, qels_parser_error_new(lib(), "abcdef", 4, &error));
  EXPECT_EQ(lib(), error->lib);
  uint32_t length = 0;
  EXPECT_EQ(QELS_OK, qels_parser_error_get_message_length(error, &length));
  EXPECT_EQ(4u, length);
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(QELS_OK, qels_parser_error_get_message_text(error, buffer));
  EXPECT_EQ(0, std::memcmp(buffer, "abcdxx", 6));
  EXPECT_EQ(QELS_ERROR, qels_parser_error_get_message_length(nullptr, &length));
  EXPECT_EQ(QELS_ERROR, qels_parser_error_get_message_length(error, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_parser_error_get_message_text(nullptr, buffer));
  EXPECT_EQ(QELS_ERROR, qels_parser_error_get_message_text(error, nullptr));
  EXPECT_EQ(QELS_OK, qels_parser_error_free(&error));
  EXPECT_EQ(nullptr, error);

  // The copy stops at a zero byte and fills the rest with zero bytes.
  ASSERT_EQ(QELS_OK, qels_parser_error_new(lib(), "ab\0cd", 5, &error));
  EXPECT_EQ(0, std::memcmp(error->message_text, "ab\0\0\0", 5));
  EXPECT_EQ(QELS_OK, qels_parser_error_free(&error));
}

TEST_F(ParserTest, EveryMessageHasItsExactLength) {
  struct Message {
    const char *hex;
    qels_parser_settings settings;
    const char *text;
  };
  const Message messages[] = {
      {"58", {}, "At 0 [88] unknown marker"},
      {"53 69 ff", {}, "Got int8 negative length"},
      {"53 49 ff ff", {}, "Got int16 negative length"},
      {"53 6c ff ff ff ff", {}, "Got int32 negative length"},
      {"53 55 02", {0, 0, 1, 0, QELS_FALSE}, "Reached limit of string length"},
      {"48 55 01 2b", {}, "Syntax error for high-precision number."},
      {"49 00 00", {2, 0, 0, 0, QELS_FALSE}, "Reached limit of bytes since last callback"},
      {"5b 5a 5a", {0, 1, 0, 0, QELS_FALSE}, "Reached limit of container length"},
      {"7b 23 55 02", {0, 1, 0, 0, QELS_FALSE}, "Reached limit of container length"},
      {"5b 5b", {0, 0, 0, 1, QELS_FALSE}, "Reached limit of recursion level"},
  };
  for (const Message &m : messages) {
    SCOPED_TRACE(m.text);
    const auto result = qels_test::feed(lib(), &m.settings, from_hex(m.hex),
                                        qels_test::whole(from_hex(m.hex).size()));
    EXPECT_EQ(std::vector<std::string>{std::string("E ") + m.text}, result.raw);
    EXPECT_TRUE(result.messages_well_formed);
  }
  // The byte-limit message has 42 bytes.
  EXPECT_EQ(42u, std::strlen("Reached limit of bytes since last callback"));
}

// ---- the factory lists ----------------------------------------------------------------------

std::string markers_of(qels_glue_array *list) {
  // Collects the markers in list order, so one string comparison checks the contents and the order
  // of a list together.
  std::string markers;
  qels_glue_array_iterator *iterator = nullptr;
  list->iterate(list, &iterator);
  // The iterator starts in front of the first item, so next has to succeed before get may be
  // called; it stops returning QELS_OK at the end of the list.
  while (iterator->next(iterator) == QELS_OK) {
    void *item = nullptr;
    iterator->get(iterator, &item);
    // Items are stored as plain pointers and have to be cast back to factories. The marker is a
    // wider integer, but the known ones fit in a char.
    markers.push_back(static_cast<char>(static_cast<const qels_processor_factory *>(item)->marker));
  }
  // The iterator is freed here, while the list stays with the parser.
  iterator->free(&iterator);
  return markers;
}

TEST_F(ParserTest, FactoryListsHoldTheirMarkersInOrder) {
  qels_parser *parser = make();
  EXPECT_EQ("ZNTFUiIlLdDCSH[{", markers_of(parser->factories_top));
  EXPECT_EQ("ZNTFUiIlLdDCSH[]{", markers_of(parser->factories_array_item));
  EXPECT_EQ("ZNTFUiIlLdDCSH[]#${", markers_of(parser->factories_array_first_item));
  EXPECT_EQ("#", markers_of(parser->factories_array_after_type));
  EXPECT_EQ("ZNTFUiIlLdDCSH[{", markers_of(parser->factories_array_counted_item));
  EXPECT_EQ("UiIl}", markers_of(parser->factories_object_key));
  EXPECT_EQ("UiIl}#$", markers_of(parser->factories_object_first_key));
  EXPECT_EQ("#", markers_of(parser->factories_object_after_type));
  EXPECT_EQ("UiIl", markers_of(parser->factories_object_counted_key));
  EXPECT_EQ("UiIl", markers_of(parser->factories_ints));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

// Which markers the parser takes at each position of a stream, found by parsing every byte
// there: the factories of each position's list decide it, and with int64 lengths admitted the
// positions that read a length take `L` as well.
TEST_F(ParserTest, EachPositionTakesTheMarkersOfItsList) {
  struct Position {
    const char *name;
    const char *prefix;  // hex leading to the position
    std::string takes;
    std::string takes_with_int64_lengths;
  };
  const std::string values = "ZNTFUiIlLdDCSH[{";
  const Position positions[] = {
      {"top-level value", "", values, values},
      {"first array item", "5b", values + "]#$", values + "]#$"},
      {"array item", "5b 5a", values + "]", values + "]"},
      {"after an array's type", "5b 24 69", "#", "#"},
      {"counted array item", "5b 23 55 02", values, values},
      {"first key", "7b", "UiIl}#$", "UiIlL}#$"},
      {"key", "7b 55 01 61 5a", "UiIl}", "UiIlL}"},
      {"after an object's type", "7b 24 69", "#", "#"},
      {"counted key", "7b 23 55 02", "UiIl", "UiIlL"},
      {"count", "5b 23", "UiIl", "UiIlL"},
      {"string length", "53", "UiIl", "UiIlL"},
  };
  const auto sorted = [](std::string markers) {
    std::sort(markers.begin(), markers.end(),
              [](char a, char b) { return static_cast<uint8_t>(a) < static_cast<uint8_t>(b); });
    return markers;
  };
  for (const bool int64_lengths : {false, true}) {
    qels_parser_settings settings{};
    settings.accept_int64_lengths = int64_lengths ? QELS_TRUE : QELS_FALSE;
    for (const Position &position : positions) {
      SCOPED_TRACE(std::string(position.name) + (int64_lengths ? ", int64 lengths" : ""));
      const std::vector<uint8_t> prefix = from_hex(position.prefix);
      ASSERT_FALSE(
          qels_test::feed(lib(), &settings, prefix, qels_test::whole(prefix.size())).failed);
      std::string taken;
      for (unsigned marker = 0; marker < 256; ++marker) {
        std::vector<uint8_t> bytes = prefix;
        bytes.push_back(static_cast<uint8_t>(marker));
        if (!qels_test::feed(lib(), &settings, bytes, qels_test::whole(bytes.size())).failed)
          taken += static_cast<char>(marker);
      }
      EXPECT_EQ(sorted(int64_lengths ? position.takes_with_int64_lengths : position.takes), taken);
    }
  }
}

TEST_F(ParserTest, ProcessorsShowTheirDocumentedOperations) {
  qels_parser *parser = make();
  qels_processor *selection = parser->processor;
  EXPECT_STREQ("next object from 16 factories", selection->name);
  EXPECT_EQ(qels_processor_next_object_read_char, selection->read_char);
  EXPECT_EQ(nullptr, selection->got_control);
  EXPECT_EQ(qels_processor_next_object_free, selection->free);
  qels_processor *top = selection->parent;
  ASSERT_NE(nullptr, top);
  EXPECT_STREQ("top", top->name);
  EXPECT_EQ(nullptr, top->parent);
  EXPECT_EQ(qels_processor_top_got_control, top->got_control);
  EXPECT_EQ(nullptr, top->read_char);
  // In an arena context the library's records go back to the arena, not to free_f.
  if (!qels_test::arena_contexts()) {
    EXPECT_EQ(lib()->free_f, top->free);
  }
  EXPECT_EQ(parser->factories_top,
            reinterpret_cast<qels_processor_selection *>(selection)->factories);

  EXPECT_EQ(QELS_OK, parse(parser, "49 00"));
  EXPECT_STREQ("int16", parser->processor->name);
  EXPECT_EQ(qels_processor_int16_read_char, parser->processor->read_char);
  EXPECT_EQ(qels_processor_longint_free, parser->processor->free);
  EXPECT_EQ(top, parser->processor->parent);
  EXPECT_EQ(QELS_OK, parse(parser, "00 53"));
  EXPECT_STREQ("str", parser->processor->parent->name);
  EXPECT_STREQ("next object from 4 factories", parser->processor->name);
  EXPECT_EQ(QELS_OK, parse(parser, "55 02"));
  EXPECT_STREQ("str with length", parser->processor->name);
  EXPECT_EQ(qels_processor_str_read_char, parser->processor->read_char);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

// ---- releasing the parser -------------------------------------------------------------------

TEST_F(ParserTest, FreeInTheMiddleOfAValueReleasesEverything) {
  const char *partial[] = {"53",       "53 55",       "53 55 05 61 62",
                           "48 49 00", "4c 01 02 03", "5a 53 6c 7f"};
  for (const char *hex : partial) {
    SCOPED_TRACE(hex);
    ParserRecorder local;
    qels_parser *parser = nullptr;
    ASSERT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, local.context(), &parser));
    const std::vector<uint8_t> bytes = from_hex(hex);
    EXPECT_EQ(QELS_OK,
              qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size())));
    const size_t values_before = local.events().size();
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    EXPECT_EQ(1, local.free_calls());
    EXPECT_EQ(values_before, local.events().size());  // nothing is delivered on release
    EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
  }
}

TEST_F(ParserTest, FreeAfterEveryKindOfErrorReleasesEverything) {
  const char *failing[] = {"58", "53 69 ff", "53 55 09", "48 55 02 30 31", "53 4c"};
  // The string limit of 3 is there for 53 55 09; the other inputs fail without the help of a
  // limit.
  qels_parser_settings settings = {0, 0, 3, 0, QELS_FALSE};
  for (const char *hex : failing) {
    SCOPED_TRACE(hex);
    // The result is not needed. What counts is that nothing is left allocated once the harness has
    // run the input and its records are gone.
    qels_test::feed(lib(), &settings, from_hex(hex), qels_test::whole(from_hex(hex).size()));
    EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
  }
}

// ---- input after an error -------------------------------------------------------------------

struct AfterError {
  const char *name;
  const char *first;   // the call that fails
  const char *second;  // a later call
  // Lines of both calls in order. The last one also tells whether the second call must fail, so a
  // new row that ends in a different error would need a change in the loop below.
  std::vector<std::string> expected;
  // Kept in the row because the parser reads it by reference as long as it lives.
  qels_parser_settings settings;
};

TEST_F(ParserTest, InputAfterAnError) {
  const char *corruption = "E Unexpected data cause parser corruption";
  const AfterError cases[] = {
      // A refused marker consumed nothing: the parser goes on as if it had not been there.
      {"unknown marker", "5a 58 5a", "5a", {"V null", "E At 1 [88] unknown marker", "V null"}, {}},
      {"unknown length marker", "53 4c", "55 01 61", {"E At 1 [76] unknown marker", "V \"a\""}, {}},
      // The byte limit: the byte was handled; a byte that completes a value passes again.
      {"byte limit",
       "49 00 01 49 00",
       "02 5a",
       {"V i16(1)", "E Reached limit of bytes since last callback", "V i16(2)", "V null"},
       {3, 0, 0, 0, QELS_FALSE}},
      // Everything else leaves the parser unusable: every later byte is refused, never stored.
      {"negative length", "53 69 ff", "61 62", {"E Got int8 negative length", corruption}, {}},
      {"string limit",
       "53 55 09",
       "61 62 63",
       {"E Reached limit of string length", corruption},
       {0, 0, 3, 0, QELS_FALSE}},
      {"number syntax",
       "48 55 01 2e",
       "31",
       {"E Syntax error for high-precision number.", corruption},
       {}},
      {"empty number",
       "48 55 00",
       "5a",
       {"E Syntax error for high-precision number.", corruption},
       {}},
      // The same split inside containers: a refused item or key marker leaves the container
      // open, so its closing marker still completes it.
      {"item past the limit",
       "5b 5a 5a 5a",
       "5d",
       {"E Reached limit of container length", "V [null, null]"},
       {0, 2, 0, 0, QELS_FALSE}},
      {"member past the limit",
       "7b 55 01 61 5a 55",
       "7d",
       {"E Reached limit of container length", "V {\"a\": null}"},
       {0, 1, 0, 0, QELS_FALSE}},
      {"unknown item marker", "5b 5a 58", "5d", {"E At 2 [88] unknown marker", "V [null]"}, {}},
      {"count past the limit",
       "5b 23 55 03",
       "5a",
       {"E Reached limit of container length", corruption},
       {0, 2, 0, 0, QELS_FALSE}},
      {"negative count", "7b 23 69 ff", "7d", {"E Got int8 negative length", corruption}, {}},
      {"nesting past the limit",
       "5b 5b",
       "5d",
       {"E Reached limit of recursion level", corruption},
       {0, 0, 0, 1, QELS_FALSE}},
      {"typed element past the nesting limit",
       "5b 24 5b 23 55 01",
       "5d",
       {"E Reached limit of recursion level", corruption},
       {0, 0, 0, 1, QELS_FALSE}},
      {"key past the string limit",
       "7b 55 09",
       "61",
       {"E Reached limit of string length", corruption},
       {0, 0, 3, 0, QELS_FALSE}},
  };
  for (const AfterError &c : cases) {
    SCOPED_TRACE(c.name);
    ParserRecorder local;
    qels_parser *parser = nullptr;
    ASSERT_EQ(QELS_OK, qels_parser_new(lib(), &c.settings, local.context(), &parser));
    const auto first = from_hex(c.first);
    const auto second = from_hex(c.second);
    EXPECT_EQ(QELS_ERROR,
              qels_parser_parse(parser, first.data(), static_cast<uint32_t>(first.size())));
    const qels_result later =
        qels_parser_parse(parser, second.data(), static_cast<uint32_t>(second.size()));
    EXPECT_EQ(c.expected.back() == corruption ? QELS_ERROR : QELS_OK, later);
    EXPECT_EQ(c.expected, local.raw_lines());
    EXPECT_TRUE(local.messages_well_formed());
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
  }
}

TEST_F(ParserTest, EveryByteAfterCorruptionIsRefused) {
  qels_parser *parser = make();
  EXPECT_EQ(QELS_ERROR, parse(parser, "53 69 80"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QELS_ERROR, parse(parser, "5a"));
  EXPECT_EQ(4u, recorder.events().size());
  EXPECT_EQ("E Unexpected data cause parser corruption", recorder.lines().back());
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

// ---- memory that input can make the parser reserve ------------------------------------------

TEST_F(ParserTest, AnnouncedTextLengthReservesNothingUpFront) {
  qels_parser *parser = make();
  // Six bytes announce a string of 2 GiB - 1.
  EXPECT_EQ(QELS_OK, parse(parser, "53 6c 7f ff ff ff"));
  EXPECT_LT(qels_test::allocation_counts().bytes_outstanding, 256u * 1024);
  EXPECT_EQ(QELS_OK, parse(parser, "61 62 63"));
  EXPECT_LT(qels_test::allocation_counts().bytes_outstanding, 256u * 1024);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

TEST_F(ParserTest, LongTextGrowsToItsLength) {
  // Longer than the first buffer, and not a multiple of any power of two: the value must hold
  // every byte in order.
  const uint32_t length = 300001;
  std::vector<uint8_t> bytes = {'S', 'l', 0x00, 0x04, 0x93, 0xe1};
  for (uint32_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>('a' + i % 26));
  recorder.keep_values = true;
  qels_parser *parser = make();
  // Uneven chunks across the buffer's growth steps.
  size_t offset = 0;
  for (size_t chunk = 1; offset < bytes.size(); chunk = chunk * 3 + 1) {
    const size_t n = std::min(chunk, bytes.size() - offset);
    EXPECT_EQ(QELS_OK, qels_parser_parse(parser, bytes.data() + offset, static_cast<uint32_t>(n)));
    offset += n;
  }
  ASSERT_EQ(1u, recorder.values().size());
  uint32_t got_length = 0;
  ASSERT_EQ(QELS_OK, qels_prmtv_str_get_length(recorder.values()[0], &got_length));
  ASSERT_EQ(length, got_length);
  std::string text(length, '\0');
  EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(recorder.values()[0], text.data()));
  EXPECT_EQ(0, std::memcmp(text.data(), bytes.data() + 6, length));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
}

// ---- the debug log --------------------------------------------------------------------------

std::string prefix_of(const qels_parser *parser) {
  // Rebuilds the start of a log line from the parser's address. Call it while the parser exists;
  // the returned text can be used after the parser is freed.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "[P %p] ", static_cast<const void *>(parser));
  return buffer;
}

// Keeps the expected lists free of the address, which differs from run to run.
std::vector<std::string> with_prefix(const std::string &prefix,
                                     const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  for (const std::string &line : lines) out.push_back(prefix + line);
  return out;
}

// Creation gives control to top first, and top passes it to a selection over the sixteen top-level
// markers. The last two lines come back after each completed top-level value, when the parser gets
// ready for the next one.
const std::vector<std::string> kCreationLines = {
    "### ALIVE ###",
    "qels_parser_give_control() to top",
    "qels_parser_give_control_fifo_callback() to top (1)",
    "qels_parser_give_control() to next object from 16 factories",
    "qels_parser_give_control_fifo_callback() to next object from 16 factories (0)",
};

// Creates a parser with `settings`, feeds each chunk in its own call, frees the parser, and
// expects standard error to hold the creation lines, then `lines`, each behind the prefix.
void ParserTest::expect_debug_log(const qels_parser_settings &settings,
                                  const std::vector<std::string> &chunks,
                                  const std::vector<std::string> &lines) {
  qels_test::StderrCapture capture;
  qels_parser *parser = make(&settings);
  const std::string prefix = prefix_of(parser);
  for (const std::string &chunk : chunks) parse(parser, chunk);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  std::vector<std::string> expected = kCreationLines;
  expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(with_prefix(prefix, expected), qels_test::split_lines(capture.finish()));
}

TEST_F(ParserTest, DebugLogOfANull) {
  // Only the log is on. With the byte limit at 0 the lines about bytes since the last callback do
  // not appear.
  qels_parser_settings settings = {0, 0, 0, 0, QELS_TRUE};
  // The log shows the byte in decimal, so 5a is [90]. A null needs no further byte: it gets
  // control and hands it straight back to top together with the finished value, all within the one
  // parse step.
  expect_debug_log(
      settings, {"5a"},
      {
          "qels_parser_parse() 1 bytes",
          "qels_parser_parse() 1/1 [90] in processor next object from 16 factories",
          "qels_parser_give_control() to null",
          "qels_parser_give_control_fifo_callback() to null (2)",
          "qels_parser_give_control() to top with present: null",
          "qels_parser_give_control_fifo_callback() to top (1) with present: null",
          "qels_parser_give_control() to next object from 16 factories",
          "qels_parser_give_control_fifo_callback() to next object from 16 factories (0)",
          "### D E A D ###",
      });
}

TEST_F(ParserTest, DebugLogOfAStringWithLimitsAndAnError) {
  // The byte limit of 10 is never reached here. It is set because the counter lines are only
  // written while a limit is in force.
  qels_parser_settings settings = {10, 0, 0, 0, QELS_TRUE};
  // The counter goes 1, 2, 3, and the fourth byte completes the string, which restarts it, so the
  // line after it says 1/10 and not 4/10. The refused 58 gets no counter line. As it arrives in
  // its own call, its position is 0.
  expect_debug_log(
      settings, {"53 55 01 61", "58"},
      {
          "qels_parser_parse() 4 bytes",
          "qels_parser_parse() 1/4 [83] in processor next object from 16 factories",
          "qels_parser_give_control() to str",
          "qels_parser_give_control_fifo_callback() to str (3)",
          "qels_parser_give_control() to next object from 4 factories",
          "qels_parser_give_control_fifo_callback() to next object from 4 factories (0)",
          "qels_parser_parse() bytes since last callback: 1/10",
          "qels_parser_parse() 2/4 [85] in processor next object from 4 factories",
          "qels_parser_give_control() to uint8",
          "qels_parser_give_control_fifo_callback() to uint8 (0)",
          "qels_parser_parse() bytes since last callback: 2/10",
          "qels_parser_parse() 3/4 [1] in processor uint8",
          "qels_parser_give_control() to str with present: uint8 1",
          "qels_parser_give_control_fifo_callback() to str (3) with present: uint8 1",
          "qels_processor_child_produced_length() 1",
          "qels_parser_parse() bytes since last callback: 3/10",
          "qels_parser_parse() 4/4 [97] in processor str with length",
          "qels_parser_give_control() to top with present: str 1 <a>",
          "qels_parser_give_control_fifo_callback() to top (1) with present: str 1 <a>",
          "qels_parser_give_control() to next object from 16 factories",
          "qels_parser_give_control_fifo_callback() to next object from 16 factories (0)",
          "qels_parser_parse() bytes since last callback: 1/10",
          "qels_parser_parse() 1 bytes",
          "qels_parser_parse() 1/1 [88] in processor next object from 16 factories",
          "qels_parser_emit_error() At 0 [88] unknown marker",
          "### D E A D ###",
      });
  // The extra parentheses keep the macro from taking the comma inside the braces as a separator
  // between arguments. The check shows that logging does not replace the normal callbacks.
  EXPECT_EQ((std::vector<std::string>{"V \"a\"", "E At 0 [88] unknown marker"}), recorder.lines());
}

TEST_F(ParserTest, DebugLogOfContainersWithANestingLimit) {
  // A typed array of one null (the `$` selection is handed control twice, the null needs no
  // byte) and an empty counted object: the nesting level goes up and down, the object's count
  // has its own line.
  qels_parser_settings settings = {0, 0, 0, 2, QELS_TRUE};
  // The count byte 01 is the last one of the array, yet the null is still made and delivered in
  // that same step, since its type is already known. The object ends directly on its count of 0,
  // without a closing brace. The line for the recursion level is written on the way up, 1/2, and
  // on the way down, 0/2, under the same function name.
  expect_debug_log(
      settings, {"5b 24 5a 23 55 01", "7b 23 55 00"},
      {
          "qels_parser_parse() 6 bytes",
          "qels_parser_parse() 1/6 [91] in processor next object from 16 factories",
          "qels_parser_up_recursion_level() recursion level: 1/2",
          "qels_parser_give_control() to array",
          "qels_parser_give_control_fifo_callback() to array (5)",
          "qels_parser_give_control() to next object from 19 factories",
          "qels_parser_give_control_fifo_callback() to next object from 19 factories (0)",
          "qels_parser_parse() 2/6 [36] in processor next object from 19 factories",
          "qels_parser_give_control() to next object from 16 factories",
          "qels_parser_give_control_fifo_callback() to next object from 16 factories (0)",
          "qels_parser_give_control() to next object from 16 factories",
          "qels_parser_give_control_fifo_callback() to next object from 16 factories (0)",
          "qels_parser_parse() 3/6 [90] in processor next object from 16 factories",
          "qels_parser_give_control() to next object from 1 factories",
          "qels_parser_give_control_fifo_callback() to next object from 1 factories (0)",
          "qels_parser_parse() 4/6 [35] in processor next object from 1 factories",
          "qels_parser_give_control() to optimized by count",
          "qels_parser_give_control_fifo_callback() to optimized by count (7)",
          "qels_parser_give_control() to next object from 4 factories",
          "qels_parser_give_control_fifo_callback() to next object from 4 factories (0)",
          "qels_parser_parse() 5/6 [85] in processor next object from 4 factories",
          "qels_parser_give_control() to uint8",
          "qels_parser_give_control_fifo_callback() to uint8 (0)",
          "qels_parser_parse() 6/6 [1] in processor uint8",
          "qels_parser_give_control() to optimized by count with present: uint8 1",
          "qels_parser_give_control_fifo_callback() to optimized by count (7) with present: uint8 "
          "1",
          "qels_processor_child_produced_length() 1",
          "qels_parser_give_control() to array",
          "qels_parser_give_control_fifo_callback() to array (5)",
          "qels_parser_give_control() to null",
          "qels_parser_give_control_fifo_callback() to null (2)",
          "qels_parser_give_control() to array with present: null",
          "qels_parser_give_control_fifo_callback() to array (5) with present: null",
          "qels_parser_up_recursion_level() recursion level: 0/2",
          "qels_parser_give_control() to top with present: array 1",
          "qels_parser_give_control_fifo_callback() to top (1) with present: array 1",
          "qels_parser_give_control() to next object from 16 factories",
          "qels_parser_give_control_fifo_callback() to next object from 16 factories (0)",
          "qels_parser_parse() 4 bytes",
          "qels_parser_parse() 1/4 [123] in processor next object from 16 factories",
          "qels_parser_up_recursion_level() recursion level: 1/2",
          "qels_parser_give_control() to object",
          "qels_parser_give_control_fifo_callback() to object (8)",
          "qels_parser_give_control() to next object from 7 factories",
          "qels_parser_give_control_fifo_callback() to next object from 7 factories (0)",
          "qels_parser_parse() 2/4 [35] in processor next object from 7 factories",
          "qels_parser_give_control() to optimized by count",
          "qels_parser_give_control_fifo_callback() to optimized by count (10)",
          "qels_parser_give_control() to next object from 4 factories",
          "qels_parser_give_control_fifo_callback() to next object from 4 factories (0)",
          "qels_parser_parse() 3/4 [85] in processor next object from 4 factories",
          "qels_parser_give_control() to uint8",
          "qels_parser_give_control_fifo_callback() to uint8 (0)",
          "qels_parser_parse() 4/4 [0] in processor uint8",
          "qels_parser_give_control() to optimized by count with present: uint8 0",
          "qels_parser_give_control_fifo_callback() to optimized by count (10) with present: uint8 "
          "0",
          "qels_processor_child_produced_length() 0",
          "length 0",
          "qels_parser_up_recursion_level() recursion level: 0/2",
          "qels_parser_give_control() to top with present: object 0",
          "qels_parser_give_control_fifo_callback() to top (1) with present: object 0",
          "qels_parser_give_control() to next object from 16 factories",
          "qels_parser_give_control_fifo_callback() to next object from 16 factories (0)",
          "### D E A D ###",
      });
  // The values confirm that the logged steps ended in one array with a single null and one empty
  // object.
  EXPECT_EQ((std::vector<std::string>{"V [null]", "V {}"}), recorder.lines());
}

TEST_F(ParserTest, DebugLogStaysSilentUnlessSwitchedOn) {
  qels_parser_settings off = {0, 0, 0, 0, QELS_FALSE};
  // Only QELS_TRUE makes the parser build lines; any other non-zero value still lets a direct
  // qels_parser_debug call write.
  qels_parser_settings odd = {0, 0, 0, 0, QELS_FALSE};
  const uint32_t two = 2;  // as a C caller may store it
  std::memcpy(&odd.debug, &two, sizeof two);
  for (const qels_parser_settings *settings : {static_cast<const qels_parser_settings *>(nullptr),
                                               static_cast<const qels_parser_settings *>(&off),
                                               static_cast<const qels_parser_settings *>(&odd)}) {
    qels_test::StderrCapture capture;
    qels_parser *parser = make(settings);
    parse(parser, "53 55 01 61 58");
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    EXPECT_EQ("", capture.finish());
  }
  qels_test::StderrCapture capture;
  qels_parser *parser = make(&odd);
  const std::string prefix = prefix_of(parser);
  qels_parser_debug(parser, 3, "abcdef");
  qels_parser_debug(parser, 0, "abc");
  qels_parser_debug(parser, 3, nullptr);
  qels_parser_debug(nullptr, 3, "abc");
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_EQ(prefix + "abc\n", capture.finish());
}

}  // namespace
