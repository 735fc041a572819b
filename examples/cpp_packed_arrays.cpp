// Reads the numbers of typed arrays in C++, and makes one from a std::vector.
#include <cstdint>
#include <iostream>
#include <numeric>
#include <string_view>
#include <vector>

#include "qelsc/qelsc.hpp"

int main() {
  try {
    // [$l#U3 followed by 1, 2 and 3 as big-endian int32.
    using namespace std::string_view_literals;
    const auto typed = "[$l#U\x03\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03"sv;
    qels::value array = std::move(qels::parse_all(typed).at(0));
    const auto numbers = array.numbers<std::int32_t>();  // std::span<const int32_t> in C++20
    std::cout << numbers.size() << " numbers, sum "
              << std::accumulate(numbers.begin(), numbers.end(), 0) << '\n';
    try {
      array.numbers<float>();
    } catch (const qels::error &) {
      std::cout << "not an array of float32\n";
    }

    const std::vector<double> weights = {0.5, 0.25, 0.125};
    qels::value packed = qels::value::numbers(weights);
    std::cout << qels::print(packed) << '\n';
  } catch (const qels::error &failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  }
  return 0;
}
