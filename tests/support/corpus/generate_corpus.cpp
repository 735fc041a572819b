// Writes JSON documents of the shapes of the real corpus (the documents scripts/fetch-corpus
// fetches) into a directory, so that the corpus tests have documents to run on in any clone:
//
//   geojson_pairs   GeoJSON: long arrays of float pairs in nested rings
//   small_records   an array of many small records with short strings, booleans and nulls
//   wide_object     one object of thousands of keys, inside a small one
//   deep_maps       maps nested many levels deep with many keys each, and one long chain
//   unicode_text    records of non-ASCII text in every UTF-8 length, raw and as \u escapes
//   integer_widths  integers at and around the limits of every UBJSON width
//   svg_icons       an icon set: many SVG documents as strings of several KiB to tens of KiB
//
// The same seed gives the same bytes on every machine: the numbers come from a generator of
// our own and are printed exactly, never from the standard library's distributions, and no
// expression draws twice where the order of evaluation is left to the compiler.
//
// Usage: qelsc_corpus_generator [--svg-icons-bytes N] SEED DIRECTORY SHAPE...
//   (writes DIRECTORY/SHAPE.json; svg_icons holds about N bytes of SVG text, 400000 by default:
//   small for the tests, 10000000 for the benchmark's document of long strings)

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The 128-bit product that scales a draw to a bound. GCC and clang have the type; standard C++
// does not, so it is marked as the extension it is (-Wpedantic).
__extension__ typedef unsigned __int128 Product;

// splitmix64: small, fast and fully specified, so a seed means the same documents everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound).
  std::uint64_t below(std::uint64_t bound) {
    return static_cast<std::uint64_t>((static_cast<Product>(next()) * bound) >> 64);
  }
  std::int64_t between(std::int64_t low, std::int64_t high) {  // both included
    // In unsigned arithmetic, where the span of the whole int64 range does not overflow.
    const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
    const std::uint64_t offset = span == UINT64_MAX ? next() : below(span + 1);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <typename T>
  const T &pick(const std::vector<T> &items) {
    return items[below(items.size())];
  }

 private:
  std::uint64_t state_;
};

void append_utf8(std::string &out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

void append_hex4(std::string &out, unsigned value) {
  static const char digits[] = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xf];
}

// Strings of several parts are built with cat: its parts are evaluated in order (those of a
// chain of + are not, and the seed must give the same text with every compiler), and GCC 12
// at -O3 takes "literal" + std::string for an overlapping copy inside libstdc++ (-Wrestrict).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

// JSON text, written as it goes. Containers track whether a comma is due; with an indent every
// member and item starts a line of its own.
class Json {
 public:
  explicit Json(int indent = 0) : indent_(indent) {}

  Json &open_object() { return open('{'); }
  Json &open_array() { return open('['); }
  Json &close() {
    const char closing = levels_.back().closing;
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) new_line();
    text_ += closing;
    return *this;
  }
  Json &key(std::string_view name) {
    item();
    quoted(name);
    text_ += indent_ > 0 ? ": " : ":";
    after_key_ = true;
    return *this;
  }
  Json &string(std::string_view value) {
    item();
    quoted(value);
    return *this;
  }
  // Text already in JSON syntax (a string with escapes of its own).
  Json &literal(std::string_view json) {
    item();
    text_ += json;
    return *this;
  }
  Json &integer(std::int64_t value) {
    item();
    text_ += std::to_string(value);
    return *this;
  }
  // The shortest text that reads back as the same double, kept a float by its point.
  Json &number(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return literal(text);
  }
  // All seventeen digits, as many producers print doubles: reading it must round correctly.
  Json &number17(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return literal(buffer);
  }
  Json &boolean(bool value) { return literal(value ? "true" : "false"); }
  Json &null() { return literal("null"); }

  const std::string &text() const { return text_; }

 private:
  struct Level {
    char closing;
    bool empty;
  };

  Json &open(char opening) {
    item();
    text_ += opening;
    levels_.push_back({opening == '{' ? '}' : ']', true});
    return *this;
  }
  void item() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    if (!levels_.back().empty) text_ += ',';
    levels_.back().empty = false;
    new_line();
  }
  void new_line() {
    if (indent_ == 0) return;
    text_ += '\n';
    text_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
  }
  void quoted(std::string_view value) {
    text_ += '"';
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      switch (c) {
        case '"':
          text_ += "\\\"";
          break;
        case '\\':
          text_ += "\\\\";
          break;
        case '\n':
          text_ += "\\n";
          break;
        case '\t':
          text_ += "\\t";
          break;
        case '\r':
          text_ += "\\r";
          break;
        case '\b':
          text_ += "\\b";
          break;
        case '\f':
          text_ += "\\f";
          break;
        default:
          if (byte < 0x20) {
            text_ += "\\u";
            append_hex4(text_, byte);
          } else {
            text_ += c;
          }
      }
    }
    text_ += '"';
  }

  int indent_;
  std::string text_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

