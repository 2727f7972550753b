# The page tree compiled into the program (library qv_ui): every build
# step that changes the tree reruns the embedding after qv_ui_tree.
set(ui_files_cpp ${CMAKE_CURRENT_BINARY_DIR}/ui_files.cpp)
add_custom_target(qv_ui_embed
  COMMAND ${CMAKE_COMMAND} -DOUT=${ui_files_cpp} -DDIR=${QV_UI_TREE_DIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/embed_tree.cmake
  BYPRODUCTS ${ui_files_cpp}
  COMMENT "Embedding the page tree"
  VERBATIM)
add_dependencies(qv_ui_embed qv_ui_tree)
qv_library(ui SOURCES files.cpp ${ui_files_cpp} DEPS qv_base)
add_dependencies(qv_ui qv_ui_embed)
qv_test(ui_files_test SOURCES files_test.cpp DEPS qv_ui)
