/* Prints the version of the library this program runs against, and whether that library suits
 * the headers the program was compiled with. */
#include <inttypes.h>
#include <stdio.h>

#include "qelsc/qelsc.h"

int main(void) {
  uint64_t version = 0;
  qels_bool compatible = QELS_FALSE;
  qels_get_version(&version);
  qels_is_compatible(QELSC_VERSION, &compatible);
  printf("qelsc %" PRIu64 ".%" PRIu64 ".%" PRIu64 "\n", (version >> 16) & 0xFF,
         (version >> 8) & 0xFF, version & 0xFF);
  printf("compiled with %d.%d.%d: %s\n", QELSC_VERSION_MAJOR, QELSC_VERSION_MINOR,
         QELSC_VERSION_PATCH, compatible == QELS_TRUE ? "compatible" : "not compatible");
  return compatible == QELS_TRUE ? 0 : 1;
}