std::string lower_word(Random &random, std::size_t min_length, std::size_t max_length) {
  static const std::string_view letters = "etaoinshrdlucmfwypvbgkqjxz";
  std::string word;
  const std::size_t length = min_length + random.below(max_length - min_length + 1);
  // Skewed towards the common letters, as in real names.
  for (std::size_t i = 0; i < length; ++i) word += letters[random.below(1 + random.below(26))];
  return word;
}

std::string upper(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

std::string hex_code(Random &random, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  std::string code;
  for (int i = 0; i < digits; ++i) code += hex[random.below(16)];
  return code;
}

// ---- geojson_pairs ------------------------------------------------------------------------------

// A closed ring of [longitude, latitude] pairs: a random walk that comes back to its start.
void ring(Json &json, Random &random, double longitude, double latitude, std::size_t points) {
  json.open_array();
  const double first_longitude = longitude, first_latitude = latitude;
  for (std::size_t i = 0; i + 1 < points; ++i) {
    json.open_array().number17(longitude).number17(latitude).close();
    longitude += (random.unit() - 0.5) * 0.02;
    latitude += (random.unit() - 0.5) * 0.02;
  }
  json.open_array().number17(first_longitude).number17(first_latitude).close();
  json.close();
}

void geojson_pairs(Json &json, Random &random) {
  json.open_object().key("type").string("FeatureCollection").key("features").open_array();
  for (int feature = 0; feature < 4; ++feature) {
    json.open_object().key("type").string("Feature");
    json.key("properties").open_object();
    json.key("name").string(capitalised(lower_word(random, 4, 12)));
    json.key("id").string(upper(lower_word(random, 3, 3)));
    json.key("scalerank").integer(random.between(0, 9));
    json.key("area").number(random.unit() * 1e7);
    json.close();
    json.key("geometry").open_object().key("type").string("MultiPolygon");
    json.key("coordinates").open_array();
    const std::int64_t polygons = random.between(20, 40);
    for (std::int64_t polygon = 0; polygon < polygons; ++polygon) {
      json.open_array();
      const double longitude = -141.0 + random.unit() * 88.0;
      const double latitude = 42.0 + random.unit() * 41.0;
      ring(json, random, longitude, latitude, 4 + random.below(random.chance(0.1) ? 3000 : 300));
      if (random.chance(0.2)) ring(json, random, longitude + 0.001, latitude + 0.001, 5);  // a hole
      json.close();
    }
    json.close().close().close();
  }
  json.close().close();
}

// ---- small_records ------------------------------------------------------------------------------

void small_records(Json &json, Random &random) {
  const std::vector<std::string> categories = {
      "Smileys & Emotion", "People & Body", "Animals & Nature", "Food & Drink", "Travel & Places",
      "Activities",        "Objects",       "Symbols",          "Flags"};
  const std::vector<std::string> versions = {"0.6", "0.7", "1.0", "2.0",  "4.0",
                                             "6.0", "6.1", "8.0", "11.0", "15.1"};
  const std::vector<std::string> skins = {"1F3FB", "1F3FC", "1F3FD", "1F3FE", "1F3FF"};
  json.open_array();
  for (int record = 0; record < 3000; ++record) {
    const std::string unified = cat({"1F", hex_code(random, 3)});
    std::string name = upper(lower_word(random, 3, 9));
    if (random.chance(0.5)) name += cat({" ", upper(lower_word(random, 3, 8))});
    std::string short_name = lower_word(random, 3, 12);
    json.open_object();
    json.key("name").string(name);
    json.key("unified").string(unified);
    if (random.chance(0.3)) {
      json.key("non_qualified").string(unified + "-FE0F");
    } else {
      json.key("non_qualified").null();
    }
    json.key("docomo").null().key("au").null();
    json.key("image").string(unified + ".png");
    json.key("sheet_x").integer(random.between(0, 61));
    json.key("sheet_y").integer(random.between(0, 61));
    json.key("short_name").string(short_name);
    json.key("short_names").open_array().string(short_name);
    if (random.chance(0.3)) json.string(lower_word(random, 3, 10));
    json.close();
    if (random.chance(0.1)) {
      json.key("text").string(cat({":", std::string(1, "D)(P"[random.below(4)])}));
    } else {
      json.key("text").null();
    }
    json.key("texts").null();
    json.key("category").string(random.pick(categories));
    json.key("subcategory").string(cat({lower_word(random, 4, 8), "-", lower_word(random, 3, 8)}));
    json.key("sort_order").integer(record);
    json.key("added_in").string(random.pick(versions));
    for (const char *image :
         {"has_img_apple", "has_img_google", "has_img_twitter", "has_img_facebook"}) {
      json.key(image).boolean(random.chance(0.9));
    }
    if (random.chance(0.05)) {
      json.key("skin_variations").open_object();
      for (const std::string &skin : skins) {
        json.key(skin).open_object();
        json.key("unified").string(unified + "-" + skin);
        json.key("image").string(unified + "-" + skin + ".png");
        json.key("sheet_x").integer(random.between(0, 61));
        json.key("sheet_y").integer(random.between(0, 61));
        json.key("added_in").string(random.pick(versions));
        json.key("has_img_apple").boolean(true).key("has_img_google").boolean(random.chance(0.5));
        json.close();
      }
      json.close();
    }
    if (random.chance(0.1)) json.key("ratio").number(static_cast<double>(random.below(64)) / 8.0);
    json.close();
  }
  json.close();
}

// ---- wide_object -------------------------------------------------------------------------------

void wide_object(Json &json, Random &random) {
  const std::vector<std::string> scripts = {"Latn", "Cyrl", "Arab", "Deva", "Hans",
                                            "Hant", "Grek", "Hebr", "Thai", "Ethi"};
  std::set<std::string> seen;
  json.open_object().key("supplemental").open_object();
  json.key("version").open_object().key("_unicodeVersion").string("15.1.0");
  json.key("_cldrVersion").string("48").close();
  json.key("likelySubtags").open_object();
  while (seen.size() < 8000) {
    std::string language = lower_word(random, 2, 3);
    std::string key = random.chance(0.2) ? "und" : language;
    if (random.chance(0.4)) key += cat({"-", random.pick(scripts)});
    if (random.chance(0.4)) key += cat({"-", upper(lower_word(random, 2, 2))});
    if (!seen.insert(key).second) continue;
    json.key(key).string(
        cat({language, "-", random.pick(scripts), "-", upper(lower_word(random, 2, 2))}));
  }
  json.close().close().close();
}

// ---- deep_maps ---------------------------------------------------------------------------------

void support_statement(Json &json, Random &random) {
  auto statement = [&] {
    json.open_object();
    if (random.chance(0.1)) {
      json.key("version_added").boolean(false);
    } else {
      json.key("version_added").string(std::to_string(random.between(1, 120)));
    }
    if (random.chance(0.15))
      json.key("version_removed").string(std::to_string(random.between(1, 120)));
    if (random.chance(0.1)) json.key("prefix").string("-webkit-");
    if (random.chance(0.1)) {
      json.key("flags").open_array().open_object();
      json.key("type").string("preference");
      json.key("name").string(cat({"dom.", lower_word(random, 4, 10), ".enabled"}));
      json.key("value_to_set").string("true");
      json.close().close();
    }
    if (random.chance(0.1))
      json.key("notes").string(cat({"Supported since ", lower_word(random, 4, 9), "."}));
    json.close();
  };
  if (random.chance(0.2)) {
    json.open_array();
    statement();
    statement();
    json.close();
  } else {
    statement();
  }
}

void compat(Json &json, Random &random, const std::vector<std::string> &browsers) {
  json.key("__compat").open_object();
  json.key("standard_url")
      .string(cat({"https://example.org/standard#", lower_word(random, 4, 12)}));
  json.key("support").open_object();
  for (const std::string &browser : browsers) {
    json.key(browser);
    support_statement(json, random);
  }
  json.close();
  json.key("status").open_object();
  json.key("experimental").boolean(random.chance(0.1));
  json.key("standard_track").boolean(random.chance(0.9));
  json.key("deprecated").boolean(random.chance(0.05));
  json.close().close();
}

// Members with their own compatibility data, some with members of their own.
void features(Json &json, Random &random, const std::vector<std::string> &browsers, int depth) {
  std::set<std::string> names;
  const std::int64_t count = depth == 0 ? random.between(20, 40) : random.between(0, 8);
  while (static_cast<std::int64_t>(names.size()) < count) names.insert(lower_word(random, 3, 14));
  for (const std::string &name : names) {
    json.key(name).open_object();
    compat(json, random, browsers);
    if (depth < 2 && random.chance(0.4)) features(json, random, browsers, depth + 1);
    json.close();
  }
}

void usage_table(Json &json, Random &random) {
  json.open_object();
  for (int major = 3; major < 40; ++major) {
    json.key(std::to_string(major) + "." + std::to_string(random.below(10)));
    if (random.chance(0.2)) {
      json.integer(0);
    } else {
      json.number(random.unit() * 0.5);
    }
  }
  json.close();
}

void deep_maps(Json &json, Random &random) {
  const std::vector<std::string> browsers = {
      "chrome",         "chrome_android",  "edge",
      "firefox",        "firefox_android", "opera",
      "safari",         "safari_ios",      "samsunginternet_android",
      "webview_android"};
  json.open_object();
  json.key("agents").open_object();
  for (const std::string &browser : browsers) {
    json.key(browser).open_object();
    json.key("browser").string(capitalised(browser));
    json.key("prefix").string("webkit");
    json.key("usage_global");
    usage_table(json, random);
    json.close();
  }
  json.close();
  json.key("data").open_object();
  for (int feature = 0; feature < 80; ++feature) {
    json.key(
        cat({lower_word(random, 3, 8), "-", lower_word(random, 3, 8), std::to_string(feature)}));
    json.open_object();
    json.key("title").string(
        cat({capitalised(lower_word(random, 3, 10)), " ", lower_word(random, 3, 10)}));
    json.key("status").string(random.chance(0.5) ? "cr" : "ls");
    json.key("stats").open_object();
    for (const std::string &browser : browsers) {
      json.key(browser).open_object();
      for (int version = 1; version < 30; ++version) {
        static const char *const marks[] = {"y", "n", "a x #2", "p", "u", "y #1"};
        json.key(std::to_string(version)).string(marks[random.below(6)]);
      }
      json.close();
    }
    json.close().close();
  }
  json.close();
  for (const char *area : {"api", "css", "html"}) {
    json.key(area).open_object();
    features(json, random, browsers, 0);
    json.close();
  }
  // One chain far deeper than the rest: nesting itself, with a little at every level.
  json.key("deep");
  for (int level = 0; level < 200; ++level) {
    json.open_object().key("level").integer(level).key("next");
  }
  json.open_array().close();
  for (int level = 0; level < 200; ++level) json.close();
  json.close();
}

// ---- unicode_text ------------------------------------------------------------------------------

// Runs of letters from scripts of every UTF-8 length, with combining marks and emoji sequences.
struct Script {
  char32_t first;
  char32_t last;
};
const std::vector<Script> kScripts = {
    {0x00c0, 0x00ff},    // Latin-1 letters (two bytes)
    {0x0100, 0x017f},    // Latin Extended-A
    {0x0391, 0x03c9},    // Greek
    {0x0410, 0x044f},    // Cyrillic
    {0x05d0, 0x05ea},    // Hebrew
    {0x0627, 0x064a},    // Arabic
    {0x0905, 0x0939},    // Devanagari (three bytes)
    {0x0e01, 0x0e2e},    // Thai
    {0x3041, 0x3096},    // Hiragana
    {0x4e00, 0x9fa5},    // CJK ideographs
    {0xac00, 0xd7a3},    // Hangul syllables
    {0x1f600, 0x1f64f},  // emoji (four bytes)
    {0x1d400, 0x1d433},  // mathematical letters
};

std::u32string foreign_text(Random &random, std::size_t length) {
  std::u32string text;
  const Script &script = random.pick(kScripts);
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char32_t>(script.first + random.below(script.last - script.first + 1));
    if (script.first < 0x0250 && random.chance(0.1)) text += U'\u0301';  // combining acute
  }
  if (random.chance(0.1)) text += U"\U0001F469\u200D\U0001F4BB";  // a joined emoji sequence
  if (random.chance(0.1)) {
    text.insert(text.begin(), U'\u00AB');
    text += U'\u00BB';
  }
  return text;
}

