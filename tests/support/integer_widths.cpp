#include "support/integer_widths.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qels_test {
namespace {

struct fill_job {
  const qels_prmtv *source;
  qels_prmtv *copy;
};

// The copy of one value: an integer widened, another scalar copied, a container made empty
// and queued to be filled.
qels_prmtv *copy_one(qels_library *lib, const qels_prmtv *value, std::vector<fill_job> &jobs) {
  qels_prmtv *made = nullptr;
  qels_bool is = QELS_FALSE;
  std::int64_t number = 0;
  if (qels_prmtv_int_get(value, &number) == QELS_OK) {
    (void)qels_prmtv_int64(lib, number, &made);
  } else if (qels_prmtv_is_array(value, &is) == QELS_OK && is == QELS_TRUE) {
    (void)qels_prmtv_array(lib, &made);
    jobs.push_back({value, made});
  } else if (qels_prmtv_is_object(value, &is) == QELS_OK && is == QELS_TRUE) {
    (void)qels_prmtv_object(lib, &made);
    jobs.push_back({value, made});
  } else {
    (void)qels_prmtv_copy(lib, value, &made);
  }
  return made;
}

void fill(qels_library *lib, const fill_job &job, std::vector<fill_job> &jobs) {
  qels_bool is_array = QELS_FALSE;
  (void)qels_prmtv_is_array(job.source, &is_array);
  if (is_array == QELS_TRUE) {
    qels_array_iterator *items = nullptr;
    (void)qels_prmtv_array_iterate(job.source, &items);
    while (qels_array_iterator_next(items) == QELS_OK) {
      qels_prmtv *item = nullptr;
      (void)qels_array_iterator_get(items, &item);
      (void)qels_prmtv_array_add_last(job.copy, copy_one(lib, item, jobs));
    }
    (void)qels_array_iterator_free(&items);
    return;
  }
  qels_object_iterator *members = nullptr;
  (void)qels_prmtv_object_iterate(job.source, &members);
  while (qels_object_iterator_next(members) == QELS_OK) {
    std::uint32_t length = 0;
    (void)qels_object_iterator_get_key_length(members, &length);
    std::string key(length, '\0');
    (void)qels_object_iterator_copy_key(members, key.data());
    qels_prmtv *member = nullptr;
    (void)qels_object_iterator_get_value(members, &member);
    (void)qels_prmtv_object_set(job.copy, length, key.data(), copy_one(lib, member, jobs));
  }
  (void)qels_object_iterator_free(&members);
}

}  // namespace

qels_prmtv *with_int64_integers(qels_library *lib, const qels_prmtv *value) {
  std::vector<fill_job> jobs;
  qels_prmtv *copy = copy_one(lib, value, jobs);
  while (!jobs.empty()) {
    // Taken by value: fill pushes onto jobs, which may reallocate and would leave a reference to
    // the last element dangling.
    const fill_job job = jobs.back();
    jobs.pop_back();
    fill(lib, job, jobs);
  }
  return copy;
}

bool equal_but_integer_widths(qels_library *lib, const qels_prmtv *a, const qels_prmtv *b) {
  int same = 0;
  if (qels_prmtv_equal(a, b, &same) != QELS_OK) return false;
  if (same == 1) return true;
  qels_prmtv *wide_a = with_int64_integers(lib, a);
  qels_prmtv *wide_b = with_int64_integers(lib, b);
  const bool equal = qels_prmtv_equal(wide_a, wide_b, &same) == QELS_OK && same == 1;
  (void)qels_prmtv_free(&wide_a);
  (void)qels_prmtv_free(&wide_b);
  return equal;
}

}  // namespace qels_test
