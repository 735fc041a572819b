#ifndef QELSC_TOOLS_COMMON_RELEASE_HPP
#define QELSC_TOOLS_COMMON_RELEASE_HPP

// What the programs made goes back on every path, whether it was made or not. Releasing
// something that exists cannot fail, and releasing nothing is nothing to do, so none of these
// has a result to act on.

#include <qelsc/qelsc.h>

namespace qels_tools {

inline void release(qels_prmtv *&value) noexcept {
  if (value != nullptr) static_cast<void>(qels_prmtv_free(&value));
}
inline void release(qels_library *&lib) noexcept {
  if (lib != nullptr) static_cast<void>(qels_library_free(&lib));
}
inline void release(qels_library_builder *&builder) noexcept {
  if (builder != nullptr) static_cast<void>(qels_library_builder_free(&builder));
}
inline void release(qels_parser *&parser) noexcept {
  if (parser != nullptr) static_cast<void>(qels_parser_free(&parser));
}
inline void release(qels_writer *&writer) noexcept {
  if (writer != nullptr) static_cast<void>(qels_writer_free(&writer));
}
inline void release(qels_array_iterator *&items) noexcept {
  if (items != nullptr) static_cast<void>(qels_array_iterator_free(&items));
}
inline void release(qels_object_iterator *&members) noexcept {
  if (members != nullptr) static_cast<void>(qels_object_iterator_free(&members));
}

}  // namespace qels_tools

#endif
