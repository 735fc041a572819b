/* Copies a value, compares the copy with the original as it changes, and names the types of
 * an object's members. */
#include <stdio.h>
#include <stdlib.h>

#include "qelsc/qelsc.h"

/* Prints each member's key and the name of its type. */
static int print_member_types(const qels_prmtv *object) {
  qels_object_iterator *members = NULL;
  int failed = qels_prmtv_object_iterate(object, &members); /* QELS_OK is 0 */
  while (!failed && qels_object_iterator_next(members) == QELS_OK) {
    uint32_t length = 0;
    qels_prmtv *member = NULL;
    qels_prmtv_type type = QELS_TYPE_NULL;
    char key[16];
    failed |= qels_object_iterator_get_key_length(members, &length);
    if (failed || length >= sizeof key) continue;
    failed |= qels_object_iterator_copy_key(members, key);
    key[length] = '\0';
    failed |= qels_object_iterator_get_value(members, &member);
    failed |= qels_prmtv_get_type(member, &type);
    if (!failed) printf("%s: %s\n", key, qels_prmtv_type_name(type));
  }
  return failed | qels_object_iterator_free(&members);
}

int main(void) {
  qels_library *lib = NULL;
  qels_prmtv *doc = NULL, *copy = NULL, *member = NULL;
  int same = 0;
  int failed = 0; /* QELS_OK is 0: or-ing the results keeps any failure */

  if (qels_library_new_stdlib(&lib) != QELS_OK) return 1;
  failed |= qels_prmtv_object(lib, &doc);
  failed |= qels_prmtv_str(lib, 5, "qelsc", &member);
  failed |= qels_prmtv_object_set(doc, 4, "name", member);
  failed |= qels_prmtv_int(lib, 300, &member); /* the narrowest type that holds it: int16 */
  failed |= qels_prmtv_object_set(doc, 4, "size", member);
  failed |= print_member_types(doc);

  /* A deep copy through a library context: this one, or any other (to move the tree into other
   * containers, say). The caller owns it. */
  if (qels_prmtv_copy(lib, doc, &copy) != QELS_OK) return 1;
  failed |= qels_prmtv_equal(doc, copy, &same);
  printf("the copy is equal: %d\n", same);

  /* Equality compares types too: the int32 300 is not the int16 300. */
  failed |= qels_prmtv_int32(lib, 300, &member);
  failed |= qels_prmtv_object_set(copy, 4, "size", member);
  failed |= qels_prmtv_equal(doc, copy, &same);
  printf("with an int32 size: %d\n", same);

  failed |= qels_prmtv_free(&copy);
  failed |= qels_prmtv_free(&doc);
  failed |= qels_library_free(&lib);
  return failed;
}
