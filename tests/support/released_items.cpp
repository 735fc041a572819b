/*
 * Appends released pointers to one function-local static list, built on first use.
 */
#include "support/released_items.hpp"

namespace qels_test {

std::vector<void *> &released_items() {
  static std::vector<void *> items;
  return items;
}

void record_released_item(void *item) { released_items().push_back(item); }

}  // namespace qels_test
