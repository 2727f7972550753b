# Helpers shared by every component's CMakeLists.txt.
#
#   qv_library(lexer SOURCES lexer.cpp DEPS qv_base)   -> target qv_lexer
#   qv_test(lexer_test SOURCES lexer_test.cpp DEPS qv_lexer)
#   qv_bench(engine_bench SOURCES engine_bench.cpp DEPS qv_session)

# Warnings are errors where the project's own checks build (scripts/test.sh
# and CI turn this on); a plain build only shows them, so that a newer or
# older compiler's new warnings do not stop it.
option(QV_WERROR "Treat compiler warnings as errors" OFF)
set(QV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# g++ 12 with optimisation warns falsely (-Wrestrict) on std::string sums
# such as "\"" + path + "\"" (GCC bug 105329); later releases do not.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QV_WARNINGS -Wno-restrict)
endif()
if(QV_WERROR)
  list(APPEND QV_WARNINGS -Werror)
endif()
# g++ 12 with optimisation warns falsely (-Wmaybe-uninitialized) on the
# arrays of row structs that the table tests build, although every row is
# initialised by its aggregate initialiser; silenced in tests only.
set(QV_TEST_WARNINGS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QV_TEST_WARNINGS -Wno-maybe-uninitialized)
endif()

if(QV_FUZZ)
  # The fuzz build (clang): every library instrumented for libFuzzer and
  # checked by the sanitizers, float-to-integer overflow included. Clang's
  # own warnings differ from g++'s, so they do not stop this build.
  set(QV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
  # The coverage list is passed as a copy named by its content: a change
  # to it changes every compile line, so that the build tool and the
  # compiler cache (which see the list's name, not what it says) compile
  # everything again.
  set(ignore ${PROJECT_SOURCE_DIR}/fuzz/coverage-ignore.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ignore})
  file(MD5 ${ignore} ignoreMD5)
  configure_file(${ignore} ${PROJECT_BINARY_DIR}/coverage-ignore-${ignoreMD5}.txt COPYONLY)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                      -fno-sanitize-recover=undefined,float-cast-overflow
                      -fno-omit-frame-pointer
                      -fsanitize-coverage-ignorelist=${PROJECT_BINARY_DIR}/coverage-ignore-${ignoreMD5}.txt)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # libstdc++ 12 offers std::expected only to a compiler that announces
    # C++20 concepts in full; clang 16 compiles it but announces 201907.
    add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
  endif()
endif()

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every direct subfolder of DIR that holds a CMakeLists.txt, so that a
# new component needs no edit of the top-level file.
function(qv_add_component_dirs dir)
  file(GLOB children LIST_DIRECTORIES true
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

function(qv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(qv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(qv_${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(qv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

include(GoogleTest)

# Sets <outVar> to the command of a test program's CTest entry: the program
# itself, or, in the Windows build on Linux, scripts/winestart.py running it
# under Wine, which starts it once more when Wine could not start it.
function(qv_test_command outVar target)
  if(QV_WINDOWS_LAYER AND QV_WINE)
    # Debian's own Python first: a version manager's shim on the PATH can
    # take a fifth of a second to start.
    find_program(QV_PYTHON NAMES python3 HINTS /usr/bin REQUIRED)
    set(${outVar} ${QV_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/winestart.py ${QV_WINE}
        $<TARGET_FILE:${target}> PARENT_SCOPE)
  else()
    set(${outVar} ${target} PARENT_SCOPE)
  endif()
endfunction()

function(qv_test name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS} ${QV_TEST_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(QV_WINDOWS_LAYER)
    # Under Wine every process start is slow: one CTest entry per program.
    qv_test_command(command ${name})
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_SHARED_DIR=${QV_SHARED_DIR}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    return()
  endif()
  # One CTest entry per test case, listed when CTest runs and named
  # "<program>.<suite>.<case>" (so `ctest -R queue_test` still picks one
  # program): a case that skips (GTEST_SKIP, for instance when ../shared is
  # missing) is reported as skipped and cannot hide a failed case of the
  # same program. Tests find shared fixtures (the real combat logs) through
  # the two variables, set as two properties since a list would lose its
  # separator on the way.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${name}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES
      ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
      ENVIRONMENT_MODIFICATION "QV_SHARED_DIR=set:${QV_SHARED_DIR}")
endfunction()

function(qv_bench name)
  if(NOT QV_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

function(qv_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# Compiles the files FILES of DIR into the program: sets <outVar> to a
# generated source defining `std::span<const base::EmbeddedFile> FUNCTION()`
# in NAMESPACE (the files in the order given); add it to a library's SOURCES.
function(qv_embed outVar)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION;DIR" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}.cpp)
  list(TRANSFORM ARG_FILES PREPEND ${ARG_DIR}/ OUTPUT_VARIABLE paths)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DDIR=${ARG_DIR} "-DFILES=${ARG_FILES}"
            -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${paths} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${ARG_FUNCTION}"
    VERBATIM)
  set(${outVar} ${out} PARENT_SCOPE)
endfunction()
