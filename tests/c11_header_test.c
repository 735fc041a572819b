/* Compiled as strict C11: the public header must be valid C, and the library usable from C. */
#include <stdio.h>

#include "qelsc/qelsc.h"

int main(void) {
  qels_library *lib = NULL;
  uint64_t version = 0;
  qels_bool compatible = QELS_FALSE;

  if (qels_library_new_stdlib(&lib) != QELS_OK || lib == NULL) return 1;
  qels_get_version(&version);
  qels_is_compatible(version, &compatible);
  if (compatible != QELS_TRUE) return 2;
  if (qels_library_free(&lib) != QELS_OK || lib != NULL) return 3;
  puts("ok");
  return 0;
}
