/* Builds the value {"name": "qelsc", "sizes": [1, 300]}, writes it as UBJSON, reads the bytes
 * back with the parser and prints the listing of what was read. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelsc/qelsc.h"

/* The writer hands its output to callbacks; this one keeps a copy of the bytes. */
typedef struct {
  uint8_t *bytes;
  uint32_t length;
} encoded;

static void keep_bytes(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
  encoded *out = context->userdata;
  out->bytes = malloc(length);
  if (out->bytes == NULL) return;
  memcpy(out->bytes, bytes, length);
  out->length = length;
}

static void print_listing(qels_writer_context *context, const char *text, uint32_t length) {
  (void)context;
  printf("%.*s\n", (int)length, text);
}

static void writer_done(qels_writer_context *context) { (void)context; }

/* The parser hands over every complete value; the callback owns it and must free it. */
static void parsed(qels_parser_context *context, qels_prmtv *value) {
  qels_writer *writer = NULL;
  qels_writer_context printing = {NULL, NULL, print_listing, writer_done};
  qels_library *lib = context->userdata;
  if (qels_writer_new(lib, &writer, &printing) == QELS_OK) {
    if (qels_writer_print(writer, value) != QELS_OK) fprintf(stderr, "cannot print the value\n");
    if (qels_writer_free(&writer) != QELS_OK) fprintf(stderr, "cannot free the writer\n");
  }
  if (qels_prmtv_free(&value) != QELS_OK) fprintf(stderr, "cannot free the value\n");
}

static void parse_error(qels_parser_context *context, qels_parser_error *error) {
  (void)context;
  fprintf(stderr, "error: %.*s\n", (int)error->message_length, error->message_text);
}

static void parser_done(qels_parser_context *context) { (void)context; }

int main(void) {
  qels_library *lib = NULL;
  qels_prmtv *object = NULL, *name = NULL, *sizes = NULL, *number = NULL;
  qels_writer *writer = NULL;
  qels_writer_context writing;
  qels_parser *parser = NULL;
  qels_parser_context reading = {NULL, parsed, parse_error, parser_done, NULL};
  encoded out = {NULL, 0};
  int failed = 0; /* QELS_OK is 0: or-ing the results keeps any failure */

  if (qels_library_new_stdlib(&lib) != QELS_OK) return 1;

  /* Values added to a container belong to it; freeing the object frees the whole tree. A call
   * given a null value (one that could not be made) refuses, so the sequence needs no test
   * after each step. */
  failed |= qels_prmtv_object(lib, &object);
  failed |= qels_prmtv_str(lib, 5, "qelsc", &name);
  failed |= qels_prmtv_object_set(object, 4, "name", name);
  failed |= qels_prmtv_array(lib, &sizes);
  failed |= qels_prmtv_int(lib, 1, &number); /* the narrowest type that holds it: uint8 */
  failed |= qels_prmtv_array_add_last(sizes, number);
  failed |= qels_prmtv_int(lib, 300, &number); /* int16 */
  failed |= qels_prmtv_array_add_last(sizes, number);
  failed |= qels_prmtv_object_set(object, 5, "sizes", sizes);

  writing.userdata = &out;
  writing.would_write = keep_bytes;
  writing.would_print = NULL;
  writing.free = writer_done;
  failed |= qels_writer_new(lib, &writer, &writing);
  failed |= qels_writer_write(writer, object);
  failed |= qels_writer_free(&writer);
  failed |= qels_prmtv_free(&object);
  printf("%u bytes of UBJSON\n", out.length);

  /* Input may come in chunks of any size; here it is all there at once. */
  reading.userdata = lib;
  failed |= out.bytes == NULL;
  failed |= qels_parser_new(lib, NULL, &reading, &parser);
  failed |= qels_parser_parse(parser, out.bytes, out.length);
  failed |= qels_parser_finish(parser);
  failed |= qels_parser_free(&parser);

  free(out.bytes);
  failed |= qels_library_free(&lib);
  return failed;
}