std::string utf8(const std::u32string &text) {
  std::string out;
  for (const char32_t code : text) append_utf8(out, code);
  return out;
}

// The same text as a JSON string in \u escapes, surrogate pairs above the first plane.
std::string escaped(const std::u32string &text) {
  std::string out = "\"";
  for (const char32_t code : text) {
    if (code < 0x80 && code >= 0x20 && code != '"' && code != '\\') {
      out += static_cast<char>(code);
    } else if (code < 0x10000) {
      out += "\\u";
      append_hex4(out, code);
    } else {
      const char32_t offset = code - 0x10000;
      out += "\\u";
      append_hex4(out, 0xd800 + (offset >> 10));
      out += "\\u";
      append_hex4(out, 0xdc00 + (offset & 0x3ff));
    }
  }
  return out + "\"";
}

void text_value(Json &json, Random &random, std::size_t length) {
  const std::u32string text = foreign_text(random, length);
  if (random.chance(0.2)) {
    json.literal(escaped(text));
  } else {
    json.string(utf8(text));
  }
}

// A country's name in one language: {"official": ..., "common": ...}.
void official_and_common(Json &json, Random &random, std::size_t longest_official) {
  json.open_object().key("official");
  text_value(json, random, 8 + random.below(longest_official));
  json.key("common");
  text_value(json, random, 3 + random.below(12));
  json.close();
}

