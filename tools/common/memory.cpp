#include "memory.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.hpp"

namespace qels_tools {

namespace {

const char *program_name = "qelsc";

// write(2) in a loop: nothing here may allocate, and stderr's buffer is not to be trusted with
// the last words of a process that has no memory left.
void write_all(int fd, const char *text, std::size_t length) noexcept {
  while (length != 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void set_program_name(const char *program) { program_name = program; }

void out_of_memory() noexcept {
  // What was printed before is output the user asked for; stdout's buffer is already there.
  std::fflush(stdout);
  static const char kMessage[] = ": out of memory\n";
  write_all(STDERR_FILENO, program_name, std::strlen(program_name));
  write_all(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  // No exit handlers: they could need memory, and everything to keep is written.
  std::_Exit(kExitFailure);
}

void *allocate(std::size_t size) noexcept {
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) out_of_memory();
  return block;
}

void *reallocate(void *block, std::size_t size) noexcept {
  void *grown = std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) out_of_memory();
  return grown;
}

void *library_alloc(std::uint64_t size) noexcept {
  if (size > SIZE_MAX) out_of_memory();
  return allocate(static_cast<std::size_t>(size));
}

void library_free(void *block) noexcept { std::free(block); }

}  // namespace qels_tools
