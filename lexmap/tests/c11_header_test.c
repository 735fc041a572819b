/* Compiled as strict C11 against the shared library: the header must be valid C, and the map
 * usable from C. */
#include <stdio.h>
#include <string.h>

#include "lexmap/lexmap.h"

static int released;

static void count_release(void *value) {
  (void)value;
  ++released;
}

int main(void) {
  lexmap *map = NULL;
  lexmap_iterator *iterator = NULL;
  static int values[3];
  /* Set out of byte order, and with one key a prefix of another, so the walk below has to produce
     the order in expected by itself. */
  const char *keys[3] = {"b", "a", "ab"};
  const char *expected[3] = {"a", "ab", "b"};
  char key[8];
  uint32_t length = 0;
  void *value = NULL;
  int i;

  if (lexmap_new(count_release, &map) != LEXMAP_OK || map == NULL) return 1;
  for (i = 0; i < 3; ++i) {
    if (lexmap_set(map, (uint32_t)strlen(keys[i]), keys[i], &values[i]) != LEXMAP_OK) return 2;
  }
  if (lexmap_get(map, 2, "ab", &value) != LEXMAP_OK || value != &values[2]) return 3;
  if (lexmap_iterate(map, &iterator) != LEXMAP_OK) return 4;
  for (i = 0; i < 3; ++i) {
    if (lexmap_iterator_next(iterator) != LEXMAP_OK) return 5;
    if (lexmap_iterator_get_key_length(iterator, &length) != LEXMAP_OK) return 6;
    if (lexmap_iterator_copy_key(iterator, key) != LEXMAP_OK) return 7;
    /* The copied key has no terminator, so length bounds the comparison. */
    if (length != strlen(expected[i]) || memcmp(key, expected[i], length) != 0) return 8;
  }
  if (lexmap_iterator_next(iterator) != LEXMAP_END) return 9;
  if (lexmap_iterator_free(&iterator) != LEXMAP_OK || iterator != NULL) return 10;
  /* Deleting releases the value at once. The node of "a" goes too: it is left with one child and
     folds into it, giving the single label "ab". */
  if (lexmap_delete(map, 1, "a") != LEXMAP_OK || released != 1) return 11;
  if (lexmap_get_length(map, &length) != LEXMAP_OK || length != 2) return 12;
  /* Freeing releases the two values still held, taking the count from 1 to 3. */
  if (lexmap_free(&map) != LEXMAP_OK || map != NULL || released != 3) return 13;
  puts("ok");
  return 0;
}
