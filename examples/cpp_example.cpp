// Builds the value {"name": "qelsc", "sizes": [1, 300]}, writes it as UBJSON, reads the bytes
// back and walks what was read.
#include <cstdint>
#include <iostream>
#include <vector>

#include "qelsc/qelsc.hpp"

int main() {
  try {
    qels::value sizes = qels::value::array();
    sizes.push_back(qels::value::integer(1));    // the narrowest type that holds it: uint8
    sizes.push_back(qels::value::integer(300));  // int16

    qels::value doc = qels::value::object();
    doc.set("name", qels::value::string("qelsc"));
    doc.set("sizes", std::move(sizes));  // the object owns the array from here on

    std::vector<std::uint8_t> bytes = qels::write(doc);
    std::cout << bytes.size() << " bytes of UBJSON\n";

    for (const qels::value &read : qels::parse_all(bytes)) {
      std::cout << qels::print(read) << '\n';
      std::cout << "name: " << read["name"].as_string() << '\n';
      for (qels::value_ref size : read["sizes"].items())
        std::cout << "size: " << size.as_int() << '\n';
      for (const auto &[key, member] : read.members())
        std::cout << key << " is " << member.debug_string() << '\n';
    }
  } catch (const qels::error &failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  }
  return 0;
}
