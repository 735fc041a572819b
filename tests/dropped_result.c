/* Compiled, not run: a caller that drops a result the library marks as one to keep must be
 * warned. Built with KEEP_RESULT defined it uses the result and compiles clean. */
#include "qelsc/qelsc.h"

int main(void) {
  qels_library *lib = NULL;
#ifdef KEEP_RESULT
  return qels_library_new_stdlib(&lib) == QELS_OK && qels_library_free(&lib) == QELS_OK ? 0 : 1;
#else
  qels_library_new_stdlib(&lib);
  return 0;
#endif
}
