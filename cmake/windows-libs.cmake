# The libraries of the Windows build that Debian ships for Linux only
# (libcurl, zstd, libsodium, libzip, libmicrohttpd, and the whole header of
# cpp-httplib for the test-support servers): scripts/windows-libs.sh builds
# them from Debian's source packages with mingw-w64, as static libraries,
# into a cache outside the clone, and names that folder in QV_WINDOWS_LIBS.
# The components' pkg_check_modules calls find them through the folder's
# pkg-config files, linked statically (their private libraries too).
#
#   bash scripts/windows-libs.sh     # prints the folder on its last line
#   cmake ... -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQV_WINDOWS_LIBS=<folder>
set(QV_WINDOWS_LIBS "" CACHE PATH "The Windows libraries built by scripts/windows-libs.sh")
if(NOT QV_WINDOWS_LIBS OR NOT EXISTS ${QV_WINDOWS_LIBS}/lib/pkgconfig/libcurl.pc)
  message(FATAL_ERROR "QV_WINDOWS_LIBS (\"${QV_WINDOWS_LIBS}\") holds no Windows libraries: "
                      "run bash scripts/windows-libs.sh and pass the folder it prints")
endif()
# A new folder (the libraries were built again, under a new key): forget
# what pkg-config and find_library found in the old one.
if(NOT QV_WINDOWS_LIBS STREQUAL QV_WINDOWS_LIBS_FOUND)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(var ${cached})
    if(var MATCHES "^(__pkg_config_checked_|pkgcfg_lib_)")
      unset(${var} CACHE)
    endif()
  endforeach()
  set(QV_WINDOWS_LIBS_FOUND ${QV_WINDOWS_LIBS} CACHE INTERNAL "")
endif()
# The toolchain looks for libraries only below its find roots; only static
# ones, so that -lz is Debian's libz.a and not its DLL's import library.
list(APPEND CMAKE_FIND_ROOT_PATH ${QV_WINDOWS_LIBS})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} ${QV_WINDOWS_LIBS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Static libraries: the system libraries they need are their private ones.
set(PKG_CONFIG_ARGN --static)

# The engine's events file links zstd by its plain name.
add_library(zstd STATIC IMPORTED)
set_target_properties(zstd PROPERTIES
  IMPORTED_LOCATION ${QV_WINDOWS_LIBS}/lib/libzstd.a
  INTERFACE_INCLUDE_DIRECTORIES ${QV_WINDOWS_LIBS}/include)

# nlohmann-json is headers alone, the same on every platform: Debian's
# folder is reached through a link of its own, since /usr/include itself
# must stay off the cross compiler's path (its C library headers are
# Linux's). The components' find_package(nlohmann_json) finds the target
# made here.
set(QV_WINDOWS_JSON ${CMAKE_BINARY_DIR}/debian-headers/nlohmann)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "/usr/include/nlohmann is missing: install the packages of scripts/deps "
                      "(bash scripts/setup.sh)")
endif()
file(MAKE_DIRECTORY ${QV_WINDOWS_JSON})
file(CREATE_LINK /usr/include/nlohmann ${QV_WINDOWS_JSON}/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${QV_WINDOWS_JSON})
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/debian-cmake CACHE PATH "" FORCE)
file(WRITE ${nlohmann_json_DIR}/nlohmann_jsonConfig.cmake
     "# The target nlohmann_json::nlohmann_json is made by cmake/windows-libs.cmake.\n")
file(WRITE ${nlohmann_json_DIR}/nlohmann_jsonConfigVersion.cmake
     "set(PACKAGE_VERSION 3.11.2)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
