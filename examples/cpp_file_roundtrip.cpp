// Builds a document, writes it to a file, reads it back and compares the two.
#include <fstream>
#include <iostream>
#include "qelsc/qelsc.hpp"

int main() {
  const qels::value doc = qels::value::object(
      {{"name", "qelsc"}, {"sizes", qels::value::array({1, 300, 300, 300, 300})}});
  const std::vector<std::uint8_t> bytes = qels::write(doc);
  std::ofstream("cpp_file_roundtrip.ubj", std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  std::ifstream file("cpp_file_roundtrip.ubj", std::ios::binary);
  const qels::value back = qels::parse(std::string(std::istreambuf_iterator<char>(file), {}));
  std::cout << (qels::equivalent(doc, back) ? "read back equivalent\n" : "different\n");
}
