/* Reads a top-level array of records item by item (item_depth 1): each record goes to the
 * `item` callback as soon as its last byte has arrived and is released there, so the parser
 * holds one record at a time however long the array is. A 1 GB file of records is read in
 * the same few kilobytes as the 100000 records below: `item_delivery FILE` reads FILE in
 * 4 KiB chunks; without an argument the program makes the array itself, chunk by chunk, as
 * it would arrive from a file. The context's alloc_f counts the bytes held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelsc/qelsc.h"

enum { CHUNK = 4096, RECORDS = 100000 };

/* Every block carries its size in front of it, so that free_f can count what it releases. */
static uint64_t held = 0, most_held = 0;

static void *counting_alloc(uint64_t size) {
  uint64_t *block = malloc(size + 16);
  if (block == NULL) abort();
  *block = size;
  held += size;
  if (held > most_held) most_held = held;
  return (char *)block + 16;
}

static void counting_free(void *block) {
  uint64_t *start = (uint64_t *)((char *)block - 16);
  held -= *start;
  free(start);
}

typedef struct {
  unsigned long records;
  long long id_sum;
} tally;

static void item(qels_parser_context *context, const qels_item_path *path, qels_prmtv *record) {
  tally *seen = context->userdata;
  qels_prmtv *id = NULL;
  int32_t number = 0;
  (void)path; /* path->steps[0].index is the record's place in the array */
  if (qels_prmtv_object_get(record, 2, "id", &id) == QELS_OK &&
      qels_prmtv_int32_get(id, &number) == QELS_OK)
    seen->id_sum += number;
  ++seen->records;
  if (qels_prmtv_free(&record) != QELS_OK) fprintf(stderr, "cannot free a record\n");
}

/* The array itself, whose items went to `item`: it arrives empty. */
static void parsed(qels_parser_context *context, qels_prmtv *value) {
  (void)context;
  if (qels_prmtv_free(&value) != QELS_OK) fprintf(stderr, "cannot free the array\n");
}

static void parse_error(qels_parser_context *context, qels_parser_error *error) {
  (void)context;
  fprintf(stderr, "error: %.*s\n", (int)error->message_length, error->message_text);
}

static void parser_done(qels_parser_context *context) { (void)context; }

/* Record `id` as UBJSON: {"id": id, "name": "record <id>"}. Returns its length. */
static size_t make_record(uint8_t *out, int32_t id) {
  char name[24];
  const int length = snprintf(name, sizeof name, "record %ld", (long)id);
  uint8_t *at = out;
  memcpy(at, "{U\002idl", 6);
  at += 6;
  *at++ = (uint8_t)((uint32_t)id >> 24);
  *at++ = (uint8_t)((uint32_t)id >> 16);
  *at++ = (uint8_t)((uint32_t)id >> 8);
  *at++ = (uint8_t)id;
  memcpy(at, "U\004nameSU", 8);
  at += 8;
  *at++ = (uint8_t)length;
  memcpy(at, name, (size_t)length);
  at += length;
  *at++ = '}';
  return (size_t)(at - out);
}

/* Feeds the array of RECORDS records in chunks of CHUNK bytes. */
static int feed_made_array(qels_parser *parser) {
  uint8_t chunk[CHUNK + 64];
  size_t used = 1;
  int32_t id;
  chunk[0] = '[';
  for (id = 0; id < RECORDS; ++id) {
    used += make_record(chunk + used, id);
    if (used >= CHUNK) {
      if (qels_parser_parse(parser, chunk, CHUNK) != QELS_OK) return 1;
      memmove(chunk, chunk + CHUNK, used - CHUNK);
      used -= CHUNK;
    }
  }
  chunk[used++] = ']';
  return qels_parser_parse(parser, chunk, (uint32_t)used) != QELS_OK;
}

static int feed_file(qels_parser *parser, const char *path) {
  uint8_t chunk[CHUNK];
  size_t got;
  int status = 0;
  FILE *file = fopen(path, "rb");
  if (file == NULL) return 1;
  while (status == 0 && (got = fread(chunk, 1, sizeof chunk, file)) != 0)
    if (qels_parser_parse(parser, chunk, (uint32_t)got) != QELS_OK) status = 1;
  fclose(file);
  return status;
}

int main(int argc, char **argv) {
  qels_library_builder *builder = NULL;
  qels_library *lib = NULL;
  qels_parser *parser = NULL;
  tally seen = {0, 0};
  qels_parser_context reading = {&seen, parsed, parse_error, parser_done, item};
  /* Untrusted input: each record may hold 64 items and members, and be 4 levels deep. */
  qels_parser_settings settings = {0};
  int status = 1;

  settings.limit_total_items = 64;
  settings.limit_recursion_level = 4;
  settings.item_depth = 1;
  if (qels_library_builder_new(&builder) != QELS_OK) return 1;
  if (qels_library_builder_set_alloc_f(builder, counting_alloc) != QELS_OK ||
      qels_library_builder_set_free_f(builder, counting_free) != QELS_OK ||
      qels_library_builder_build(builder, &lib) != QELS_OK)
    lib = NULL;
  if (qels_library_builder_free(&builder) != QELS_OK || lib == NULL) return 1;

  if (qels_parser_new(lib, &settings, &reading, &parser) == QELS_OK) {
    status = argc > 1 ? feed_file(parser, argv[1]) : feed_made_array(parser);
    if (qels_parser_finish(parser) != QELS_OK) status = 1;
    if (qels_parser_free(&parser) != QELS_OK) status = 1;
  }
  printf("%lu records, ids summing to %lld\n", seen.records, seen.id_sum);
  if (argc > 1)
    printf("most bytes held at once: %llu\n", (unsigned long long)most_held);
  else
    printf("most bytes held at once: %s\n", most_held < 64 * 1024 ? "under 64 KiB" : "more");
  if (qels_library_free(&lib) != QELS_OK) status = 1;
  return status;
}
