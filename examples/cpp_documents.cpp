// Changes a document in place through operator[], reads its numbers across widths, and copies,
// compares and takes apart what it holds.
#include <iostream>

#include "qelsc/qelsc.hpp"

int main() {
  try {
    qels::value doc = qels::value::object();
    doc["name"] = qels::value::string("qelsc");  // sets the member, creating it
    doc["ratio"] = qels::value::integer(1);
    doc["ratio"] = qels::value::float64(0.75);  // replaces it
    qels::value sizes = qels::value::array();
    sizes.push_back(qels::value::integer(1));
    sizes.push_back(qels::value::integer(300));
    doc["sizes"] = std::move(sizes);
    doc["sizes"][0] = qels::value::integer(2);  // replaces the item

    // Numbers read in any width that holds them; the int16 300 is no int8.
    std::cout << "ratio " << doc["ratio"].as_double() << ", size " << doc["sizes"][1].as_int64()
              << " or " << doc["sizes"][1].as_double() << '\n';
    try {
      doc["sizes"][1].as_int8();
    } catch (const qels::error &lossy) {
      std::cout << lossy.what() << '\n';
    }

    // Reading a missing member throws; only assignment creates one.
    try {
      doc["missing"].as_string();
    } catch (const qels::error &missing) {
      std::cout << missing.what() << '\n';
    }

    qels::value before = doc.copy();
    std::cout << "the copy is equal: " << (before == doc) << '\n';
    doc["ratio"] = qels::value::float32(0.75f);  // the same number, another type
    std::cout << "with a float32 ratio: " << (before == doc) << '\n';
    doc["old sizes"] = before["sizes"];  // a value_ref is copied in

    qels::value name = doc.take("name");  // the caller owns it now
    std::cout << name.as_string() << " taken, " << doc.size() << " members left\n";
  } catch (const qels::error &failure) {
    std::cerr << failure.what() << '\n';
    return 1;
  }
  return 0;
}
