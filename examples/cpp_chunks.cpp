// Reads a stream that arrives in chunks, and tells a complete stream from one cut short.
#include <cstddef>
#include <iostream>
#include <string_view>

#include "qelsc/qelsc.hpp"

int main() {
  // The string "qelsc", then the int16 300.
  const std::string_view stream = "SU\x05qelscI\x01\x2c";
  try {
    qels::parser reader([](qels::value v) { std::cout << "value: " << v.debug_string() << '\n'; });
    for (std::size_t at = 0; at < stream.size(); at += 3) reader.parse(stream.substr(at, 3));
    reader.finish();  // between two values: all is well

    qels::parser cut([](qels::value) {});
    cut.parse(stream.substr(0, 4));
    try {
      cut.finish();
    } catch (const qels::parse_error &ended) {
      std::cout << "cut short: " << ended.what() << '\n';
    }
  } catch (const qels::error &failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  }
  return 0;
}
