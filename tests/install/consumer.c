/* A program of another project, built against an installed qelsc: it writes a small object
 * and reads it back, with the prefix-tree dictionary plug-in when WITH_PLUGIN is defined.
 * Exits 0 and prints "ok" when everything matches. */
#include <stdio.h>
#include <string.h>

#include <qelsc/qelsc.h>
#ifdef WITH_PLUGIN
#include <qelsc/glue_dict_lexmap.h>
#endif

/* Writes a two-member object, compares the bytes with a fixed expectation, then parses those same
   bytes back. The writer and parser deliver their results through callbacks, which hand them to
   main in these static variables. Each stage that is checked has its own exit code from 2 to 8, so
   a failing run tells where it stopped. */
static uint8_t written[64];
static uint32_t written_length;
static int values_read;

static void keep(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
  (void)context;
  /* An oversized message leaves written_length unchanged at 0, so the comparison in main fails
     with code 5. Each call starts again at the front of the buffer, so the message must arrive in
     one piece. */
  if (length > sizeof written) return;
  memcpy(written, bytes, length);
  written_length = length;
}

static void writer_done(qels_writer_context *context) { (void)context; }

static void parsed(qels_parser_context *context, qels_prmtv *value) {
  uint32_t length = 0;
  (void)context;
  if (qels_prmtv_object_get_length(value, &length) == QELS_OK && length == 2) ++values_read;
  /* The callback owns the value and frees it whether or not it was counted. */
  qels_prmtv_free(&value);
}

static void parse_error(qels_parser_context *context, qels_parser_error *error) {
  (void)context;
  /* The precision bounds the text by its length, so no terminator is needed. */
  fprintf(stderr, "%.*s\n", (int)error->message_length, error->message_text);
}

static void parser_done(qels_parser_context *context) { (void)context; }

int main(void) {
  /* {"a": 1, "b": "x"}: members in ascending key order with either dictionary */
  static const uint8_t expected[] = {'{', 'U', 1, 'a', 'U', 1, 'U', 1, 'b', 'S', 'U', 1, 'x', '}'};
  qels_library_builder *builder = NULL;
  qels_library *lib = NULL;
  qels_prmtv *object = NULL, *member = NULL;
  qels_writer *writer = NULL;
  qels_writer_context writing = {NULL, keep, NULL, writer_done};
  qels_parser *parser = NULL;
  qels_parser_context reading = {NULL, parsed, parse_error, parser_done, NULL};
  uint64_t version = 0;
  qels_bool compatible = QELS_FALSE;

  qels_get_version(&version);
  qels_is_compatible(0x000500, &compatible);
  if (version != 0x000500 || compatible != QELS_TRUE) return 2;

  if (qels_library_builder_new(&builder) != QELS_OK) return 3;
#ifdef WITH_PLUGIN
  qels_library_builder_set_glue_dict_builder(builder, qels_glue_dict_lexmap_builder_new);
#endif
  if (qels_library_builder_build(builder, &lib) != QELS_OK) return 3;
  qels_library_builder_free(&builder);

  qels_prmtv_object(lib, &object);
  qels_prmtv_str(lib, 1, "x", &member);
  qels_prmtv_object_set(object, 1, "b", member);
  qels_prmtv_int(lib, 1, &member);
  qels_prmtv_object_set(object, 1, "a", member);
  if (qels_writer_new(lib, &writer, &writing) != QELS_OK) return 4;
  qels_writer_write(writer, object);
  qels_writer_free(&writer);
  qels_prmtv_free(&object);
  if (written_length != sizeof expected || memcmp(written, expected, sizeof expected) != 0)
    return 5;

  if (qels_parser_new(lib, NULL, &reading, &parser) != QELS_OK) return 6;
  if (qels_parser_parse(parser, written, written_length) != QELS_OK) return 7;
  qels_parser_free(&parser);
  qels_library_free(&lib);
  if (values_read != 1) return 8;
  puts("ok");
  return 0;
}
