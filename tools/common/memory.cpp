#include "memory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output.hpp"

namespace qels_tools {

namespace {

const char *program_name = "qelsc";

// The -o file and which file it was when it was opened; null for standard output.
const char *output_path = nullptr;
dev_t output_device = 0;
ino_t output_inode = 0;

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

void set_output_file(const char *path) {
  struct stat opened;
  if (fstat(STDOUT_FILENO, &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  output_path = path;
  output_device = opened.st_dev;
  output_inode = opened.st_ino;
}

void remove_output_file() noexcept {
  if (output_path == nullptr) return;
  struct stat named;
  if (stat(output_path, &named) == 0 && named.st_dev == output_device &&
      named.st_ino == output_inode) {
    unlink(output_path);
  }
  output_path = nullptr;
}

void out_of_memory() noexcept {
  // What was printed before is output the user asked for; stdout's buffer is already there.
  std::fflush(stdout);
  // Half a file would pass for the output of a run that succeeded.
  remove_output_file();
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
