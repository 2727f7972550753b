// Files compiled into the program (tables, icons, the page tree).
//
// A component's CMakeLists.txt turns a folder's files into a source with
// `qv_embed`, which defines a function of the component returning them:
//
//   qv_embed(iconFiles NAMESPACE qv::icon FUNCTION embeddedIcons
//            DIR ${CMAKE_CURRENT_SOURCE_DIR}/assets FILES a.ico b.ico)
//
//   std::span<const base::EmbeddedFile> embeddedIcons();   // in the component
//
// May use: no other component.
#pragma once

#include <string_view>

namespace qv::base {

// One built-in file: its name in its folder and its bytes. Both views point
// into static data and stay valid for the life of the program.
struct EmbeddedFile {
  std::string_view Name;  // such as "663.json"
  std::string_view Bytes;
};

}  // namespace qv::base
