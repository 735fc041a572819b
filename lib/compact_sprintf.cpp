// Growing formatted print: appends printf-style text to a NUL-terminated buffer whose memory
// comes from a library context.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "internal/alloc.hpp"
#include "internal/compact_sprintf.hpp"

namespace qels::internal {
namespace {

// Where the text's blocks come from: the caller's text is released by the caller through
// free_f, so it never lives in an arena; the library's own texts are records like any other.
enum class text_owner : bool { library, caller };

qels_result append_formatted(qels_library *lib, char **buffer, std::uint32_t *length,
                             const char *format, std::va_list args, text_owner owner) noexcept {
  char *old_block = *buffer;
  const std::uint32_t current = old_block == nullptr ? 0 : *length;

  // Format into the stack first: nearly every message fits, which spares the second pass that
  // measuring and then formatting would take. The copy keeps `args` usable for that pass.
  char small[256];
  std::va_list first_pass;
  va_copy(first_pass, args);
  const int produced = std::vsnprintf(small, sizeof small, format, first_pass);
  va_end(first_pass);

  // A failed format appends nothing; the call still hands back a fresh, terminated buffer.
  // The length is 32-bit, so text beyond UINT32_MAX characters is cut off there.
  std::uint64_t appended = produced < 0 ? 0 : static_cast<std::uint64_t>(produced);
  if (appended > UINT32_MAX - current) appended = UINT32_MAX - current;

  const std::uint64_t size = current + appended + 1;
  char *block = static_cast<char *>(owner == text_owner::caller ? alloc_caller_block(lib, size)
                                                                : alloc_bytes(lib, size));
  if (current != 0) std::memcpy(block, old_block, current);
  if (produced >= 0 && static_cast<std::size_t>(produced) >= sizeof small) {
    std::vsnprintf(block + current, appended + 1, format, args);
  } else if (appended != 0) {
    std::memcpy(block + current, small, appended);
  }
  block[current + appended] = '\0';

  // The old block goes only after formatting, so an argument that points into the text being
  // extended (appending a buffer to itself) is still readable while it is formatted.
  if (old_block != nullptr) {
    if (owner == text_owner::caller)
      free_caller_block(lib, old_block);
    else
      free_block(lib, old_block);
  }

  *length = static_cast<std::uint32_t>(current + appended);
  *buffer = block;
  return QELS_OK;
}

}  // namespace

qels_result compact_vsprintf(qels_library *lib, char **buffer, std::uint32_t *length,
                             const char *format, std::va_list args) noexcept {
  return append_formatted(lib, buffer, length, format, args, text_owner::library);
}

qels_result compact_sprintf(qels_library *lib, char **buffer, std::uint32_t *length,
                            const char *format, ...) noexcept {
  std::va_list args;
  va_start(args, format);
  const qels_result result =
      append_formatted(lib, buffer, length, format, args, text_owner::library);
  va_end(args);
  return result;
}

}  // namespace qels::internal

extern "C" QELS_API qels_result qels_compact_sprintf(qels_library *lib, char **buffer,
                                                     uint32_t *length, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  const qels_result result = qels::internal::append_formatted(lib, buffer, length, format, args,
                                                              qels::internal::text_owner::caller);
  va_end(args);
  return result;
}
