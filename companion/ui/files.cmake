# The page tree compiled into the program: library qv_uitree (tree.h), the
# files of tree_outputs above, embedded once qv_ui_tree has staged them.
list(TRANSFORM tree_outputs REPLACE "^${QV_UI_TREE_DIR}/" "" OUTPUT_VARIABLE tree_names)
list(SORT tree_names)
qv_embed(tree_cpp NAMESPACE qv::ui FUNCTION embeddedTree DIR ${QV_UI_TREE_DIR} FILES ${tree_names})
qv_library(uitree SOURCES tree.cpp ${tree_cpp} DEPS qv_base)
add_dependencies(qv_uitree qv_ui_tree)
qv_test(uitree_test SOURCES tree_test.cpp DEPS qv_uitree)
