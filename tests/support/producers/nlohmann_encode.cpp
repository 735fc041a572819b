// Writes nlohmann-json's UBJSON encodings of JSON documents, so that the tests read bytes another
// library wrote. For each DOCUMENT STEM.json, three files in the directory:
//
//   STEM.nlohmann-plain.ubj       to_ubjson(j): containers with an end marker
//   STEM.nlohmann-size.ubj        to_ubjson(j, true): every container counted (`#`)
//   STEM.nlohmann-size-type.ubj   to_ubjson(j, true, true): counted, and typed (`$`) wherever
//                                 all items or member values share one marker, so arrays of
//                                 numbers of one width or of strings, and objects of only
//                                 false (whose values then take no bytes at all)
//
// nlohmann::json keeps an object's keys in ascending order, so these objects come sorted; the
// encoder picks the narrowest integer marker for each number and writes every float as float64.
// Each file is written under a temporary name and renamed when complete, so a failed run leaves
// no truncated file for the tests to read.
//
// Usage: qelsc_nlohmann_encoder DIRECTORY DOCUMENT...

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

struct Variant {
  const char *suffix;
  bool use_size;
  bool use_type;
};

constexpr Variant kVariants[] = {
    {"nlohmann-plain", false, false},
    {"nlohmann-size", true, false},
    {"nlohmann-size-type", true, true},
};

std::string stem_of(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool write_file(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// 0 on success; 1 with a message when the document cannot be read, parsed or written.
int encode(const std::string &directory, const std::string &document) {
  std::ifstream in(document, std::ios::binary);
  if (!in) {
    std::cerr << "qelsc_nlohmann_encoder: cannot read " << document << "\n";
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const std::exception &error) {
    std::cerr << "qelsc_nlohmann_encoder: " << document << ": " << error.what() << "\n";
    return 1;
  }
  for (const Variant &variant : kVariants) {
    const std::string path = directory + "/" + stem_of(document) + "." + variant.suffix + ".ubj";
    std::vector<std::uint8_t> bytes;
    try {
      bytes = nlohmann::json::to_ubjson(json, variant.use_size, variant.use_type);
    } catch (const std::exception &error) {
      std::cerr << "qelsc_nlohmann_encoder: " << document << ": " << error.what() << "\n";
      return 1;
    }
    if (!write_file(path, bytes)) {
      std::cerr << "qelsc_nlohmann_encoder: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: qelsc_nlohmann_encoder DIRECTORY DOCUMENT...\n";
    return 2;
  }
  int status = 0;
  for (int argument = 2; argument < argc; ++argument) {
    if (encode(argv[1], argv[argument]) != 0) status = 1;
  }
  return status;
}