void unicode_text(Json &json, Random &random) {
  const std::vector<std::string> languages = {"ara", "ces", "deu", "ell", "fra", "heb",
                                              "hin", "jpn", "kor", "rus", "tha", "zho"};
  std::set<std::string> codes;
  json.open_array();
  for (int country = 0; country < 250; ++country) {
    std::string code;
    do {
      code = upper(lower_word(random, 3, 3));
    } while (!codes.insert(code).second);
    json.open_object();
    json.key("name").open_object();
    json.key("common").string(capitalised(lower_word(random, 4, 12)));
    json.key("official").string(cat({"Republic of ", capitalised(lower_word(random, 4, 12))}));
    json.key("native").open_object();
    std::set<std::string> native;
    const std::size_t native_count = 1 + random.below(3);
    while (native.size() < native_count) native.insert(random.pick(languages));
    for (const std::string &language : native) {
      json.key(language);
      official_and_common(json, random, 30);
    }
    json.close().close();
    json.key("cca3").string(code);
    json.key("independent").boolean(random.chance(0.8));
    json.key("currencies").open_object().key(code.substr(0, 2) + "D").open_object();
    json.key("name").string(capitalised(lower_word(random, 4, 8)));
    static const char *const symbols[] = {"\u20ac", "$",      "\u00a3", "\u00a5",       "\u20b9",
                                          "\u20bd", "\u0e3f", "\u20a9", "\u062f.\u0625"};
    json.key("symbol").string(symbols[random.below(9)]);
    json.close().close();
    json.key("translations").open_object();
    for (const std::string &language : languages) {
      json.key(language);
      official_and_common(json, random, 40);
    }
    json.close();
    // Keys outside ASCII, and text with the characters JSON must escape.
    json.key(utf8(foreign_text(random, 2 + random.below(6))));
    text_value(json, random, 5);
    json.key("motto").string(cat({"\"", capitalised(lower_word(random, 3, 9)), "\"\t\\ ",
                                  lower_word(random, 3, 9), "\n/\x01"}));
    json.key("slash").literal("\"a\\/b\"");
    json.key("flag").string(utf8({static_cast<char32_t>(0x1f1e6 + random.below(26)),
                                  static_cast<char32_t>(0x1f1e6 + random.below(26))}));
    json.key("latlng").open_array().number(random.unit() * 180.0 - 90.0);
    json.number(random.unit() * 360.0 - 180.0).close();
    json.key("area").number(static_cast<double>(random.between(1, 17000000)));
    json.close();
  }
  json.close();
}

