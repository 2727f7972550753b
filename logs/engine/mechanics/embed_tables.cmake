# Turns the table files into a C++ source holding their bytes, so the
# program carries them without reading any file at run time.
#
#   cmake -DOUT=<file.cpp> -DDIR=<tables folder> -DFILES="a.json;b.json"
#         -P embed_tables.cmake
#
# The files are written in the order given (the caller sorts them by name).
set(body "")
set(index "")
set(n 0)
foreach(name ${FILES})
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const char kFile${n}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND index "    {\"${name}\", std::string_view(kFile${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated from the files in tables/ by embed_tables.cmake; do not edit.
#include \"logs/engine/mechanics/embedded.h\"

namespace qv::mechanics {
namespace {
${body}
const EmbeddedFile kFiles[] = {
${index}};
}  // namespace

std::span<const EmbeddedFile> EmbeddedTables() { return kFiles; }

}  // namespace qv::mechanics
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
