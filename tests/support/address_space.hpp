#ifndef QELSC_TESTS_ADDRESS_SPACE_HPP
#define QELSC_TESTS_ADDRESS_SPACE_HPP

// For tests that cap the address space of a child process (RLIMIT_AS) to show how much memory
// an input can make the library take. AddressSanitizer reserves terabytes of address space up
// front, so those tests skip themselves in the sanitizer build.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace qels_test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The address space the process holds now (0 when it cannot be read).
inline rlim_t address_space_now() {
  unsigned long pages = 0;
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  return read == 1 ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace qels_test

#endif