// ---- integer_widths ----------------------------------------------------------------------------
// Arrays of three or more integers that all fit uint8 are left out: the writer makes them typed
// uint8 arrays, which py-ubjson, the peer of the interop tests, reads back as a bytes object.

struct Width {
  const char *name;
  std::int64_t low;
  std::int64_t high;
};
const std::vector<Width> kWidths = {
    {"int8", INT8_MIN, -1},  // the negative half: uint8 takes the rest
    {"int16", INT16_MIN, INT16_MAX},
    {"int32", INT32_MIN, INT32_MAX},
    {"int64", INT64_MIN, INT64_MAX},
};

void integer_widths(Json &json, Random &random) {
  json.open_object();
  json.key("limits").open_array();
  for (const std::int64_t value : {std::int64_t{0},
                                   std::int64_t{-1},
                                   std::int64_t{127},
                                   std::int64_t{128},
                                   std::int64_t{255},
                                   std::int64_t{256},
                                   std::int64_t{-128},
                                   std::int64_t{-129},
                                   std::int64_t{32767},
                                   std::int64_t{32768},
                                   std::int64_t{-32768},
                                   std::int64_t{-32769},
                                   std::int64_t{65535},
                                   std::int64_t{65536},
                                   std::int64_t{INT32_MAX},
                                   std::int64_t{INT32_MAX} + 1,
                                   std::int64_t{INT32_MIN},
                                   std::int64_t{INT32_MIN} - 1,
                                   std::int64_t{UINT32_MAX},
                                   std::int64_t{UINT32_MAX} + 1,
                                   (std::int64_t{1} << 53) + 1,
                                   INT64_MAX,
                                   INT64_MIN}) {
    json.integer(value);
  }
  json.close();
  // Arrays of one width each (typed in UBJSON), and arrays whose first items are narrower than
  // the rest, which the writer widens.
  for (const Width &width : kWidths) {
    json.key(width.name).open_array();
    for (int i = 0; i < 2000; ++i) json.integer(random.between(width.low, width.high));
    json.close();
    json.key(std::string("widening_to_") + width.name).open_array();
    for (int i = 0; i < 50; ++i) json.integer(random.between(0, 255));
    for (int i = 0; i < 500; ++i) json.integer(random.between(width.low, width.high));
    json.close();
  }
  json.key("uint8_fields").open_object();
  for (int i = 0; i < 300; ++i)
    json.key(cat({"u", std::to_string(i)})).integer(random.between(0, 255));
  json.close();
  json.key("records").open_array();
  for (int i = 0; i < 1500; ++i) {
    json.open_object();
    json.key("id").integer(random.between(INT64_MIN, INT64_MAX));
    json.key("count").integer(random.between(0, 255));
    json.key("delta").integer(random.between(INT16_MIN, INT16_MAX));
    json.key("offset").integer(random.between(INT32_MIN, INT32_MAX));
    json.key("mixed").open_array();
    for (int item = 0; item < 6; ++item) {
      const Width &width = random.pick(kWidths);
      json.integer(random.between(width.low, width.high));
    }
    json.close().close();
  }
  json.close().close();
}

