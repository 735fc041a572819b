// The C-string forms of the text operations: a NUL-terminated text or key stands for its bytes
// up to the terminator, and each call is the (length, bytes) operation on those bytes.

#include <cstdint>
#include <cstring>

#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_text.h"

namespace {

// The byte length of a C string, when the (length, bytes) operations can take it.
bool length_of(const char *text, std::uint32_t *length) noexcept {
  if (text == nullptr) return false;
  const std::size_t found = std::strlen(text);
  if (found > UINT32_MAX) return false;
  *length = static_cast<std::uint32_t>(found);
  return true;
}

}  // namespace

extern "C" {

QELS_API qels_result qels_prmtv_strz(qels_library *lib, const char *text, qels_prmtv **out) {
  std::uint32_t length = 0;
  if (lib == nullptr || out == nullptr || !length_of(text, &length)) return QELS_ERROR;
  return qels_prmtv_str(lib, length, text, out);
}

QELS_API qels_result qels_prmtv_object_getz(const qels_prmtv *object, const char *key,
                                            qels_prmtv **out) {
  std::uint32_t length = 0;
  if (!length_of(key, &length)) return QELS_ERROR;
  return qels_prmtv_object_get(object, length, key, out);
}

QELS_API qels_result qels_prmtv_object_setz(qels_prmtv *object, const char *key,
                                            qels_prmtv *value) {
  std::uint32_t length = 0;
  if (!length_of(key, &length)) return QELS_ERROR;
  return qels_prmtv_object_set(object, length, key, value);
}

QELS_API qels_result qels_prmtv_object_deletez(qels_prmtv *object, const char *key) {
  std::uint32_t length = 0;
  if (!length_of(key, &length)) return QELS_ERROR;
  return qels_prmtv_object_delete(object, length, key);
}

}  // extern "C"
