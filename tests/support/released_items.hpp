#ifndef QELSC_TESTS_RELEASED_ITEMS_HPP
#define QELSC_TESTS_RELEASED_ITEMS_HPP

// A value-free callback for container tests: it records every item handed to it, in order,
// so a test can check that each item is released exactly once and when. Items are opaque
// tokens (fake_item(n)) that are never dereferenced.
//
// The record is process-wide (the callback receives only the item); clear it at the start
// of each test.

#include <cstdint>
#include <vector>

namespace qels_test {

void record_released_item(void *item);
std::vector<void *> &released_items();
inline void clear_released_items() { released_items().clear(); }

// A distinct non-null token for item number n.
inline void *fake_item(std::uintptr_t n) { return reinterpret_cast<void *>(n + 1); }

}  // namespace qels_test

#endif
