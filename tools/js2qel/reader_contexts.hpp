#ifndef QELSC_TOOLS_JS2QEL_READER_CONTEXTS_HPP
#define QELSC_TOOLS_JS2QEL_READER_CONTEXTS_HPP

// The contexts that js2qel's reader builds and encodes containers on.

#include <qelsc/qelsc.h>

#include <array>
#include <cstddef>

#include "json_reader.hpp"

namespace js2qel {

// One context per depth of container. The reader builds each container only until it is
// encoded, so an arena of its depth is empty again when the container has gone, and the next
// container of that depth takes the same memory. Deeper containers, which few texts have,
// share a default context, which gives released memory back as well. The writer has an arena
// of its own, empty again after each container, whose buffers come from a cache of one block:
// each encoding takes a buffer of 16 KiB or more and gives it back before the next.
class OwnedReaderContexts {
 public:
  OwnedReaderContexts() = default;
  OwnedReaderContexts(const OwnedReaderContexts &) = delete;
  OwnedReaderContexts &operator=(const OwnedReaderContexts &) = delete;
  ~OwnedReaderContexts();

  // False when a context could not be built.
  bool build();
  ReaderContexts contexts() const { return {libs_.data(), libs_.size(), writer_lib_}; }

 private:
  static constexpr std::size_t kArenaDepths = 8;
  std::array<qels_library *, kArenaDepths + 1> libs_{};
  qels_library *writer_lib_ = nullptr;
};

}  // namespace js2qel

#endif