// ---- svg_icons ---------------------------------------------------------------------------------

// Path data as icon editors write it: absolute moves, lines and curves with one decimal.
std::string path_data(Random &random, std::size_t commands) {
  std::string data;
  auto coordinate = [&] {
    const std::int64_t tenths = random.between(0, 240);
    data += std::to_string(tenths / 10);
    data += '.';
    data += static_cast<char>('0' + tenths % 10);
  };
  auto point = [&] {
    coordinate();
    data += ' ';
    coordinate();
  };
  data += 'M';
  point();
  for (std::size_t i = 0; i < commands; ++i) {
    switch (random.below(4)) {
      case 0:
        data += 'L';
        point();
        break;
      case 1:
        data += 'C';
        point();
        data += ' ';
        point();
        data += ' ';
        point();
        break;
      case 2:
        data += 'Q';
        point();
        data += ' ';
        point();
        break;
      default:
        data += "Z M";
        point();
    }
  }
  return data + 'Z';
}

// One icon: an SVG document of a few paths, from about 1 KiB to about 96 KiB of text (more
// small icons than large ones, as in real sets).
std::string svg_icon(Random &random) {
  const std::size_t target = std::size_t{2048} << random.below(6);
  const std::size_t length = target / 2 + random.below(target);
  std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)";
  while (svg.size() < length) {
    svg += R"(<path fill=")";
    svg += random.chance(0.5) ? "currentColor" : cat({"#", hex_code(random, 6)});
    svg += R"(" d=")";
    svg += path_data(random, 20 + random.below(200));
    svg += R"("/>)";
  }
  return svg + "</svg>";
}

