/* Reads a stream of 100000 small values with an arena context. The values come from large
 * blocks of the context's alloc_f; each one is released when the next arrives, and its room is
 * used again, so the whole stream needs no more blocks than its first thousand values did. The last
 * value is never released by hand: qels_library_free takes it with everything else. */
#include <stdio.h>
#include <stdlib.h>

#include "qelsc/qelsc.h"

static unsigned long blocks_obtained = 0;

static void *counting_alloc(uint64_t size) {
  ++blocks_obtained;
  return malloc(size);
}

static void release(void *block) { free(block); }

typedef struct {
  unsigned long values;
  qels_prmtv *last;
} tally;

static void parsed(qels_parser_context *context, qels_prmtv *value) {
  tally *seen = context->userdata;
  ++seen->values;
  if (seen->last != NULL && qels_prmtv_free(&seen->last) != QELS_OK)
    fprintf(stderr, "cannot free\n");
  seen->last = value;
}

static void parse_error(qels_parser_context *context, qels_parser_error *error) {
  (void)context;
  fprintf(stderr, "error: %.*s\n", (int)error->message_length, error->message_text);
}

static void parser_done(qels_parser_context *context) { (void)context; }

int main(void) {
  /* {"id": 7, "tags": ["a", "b"]} */
  static const uint8_t value[] = {'{', 'U', 2,   'i', 'd', 'U', 7,   'U', 4, 't', 'a', 'g',
                                  's', '[', 'S', 'U', 1,   'a', 'S', 'U', 1, 'b', ']', '}'};
  qels_library_builder *builder = NULL;
  qels_library *lib = NULL;
  qels_parser *parser = NULL;
  tally seen = {0, NULL};
  qels_parser_context reading = {&seen, parsed, parse_error, parser_done, NULL};
  unsigned long after_thousand = 0;
  int status = 1;
  int i;

  if (qels_library_builder_new(&builder) != QELS_OK) return 1;
  if (qels_library_builder_set_alloc_f(builder, counting_alloc) != QELS_OK ||
      qels_library_builder_set_free_f(builder, release) != QELS_OK ||
      qels_library_builder_set_arena(builder, QELS_TRUE) != QELS_OK ||
      qels_library_builder_build(builder, &lib) != QELS_OK)
    lib = NULL;
  if (qels_library_builder_free(&builder) != QELS_OK || lib == NULL) return 1;

  /* An arena context serves one thread at a time; this program has only one. */
  if (qels_parser_new(lib, NULL, &reading, &parser) == QELS_OK) {
    status = 0;
    for (i = 0; i < 100000 && status == 0; ++i) {
      if (qels_parser_parse(parser, value, sizeof value) != QELS_OK) status = 1;
      if (i == 999) after_thousand = blocks_obtained;
    }
    if (qels_parser_finish(parser) != QELS_OK) status = 1;
    if (qels_parser_free(&parser) != QELS_OK) status = 1;
  }
  printf("%lu values; blocks from alloc_f: %lu after the first thousand, %lu after the last\n",
         seen.values, after_thousand, blocks_obtained);

  /* Releases the last value too: nothing made with the context may be used afterwards. */
  if (qels_library_free(&lib) != QELS_OK) status = 1;
  return status == 0 && seen.values == 100000 && blocks_obtained == after_thousand ? 0 : 1;
}
