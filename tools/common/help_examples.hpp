#ifndef QELSC_TOOLS_COMMON_HELP_EXAMPLES_HPP
#define QELSC_TOOLS_COMMON_HELP_EXAMPLES_HPP

// The help examples of the programs that read UBJSON (qelq and qels2js): one shell line per
// marker, as the programs' help texts show them. Each program keeps its own list of them, in
// its own order; a line stated here is the same line in both. Each is a printf format with one
// %s, which receives the program name as invoked (command_line.hpp's HelpText).

namespace qels_tools::help_examples {

inline constexpr const char *kNull = "    printf Z | %s";
inline constexpr const char *kTrue = "    printf T | %s";
inline constexpr const char *kFalse = "    printf F | %s";
inline constexpr const char *kUint8 = "    printf 'U\\x96' | %s";
inline constexpr const char *kInt8 = "    printf 'i\\xF0' | %s";
inline constexpr const char *kInt16 = "    printf 'I\\xDE\\xAD' | %s";
inline constexpr const char *kInt32 = "    printf 'l\\xDE\\xAD\\xBE\\xEF' | %s";
inline constexpr const char *kInt64 = "    printf 'L\\xDE\\xAD\\xBE\\xEF\\xCA\\xFE\\xBA\\xBE' | %s";
inline constexpr const char *kFloat32 = "    printf 'd\\xDE\\xAD\\xBE\\xEF' | %s";
inline constexpr const char *kFloat64 =
    "    printf 'D\\xDE\\xAD\\xBE\\xEF\\xCA\\xFE\\xBA\\xBE' | %s";
inline constexpr const char *kChar = "    printf 'Cr' | %s";
inline constexpr const char *kString = "    printf 'SU\\x05rower' | %s";
inline constexpr const char *kHighPrecision = "    printf 'HU\\x0512345' | %s";
inline constexpr const char *kEmptyArray = "    printf '[]' | %s";
inline constexpr const char *kCountedArray = "    printf '[#U\\x03ZTF' | %s";
inline constexpr const char *kTypedArray = "    printf '[$Z#U\\xFF' | %s";
inline constexpr const char *kObjectOfTwo =
    "    printf \"{U\\x03youSU\\x04suckU\\x05and ISU\\x05don't}\" | %s";
inline constexpr const char *kObjectOfOne = "    printf '{U\\x03youSU\\x04suck}' | %s";
inline constexpr const char *kNestedArrays = "    printf '[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]' | %s";

}  // namespace qels_tools::help_examples

#endif