void svg_icons(Json &json, Random &random, std::size_t bytes) {
  json.open_object().key("prefix").string("generated").key("icons").open_array();
  std::set<std::string> names;
  for (std::size_t written = 0; written < bytes;) {
    std::string name;
    do {
      name = cat({lower_word(random, 3, 8), "-", lower_word(random, 3, 8)});
    } while (!names.insert(name).second);
    const std::string svg = svg_icon(random);
    written += svg.size();
    json.open_object().key("name").string(name).key("svg").string(svg).close();
  }
  json.close().close();
}

// ---- main --------------------------------------------------------------------------------------

// FNV-1a: std::hash differs between standard libraries.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return hash;
}

// The size of the svg_icons document, in bytes of SVG text.
std::size_t svg_icons_bytes = 400000;

void svg_icons_sized(Json &json, Random &random) { svg_icons(json, random, svg_icons_bytes); }

struct Shape {
  const char *name;
  void (*write)(Json &, Random &);
  int indent;
};
const Shape kShapes[] = {
    {"geojson_pairs", geojson_pairs, 0}, {"small_records", small_records, 0},
    {"wide_object", wide_object, 2},     {"deep_maps", deep_maps, 1},
    {"unicode_text", unicode_text, 0},   {"integer_widths", integer_widths, 0},
    {"svg_icons", svg_icons_sized, 0},
};

}  // namespace

int main(int argc, char **argv) {
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--svg-icons-bytes") {
    svg_icons_bytes = std::strtoull(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc - first < 3) {
    std::cerr << "usage: qelsc_corpus_generator [--svg-icons-bytes N] SEED DIRECTORY SHAPE...\n";
    return 2;
  }
  const std::uint64_t seed = std::strtoull(argv[first], nullptr, 10);
  const std::string directory = argv[first + 1];
  for (int argument = first + 2; argument < argc; ++argument) {
    const std::string_view name = argv[argument];
    const Shape *shape = nullptr;
    for (const Shape &candidate : kShapes)
      if (name == candidate.name) shape = &candidate;
    if (shape == nullptr) {
      std::cerr << "qelsc_corpus_generator: no shape named " << name << "\n";
      return 2;
    }
    // Each document has a generator of its own, so that changing one leaves the others alone.
    Random random(seed ^ name_hash(name));
    Json json(shape->indent);
    shape->write(json, random);
    const std::string path = directory + "/" + std::string(name) + ".json";
    std::ofstream out(path, std::ios::binary);
    out << json.text() << '\n';
    if (!out.flush()) {
      std::cerr << "qelsc_corpus_generator: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
