# The libraries of the Windows build that Debian has no Windows builds of
# (libcurl, zstd, libsodium, libzip, libmicrohttpd; see "What the companion
# does not do here" in README.md): the cross build compiles against Debian's own
# headers of them, which do not depend on the platform (plain C
# declarations that pick the platform's types with the preprocessor; zip's
# zipconf.h holds only fixed-width types). They are found here:
#
#   /usr/include/x86_64-linux-gnu/curl/   libcurl4-openssl-dev
#   /usr/include/zstd.h, zstd_errors.h    libzstd-dev
#   /usr/include/sodium.h, sodium/        libsodium-dev
#   /usr/include/zip.h, zipconf.h         libzip-dev
#   /usr/include/microhttpd.h             libmicrohttpd-dev
#   /usr/include/nlohmann/                nlohmann-json3-dev (header only)
#
# /usr/include itself must stay off the cross compiler's path (its C
# library headers are Linux's), so each is reached through a folder of its
# own under the build folder, and the components' pkg_check_modules calls
# find them through pkg-config files written here (a header folder, no
# library). What links one of the first four cannot be linked here: such
# tools and the entry point are compiled only (qv_tool), and tests of the
# components above the platform layer are not built.
set(QV_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/debian-headers)
set(QV_WINDOWS_PKGCONFIG ${CMAKE_BINARY_DIR}/debian-pkgconfig)
# The libraries whose code is missing here, by pkg-config name.
set(QV_WINDOWS_MISSING_LIBS libcurl libzstd libsodium libzip libmicrohttpd)

# qv_windows_headers(NAME VERSION LIBS FILES...): a pkg-config file NAME.pc
# whose include folder holds links to FILES (paths under /usr/include).
function(qv_windows_headers name version libs)
  set(dir ${QV_WINDOWS_HEADERS}/${name})
  file(MAKE_DIRECTORY ${dir})
  foreach(f ${ARGN})
    get_filename_component(leaf ${f} NAME)
    if(NOT EXISTS /usr/include/${f})
      message(FATAL_ERROR "/usr/include/${f} is missing: install the packages of scripts/deps "
                          "(bash scripts/setup.sh)")
    endif()
    file(CREATE_LINK /usr/include/${f} ${dir}/${leaf} SYMBOLIC)
  endforeach()
  file(WRITE ${QV_WINDOWS_PKGCONFIG}/${name}.pc
       "Name: ${name}\nDescription: Debian's headers of ${name}\nVersion: ${version}\n"
       "Cflags: -I${dir}\nLibs: ${libs}\n")
endfunction()

file(MAKE_DIRECTORY ${QV_WINDOWS_PKGCONFIG})
qv_windows_headers(libcurl 7.88.1 "" x86_64-linux-gnu/curl)
qv_windows_headers(libzstd 1.5.4 "" zstd.h zstd_errors.h)
qv_windows_headers(libsodium 1.0.18 "" sodium.h sodium)
qv_windows_headers(libzip 1.7.3 "" zip.h zipconf.h)
qv_windows_headers(libmicrohttpd 0.9.75 "" microhttpd.h)
qv_windows_headers(nlohmann 3.11.2 "" nlohmann)
set(ENV{PKG_CONFIG_LIBDIR} ${QV_WINDOWS_PKGCONFIG})
set(ENV{PKG_CONFIG_PATH} "")
# The engine's events file links zstd by its plain name.
add_library(zstd INTERFACE IMPORTED)
set_target_properties(zstd PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${QV_WINDOWS_HEADERS}/libzstd)

# nlohmann-json: the components' find_package(nlohmann_json) finds the
# target made here.
add_library(nlohmann_json INTERFACE)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${QV_WINDOWS_HEADERS}/nlohmann)
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/debian-cmake CACHE PATH "" FORCE)
file(WRITE ${nlohmann_json_DIR}/nlohmann_jsonConfig.cmake
     "# The target nlohmann_json::nlohmann_json is made by cmake/windows-headers.cmake.\n")
file(WRITE ${nlohmann_json_DIR}/nlohmann_jsonConfigVersion.cmake
     "set(PACKAGE_VERSION 3.11.2)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")

# Whether a target that links DEPS (directly or through other targets) can
# be linked here: none of them reaches a library of QV_WINDOWS_MISSING_LIBS.
function(qv_windows_linkable out)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo dep)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
    if(NOT TARGET ${dep} OR dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${dep})
    get_target_property(includes ${dep} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(lib ${QV_WINDOWS_MISSING_LIBS})
      if(includes MATCHES "${QV_WINDOWS_HEADERS}/${lib}(;|$)")
        set(${out} FALSE PARENT_SCOPE)
        return()
      endif()
    endforeach()
    get_target_property(type ${dep} TYPE)
    get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND todo ${links})
    endif()
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${dep} LINK_LIBRARIES)
      if(links)
        list(APPEND todo ${links})
      endif()
    endif()
  endwhile()
  set(${out} TRUE PARENT_SCOPE)
endfunction()
