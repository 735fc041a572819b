#ifndef QELSC_TOOLS_COMMON_MEMORY_HPP
#define QELSC_TOOLS_COMMON_MEMORY_HPP

// What the programs do when memory runs out: they say so and stop with the failure status, as
// for any other error, so that a script run under `ulimit -v` sees exit status 2 and a message
// instead of a signal. Every allocation of the programs' own ends up here when it fails: the
// library contexts' alloc_f, the programs' own containers, operator new (through the new
// handler) and jansson.

#include <cstddef>
#include <cstdint>

namespace qels_tools {

// The name the report starts with ("qels2js: out of memory"); the frame sets it first thing.
void set_program_name(const char *program);

// The -o file, which a failed run removes: set once standard output goes to it. Only the file
// the program created or truncated itself is removed, never what has taken its name since (or
// a device such as /dev/null).
void set_output_file(const char *path);
// Removes the -o file, when there is one and it is still the program's. Allocates nothing.
void remove_output_file() noexcept;

// Flushes what was written to standard output (into the -o file, which is then removed), reports
// "<program>: out of memory" on standard error and ends the process with the failure status (2).
// Allocates nothing.
[[noreturn]] void out_of_memory() noexcept;

// malloc and realloc that never return null: out_of_memory instead (a size of 0 asks for 1).
void *allocate(std::size_t size) noexcept;
void *reallocate(void *block, std::size_t size) noexcept;

// The alloc_f and free_f of the programs' library contexts.
void *library_alloc(std::uint64_t size) noexcept;
void library_free(void *block) noexcept;

}  // namespace qels_tools

#endif
