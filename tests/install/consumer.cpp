// A C++17 program of another project, built against the installed C++ interface.
#include <cstdio>
#include <optional>
#include <vector>

#include <qelsc/glue_dict_lexmap.h>
#include <qelsc/qelsc.hpp>

int main() {
  try {
    qels::library lib =
        qels::library::builder().glue_dict_builder(qels_glue_dict_lexmap_builder_new).build();
    qels::value object = qels::value::object(lib);
    object.set("b", qels::value::string("x", lib));
    object.set("a", qels::value::integer(1, lib));
    std::vector<qels::value> read = qels::parse_all(qels::write(object), std::nullopt, lib);
    // The size test comes first, so read[0] is only reached when exactly one value came back. Exit
    // status 2 means the round trip gave something else, while 1 below means that a qels::error
    // was thrown on the way.
    if (read.size() != 1 || read[0]["a"].as_int() != 1 || read[0]["b"].as_string() != "x") return 2;
  } catch (const qels::error &failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  std::puts("ok");
  return 0;
}
