/* Reads a typed array of float32 and hands its numbers over as one C array; makes an array of
 * int32 from a C array and writes it. */
#include <stdio.h>
#include <string.h>

#include "qelsc/qelsc.h"

static void print_bytes(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
  uint32_t i;
  (void)context;
  for (i = 0; i < length; ++i) printf("%02x%s", bytes[i], i + 1 < length ? " " : "\n");
}

static void writer_done(qels_writer_context *context) { (void)context; }

/* Sums the numbers of a float32 array without a record per number. */
static void parsed(qels_parser_context *context, qels_prmtv *value) {
  qels_prmtv_type type = QELS_TYPE_NULL;
  const void *items = NULL;
  uint32_t count = 0, i;
  qels_prmtv *item = NULL;
  (void)context;
  if (qels_prmtv_array_numbers(value, &type, &items, &count) == QELS_OK &&
      type == QELS_TYPE_FLOAT32) {
    const float *numbers = items;
    float sum = 0;
    for (i = 0; i < count; ++i) sum += numbers[i];
    printf("%u float32 numbers, sum %g\n", count, sum);
  }
  /* Asking for an item as a value makes records of all of them: the array holds those from
   * then on, and is no longer packed. */
  if (qels_prmtv_array_get_at(value, 1, &item) == QELS_OK)
    printf("packed after a get: %s\n",
           qels_prmtv_array_numbers(value, &type, &items, &count) == QELS_OK ? "yes" : "no");
  if (qels_prmtv_free(&value) != QELS_OK) fprintf(stderr, "cannot free the value\n");
}

static void parse_error(qels_parser_context *context, qels_parser_error *error) {
  (void)context;
  fprintf(stderr, "error: %.*s\n", (int)error->message_length, error->message_text);
}

static void parser_done(qels_parser_context *context) { (void)context; }

int main(void) {
  /* [$d#U3 followed by 1.5, 2.25 and -0.75 as big-endian float32. */
  static const uint8_t typed[] = {'[', '$',  'd',  '#', 'U', 3,    0x3f, 0xc0, 0,
                                  0,   0x40, 0x10, 0,   0,   0xbf, 0x40, 0,    0};
  const int32_t indices[] = {7, -1, 100000};
  qels_library *lib = NULL;
  qels_parser *parser = NULL;
  qels_parser_context reading = {NULL, parsed, parse_error, parser_done, NULL};
  qels_writer *writer = NULL;
  qels_writer_context writing = {NULL, print_bytes, NULL, writer_done};
  qels_prmtv *array = NULL;
  int status = 1;

  if (qels_library_new_stdlib(&lib) != QELS_OK) return 1;
  if (qels_parser_new(lib, NULL, &reading, &parser) == QELS_OK) {
    if (qels_parser_parse(parser, typed, sizeof typed) == QELS_OK &&
        qels_parser_finish(parser) == QELS_OK)
      status = 0;
    if (qels_parser_free(&parser) != QELS_OK) status = 1;
  }

  /* The array keeps a copy of the numbers; it writes them as the typed array [$l#U3. */
  if (qels_prmtv_array_of_numbers(lib, QELS_TYPE_INT32, indices, 3, &array) != QELS_OK) return 1;
  if (qels_writer_new(lib, &writer, &writing) == QELS_OK) {
    if (qels_writer_write(writer, array) != QELS_OK) status = 1;
    if (qels_writer_free(&writer) != QELS_OK) status = 1;
  }
  if (qels_prmtv_free(&array) != QELS_OK || qels_library_free(&lib) != QELS_OK) status = 1;
  return status;
}
