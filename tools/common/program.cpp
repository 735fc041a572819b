#include "program.hpp"

namespace qels_tools {

qels_library *build_default_library() {
  qels_library_builder *builder = nullptr;
  if (qels_library_builder_new(&builder) != QELS_OK) return nullptr;
  qels_library *lib = nullptr;
  if (qels_library_builder_build(builder, &lib) != QELS_OK) lib = nullptr;
  qels_library_builder_free(&builder);
  return lib;
}

}  // namespace qels_tools
