/* Compiled as strict C11: the public header must be valid C, and the library usable from C,
 * with the names a C program expects (the dictionary's `delete` among them). */
#include <stdio.h>
#include <string.h>

#include "qelsc/qelsc.h"

#if QELSC_VERSION != (QELSC_VERSION_MAJOR << 16 | QELSC_VERSION_MINOR << 8 | QELSC_VERSION_PATCH)
#error "QELSC_VERSION must pack the three version macros"
#endif

static int released;
static void count_release(void *item) {
  (void)item;
  ++released;
}

/* The dictionary's operations through its table, as a C program calls them. */
static int use_dictionary(qels_library *lib) {
  qels_glue_dict_builder *builder = NULL;
  qels_glue_dict *dict = NULL;
  int item = 0;
  void *found = NULL;
  uint32_t length = 0;
  if (lib->glue_dict_builder(lib, &builder) != QELS_OK) return 10;
  builder->set_value_free(builder, count_release);
  builder->build(builder, &dict);
  builder->free(&builder);
  if (dict->set(dict, 1, "k", &item) != QELS_OK) return 11;
  if (dict->get(dict, 1, "k", &found) != QELS_OK || found != &item) return 12;
  if (dict->delete (dict, 1, "k") != QELS_OK || released != 1) return 13;
  if (dict->delete (dict, 1, "k") != QELS_ERROR) return 14;
  if (dict->get_length(dict, &length) != QELS_OK || length != 0) return 15;
  dict->free(&dict);
  return dict == NULL ? 0 : 16;
}

/* Equality, copy and type names; in C a type number outside the enumeration is just a number,
 * and the library must answer it without undefined behaviour. */
static int use_values(qels_library *lib) {
  qels_prmtv *object = NULL, *text = NULL, *copy = NULL;
  qels_prmtv_type type = QELS_TYPE_NULL;
  int same = 0;
  if (strcmp(qels_prmtv_type_name(QELS_TYPE_HPN), "high-precision number") != 0) return 20;
  if (qels_prmtv_type_name((qels_prmtv_type)99) != NULL) return 21;
  if (qels_prmtv_type_name((qels_prmtv_type)16) != NULL) return 22;
  if (qels_prmtv_object(lib, &object) != QELS_OK ||
      qels_prmtv_str(lib, 3, "abc", &text) != QELS_OK ||
      qels_prmtv_object_set(object, 4, "name", text) != QELS_OK)
    return 28;
  if (qels_prmtv_copy(lib, object, &copy) != QELS_OK) return 23;
  if (qels_prmtv_equal(object, copy, &same) != QELS_OK || same != 1) return 24;
  if (qels_prmtv_object_delete(copy, 4, "name") != QELS_OK) return 29;
  if (qels_prmtv_equal(object, copy, &same) != QELS_OK || same != 0) return 25;
  if (qels_prmtv_get_type(copy, &type) != QELS_OK || type != QELS_TYPE_OBJECT) return 26;
  if (qels_prmtv_free(&copy) != QELS_OK || qels_prmtv_free(&object) != QELS_OK) return 30;
  if (qels_prmtv_array_with_length_and_type(lib, (qels_prmtv_type)99, 1, &copy) != QELS_ERROR)
    return 27;
  return 0;
}

int main(void) {
  qels_library *lib = NULL;
  uint64_t version = 0;
  qels_bool compatible = QELS_FALSE;
  int status = 0;

  if (qels_library_new_stdlib(&lib) != QELS_OK || lib == NULL) return 1;
  qels_get_version(&version);
  if (version != QELSC_VERSION) return 2;
  qels_is_compatible(QELSC_VERSION, &compatible);
  if (compatible != QELS_TRUE) return 3;
  status = use_dictionary(lib);
  if (status == 0) status = use_values(lib);
  if (qels_library_free(&lib) != QELS_OK || lib != NULL) return 4;
  if (status != 0) return status;
  puts("ok");
  return 0;
}
