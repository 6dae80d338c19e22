# Writes a C++ source holding a PEM bundle as a byte array, so the program carries its own
# trusted roots. Run with -DINPUT=<bundle.pem> -DOUTPUT=<file.cc>.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(byte_count EQUAL 0)
  message(FATAL_ERROR "the root certificate bundle ${INPUT} is empty")
endif()
# Sixteen bytes a line: split the hex text into 32-digit lines, then mark each digit pair.
string(REGEX REPLACE "(................................)" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT}; do not edit.\n"
"#include \"cloud/built_in_roots.h\"\n\n"
"namespace kelvora {\n"
"namespace {\n"
"const unsigned char kBundle[] = {\n${bytes}\n};\n"
"}  // namespace\n\n"
"std::string_view BuiltInRootsPem() {\n"
"  return std::string_view(reinterpret_cast<const char*>(kBundle), sizeof kBundle);\n"
"}\n\n"
"}  // namespace kelvora\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
