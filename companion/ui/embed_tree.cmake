# Turns the page tree into a C++ source holding every file's bytes, so the
# program serves the page without reading any file at run time.
#
#   cmake -DOUT=<ui_files.cpp> -DDIR=<page tree> -P embed_tree.cmake
#
# Files are written in ascending order of their path inside the tree. The
# source is rewritten only when its text changes, so an unchanged tree
# rebuilds nothing.
file(GLOB_RECURSE names RELATIVE "${DIR}" "${DIR}/*")
list(SORT names)
set(body "")
set(index "")
set(n 0)
foreach(name ${names})
  file(READ "${DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char kFile${n}[] = {${bytes}0};\n")
  string(APPEND index "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${n}), ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
if(n EQUAL 0)
  set(index "    {\"\", std::string_view()},\n")
endif()
file(WRITE "${OUT}.tmp"
"// Generated from the page tree by companion/ui/embed_tree.cmake; do not edit.
#include \"companion/ui/files.h\"

namespace qv::ui {
namespace {
${body}
const File kFiles[] = {
${index}};
}  // namespace

std::span<const File> Files() { return std::span<const File>(kFiles, ${n}); }

}  // namespace qv::ui
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
