/* Builds a document, writes it to a file, reads it back and compares the two. */
#include <stdio.h>
#include <stdlib.h>

#include "qelsc/qelsc.h"

int main(void) {
  qels_library *lib = NULL;
  qels_prmtv *doc = NULL, *sizes = NULL, *item = NULL, *back = NULL;
  qels_parse_failure failure;
  int ok = qels_library_new_stdlib(&lib) == QELS_OK, same = 0;
  ok = ok && qels_prmtv_object(lib, &doc) == QELS_OK && qels_prmtv_array(lib, &sizes) == QELS_OK;
  ok = ok && qels_prmtv_strz(lib, "qelsc", &item) == QELS_OK;
  ok = ok && qels_prmtv_object_setz(doc, "name", item) == QELS_OK;
  for (int i = 0; ok && i < 5; ++i)
    ok = qels_prmtv_int(lib, i == 0 ? 1 : 300, &item) == QELS_OK &&
         qels_prmtv_array_add_last(sizes, item) == QELS_OK;
  ok = ok && qels_prmtv_object_setz(doc, "sizes", sizes) == QELS_OK;
  FILE *file = fopen("c_file_roundtrip.ubj", "w+b");
  ok = ok && file != NULL && qels_value_write_file(lib, doc, file) == QELS_OK;
  long length = ok ? ftell(file) : 0;
  char *bytes = malloc(length > 0 ? (size_t)length : 1);
  ok = ok && bytes != NULL && fseek(file, 0, SEEK_SET) == 0 &&
       fread(bytes, 1, (size_t)length, file) == (size_t)length;
  if (ok && qels_value_from_bytes(lib, NULL, bytes, (uint64_t)length, &back, &failure) != QELS_OK)
    fprintf(stderr, "at byte %llu: %s\n", (unsigned long long)failure.offset, failure.message);
  ok = back != NULL && qels_prmtv_equivalent(doc, back, &same) == QELS_OK;
  printf("%ld bytes, read back %s\n", length, ok && same ? "equivalent" : "different");
  if (file != NULL) fclose(file);
  free(bytes);
  int failed = qels_prmtv_free(&back); /* QELS_OK is 0 */
  failed |= qels_prmtv_free(&doc);
  failed |= qels_library_free(&lib);
  return ok && same && !failed ? 0 : 1;
}
