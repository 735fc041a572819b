/* Compiled as strict C11 against the shared libraries: the plug-in's header must be valid C,
 * every function it declares must be exported under its name and be the entry of its table,
 * and a library context built with the plug-in must hand out working lexmap dictionaries. */
#include <stdio.h>
#include <string.h>

#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"

/* The checks read this as a running total: 1 after the single delete, 4 once the dictionary itself
   has been freed. */
static int released;

/* The values are addresses inside a static array, so this callback must count and never pass them
   to free. */
static void count_release(void *value) {
  (void)value;
  ++released;
}

int main(void) {
  qels_library_builder *library_builder = NULL;
  qels_library *lib = NULL;
  qels_glue_dict_builder *builder = NULL;
  qels_glue_dict *dict = NULL;
  qels_glue_dict_iterator *iterator = NULL;
  static int values[4];
  const char *keys[4] = {"b", "abc", "a", "ab"};
  const char *expected[4] = {"a", "ab", "abc", "b"};
  char key[8];
  uint32_t length = 0;
  void *value = NULL;
  int i;

  if (qels_library_builder_new(&library_builder) != QELS_OK) return 1;
  if (qels_library_builder_set_glue_dict_builder(library_builder,
                                                 qels_glue_dict_lexmap_builder_new) != QELS_OK)
    return 2;
  if (qels_library_builder_build(library_builder, &lib) != QELS_OK) return 3;
  if (qels_library_builder_free(&library_builder) != QELS_OK) return 24;
  if (lib->glue_dict_builder != qels_glue_dict_lexmap_builder_new) return 4;

  if (lib->glue_dict_builder(lib, &builder) != QELS_OK || builder->lib != lib) return 5;
  if (builder->free != qels_glue_dict_lexmap_builder_free ||
      builder->set_value_free != qels_glue_dict_lexmap_builder_set_value_free ||
      builder->set_length != qels_glue_dict_lexmap_builder_set_length ||
      builder->set_item_size != qels_glue_dict_lexmap_builder_set_item_size ||
      builder->build != qels_glue_dict_lexmap_builder_build)
    return 21;
  builder->set_value_free(builder, count_release);
  if (builder->build(builder, &dict) != QELS_OK || dict->lib != lib) return 6;
  if (dict->free != qels_glue_dict_lexmap_free ||
      dict->get_length != qels_glue_dict_lexmap_get_length ||
      dict->get != qels_glue_dict_lexmap_get || dict->set != qels_glue_dict_lexmap_set ||
      dict->delete != qels_glue_dict_lexmap_delete ||
      dict->iterate != qels_glue_dict_lexmap_iterate)
    return 22;
  builder->free(&builder);
  if (builder != NULL) return 7;

  for (i = 0; i < 4; ++i) {
    if (dict->set(dict, (uint32_t)strlen(keys[i]), keys[i], &values[i]) != QELS_OK) return 8;
  }
  if (dict->get(dict, 3, "abc", &value) != QELS_OK || value != &values[1]) return 9;
  if (dict->get(dict, 2, "ba", &value) != QELS_ERROR) return 10;
  if (dict->iterate(dict, &iterator) != QELS_OK || iterator->owner != dict) return 11;
  if (iterator->free != qels_glue_dict_lexmap_iterator_free ||
      iterator->next != qels_glue_dict_lexmap_iterator_next ||
      iterator->get_key_length != qels_glue_dict_lexmap_iterator_get_key_length ||
      iterator->copy_key != qels_glue_dict_lexmap_iterator_copy_key ||
      iterator->get_value != qels_glue_dict_lexmap_iterator_get_value)
    return 23;
  for (i = 0; i < 4; ++i) {
    if (iterator->next(iterator) != QELS_OK) return 12;
    if (iterator->get_key_length(iterator, &length) != QELS_OK) return 13;
    if (iterator->copy_key(iterator, key) != QELS_OK) return 14;
    if (length != strlen(expected[i]) || memcmp(key, expected[i], length) != 0) return 15;
  }
  if (iterator->next(iterator) != QELS_ERROR) return 16;
  iterator->free(&iterator);
  if (iterator != NULL) return 17;
  if (dict->delete (dict, 1, "a") != QELS_OK || released != 1) return 18;
  if (dict->get_length(dict, &length) != QELS_OK || length != 3) return 19;
  dict->free(&dict);
  if (dict != NULL || released != 4) return 20;
  if (qels_library_free(&lib) != QELS_OK) return 25;
  puts("ok");
  return 0;
}
