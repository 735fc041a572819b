/* Prints the version of the library this program runs against. */
#include <inttypes.h>
#include <stdio.h>

#include "qelsc/qelsc.h"

int main(void) {
  uint64_t version = 0;
  qels_get_version(&version);
  printf("qelsc %" PRIu64 ".%" PRIu64 ".%" PRIu64 "\n", (version >> 16) & 0xFF,
         (version >> 8) & 0xFF, version & 0xFF);
  return 0;
}
