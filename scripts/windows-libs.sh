#!/usr/bin/env bash
# Cross-builds the C libraries of the Windows build from Debian's own
# source packages, as static mingw-w64 libraries (posix threads model, the
# compilers of cmake/mingw-w64.cmake; Windows 10 and later):
#
#   libcurl        curl           HTTP and HTTPS only, Windows' TLS (Schannel), zlib
#   zstd           libzstd        the library only, multi-threaded
#   libsodium      libsodium      the whole library
#   libzip         libzip         deflate (Debian's mingw zlib), no encryption
#   libmicrohttpd  libmicrohttpd  no HTTPS, Windows threads, poll()
#   cpp-httplib    cpp-httplib    upstream's single header (Debian's -dev
#                                 package splits it into a Linux library)
#
# The source packages are those of the release this machine runs (its
# codename suite, e.g. bookworm; not -security or -updates), fetched with
# `apt-get source`, so Debian's patches are applied. deb-src entries are
# added for Debian's archive when the machine has none (a file of our own,
# /etc/apt/sources.list.d/quorvane-deb-src.sources, copied from the deb
# entries), with sudo when not root. The tools come from
# scripts/deps/windows.apt (bash scripts/setup.sh).
#
# The result is a prefix outside the clone,
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/windows-libs/<key>/
#     include/   lib/*.a   lib/pkgconfig/<name>.pc
#
# where <key> hashes every source package's version, the toolchain
# (compilers' --version, the versions of the mingw-w64, zlib and build tool
# packages) and this script's code (its options and recipes; comment lines
# do not count). A prefix is complete once its stamp file (.built, written
# last) exists: a second run only checks the stamp. The .pc files list everything a static link needs
# in Libs (the Windows system libraries and -lz after each library), since
# pkg_check_modules without STATIC reads only Libs; link executables with
# -static so -lz takes Debian's libz.a, not its DLL import library.
#
# Before the stamp, a small program per library is linked against the new
# prefix and run under Wine (a throwaway Wine prefix; skipped, with a
# warning, when Wine is missing).
#
# Usage: scripts/windows-libs.sh [--print-prefix | --check]
#   (none)          build when needed; the prefix is the one line on stdout
#                   (progress goes to stderr), e.g. for -DQV_WINDOWS_LIBS=
#   --print-prefix  print the prefix without building (exit 1 when it is
#                   not built yet)
#   --check         link and run the checks again against the built prefix
# QV_JOBS sets the parallel jobs of each build (default: every core); the
# libraries build at the same time.
set -euo pipefail

# ---------------------------------------------------------------------------
# What is built, and how: the one place to change it.

# Source packages, in the order they are reported.
SOURCES=(curl libzstd libsodium libzip libmicrohttpd cpp-httplib)
# The pkg-config name each one installs.
declare -A PC_NAME=([curl]=libcurl [libzstd]=libzstd [libsodium]=libsodium
  [libzip]=libzip [libmicrohttpd]=libmicrohttpd [cpp-httplib]=cpp-httplib)

TRIPLE=x86_64-w64-mingw32
CC_WIN=$TRIPLE-gcc-posix
CXX_WIN=$TRIPLE-g++-posix
# Debian's mingw zlib (libz-mingw-w64-dev).
MINGW_ROOT=/usr/$TRIPLE
WIN_CPPFLAGS="-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00"
WIN_CFLAGS="-O2"

# curl (autotools): HTTP and HTTPS over Schannel, zlib for compressed
# bodies; everything else off. Windows threads for the threaded resolver
# (no winpthread dependency); Schannel uses the Windows certificate store,
# so no CA bundle.
CURL_CONFIGURE=(
  --disable-shared --enable-static
  --with-schannel --with-zlib
  --disable-ftp --disable-file --disable-dict --disable-telnet --disable-tftp
  --disable-pop3 --disable-imap --disable-smtp --disable-smb --disable-gopher
  --disable-mqtt --disable-rtsp --disable-ldap --disable-ldaps
  --without-libpsl --without-libidn2 --without-winidn --without-brotli
  --without-zstd --without-nghttp2 --without-libssh2 --without-libssh
  --without-wolfssh --without-librtmp
  --without-ca-bundle --without-ca-path
  --enable-threaded-resolver --disable-pthreads
  --disable-manual --without-zsh-functions-dir --without-fish-functions-dir
)
# zstd (upstream's lib/Makefile): the static library, multi-threaded as
# Debian's (Windows threads on Windows).
ZSTD_MAKE=(libzstd.a-mt)
# libsodium (autotools, no configure in the package: autoreconf first, as
# Debian does). The whole library: minisign checks need ed25519 signatures,
# BLAKE2b and SHA-256.
SODIUM_CONFIGURE=(--disable-shared --enable-static)
# libzip (CMake): deflate only, no AES (no crypto backend), nothing but the
# library.
ZIP_CMAKE=(
  -DBUILD_SHARED_LIBS=OFF
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF
  -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  "-DZLIB_INCLUDE_DIR=$MINGW_ROOT/include" "-DZLIB_LIBRARY=$MINGW_ROOT/lib/libz.a"
)
# libmicrohttpd (autotools): no HTTPS; poll() (WSAPoll) must be there for
# MHD_USE_POLL_INTERNAL_THREAD. --with-threads=w32 fails in 0.9.75's
# configure (it tests Windows threads only for "auto"); "auto" picks them
# on a native Windows target.
MHD_CONFIGURE=(
  --disable-shared --enable-static
  --disable-https --without-gnutls
  --with-threads=auto --enable-poll=yes
  --disable-doc --disable-examples --disable-curl --disable-nls
)

# What consumers compile with (beyond -I) and link with (after -L), per
# pkg-config name. zip.h needs no define: the static build's zipconf.h
# defines ZIP_STATIC itself (a -DZIP_STATIC of ours would redefine it).
# libsodium's SODIUM_STATIC matters to MSVC only, microhttpd's MHD_W32LIB
# marks a static library; both are harmless here.
declare -A PC_CFLAGS=(
  [libcurl]="-DCURL_STATICLIB"
  [libzstd]=""
  [libsodium]="-DSODIUM_STATIC"
  [libzip]=""
  [libmicrohttpd]="-DMHD_W32LIB"
  [cpp-httplib]=""
)
declare -A PC_LIBS=(
  [libcurl]="-lcurl -lz -lbcrypt -ladvapi32 -lcrypt32 -lws2_32"
  [libzstd]="-lzstd"
  [libsodium]="-lsodium -ladvapi32"
  [libzip]="-lzip -lz -ladvapi32"
  [libmicrohttpd]="-lmicrohttpd -lws2_32"
  [cpp-httplib]="-lws2_32"
)
declare -A PC_DESCRIPTION=(
  [libcurl]="Library to transfer files with HTTP and HTTPS (Schannel)"
  [libzstd]="Fast lossless compression algorithm library"
  [libsodium]="A modern and easy-to-use crypto library"
  [libzip]="Library for handling zip archives"
  [libmicrohttpd]="A library for creating an embedded HTTP server"
  [cpp-httplib]="A C++ HTTP server and client library (single header)"
)
# ---------------------------------------------------------------------------

script=$(readlink -f "${BASH_SOURCE[0]}")
jobs=${QV_JOBS:-$(nproc)}
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/windows-libs

mode=build
case "${1:-}" in
  "") ;;
  --print-prefix) mode=print ;;
  --check) mode=check ;;
  *)
    echo "usage: $0 [--print-prefix | --check]" >&2
    exit 2
    ;;
esac

say() { echo "windows-libs: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "no VERSION_CODENAME in /etc/os-release"

# --- deb-src entries -------------------------------------------------------

# Whether apt has any deb-src entry at all (one-line or deb822 form).
have_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsiE '^Types:.*[[:space:]]deb-src([[:space:]]|$)' /etc/apt/sources.list.d/*.sources
}

# The deb-src twins of the enabled deb822 entries of Debian's archive
# (URIs ending in /debian or /debian-security): same URIs, suites,
# components and keys.
deb_src_entries() {
  awk 'BEGIN { RS = ""; FS = "\n" }
    {
      types = ""; uris = ""; body = ""; enabled = 1
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        if (line ~ /^Types:/) { types = line; continue }
        if (line ~ /^Enabled:[[:space:]]*[Nn]o/) enabled = 0
        if (line ~ /^URIs:/) uris = line
        body = body line "\n"
      }
      if (enabled && types ~ /[[:space:]]deb([[:space:]]|$)/ &&
          uris ~ /\/debian(-security)?\/?([[:space:]]|$)/)
        printf "Types: deb-src\n%s\n", body
    }' "$@"
}

ensure_deb_src() {
  local added=0
  if ! have_deb_src; then
    local entries
    entries=$(deb_src_entries /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    [ -n "$entries" ] ||
      die "no deb entry of Debian's archive in /etc/apt/sources.list.d/*.sources to copy for deb-src"
    say "adding deb-src entries: /etc/apt/sources.list.d/quorvane-deb-src.sources"
    printf '# Source packages for scripts/windows-libs.sh (apt-get source).\n%s\n' "$entries" |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/quorvane-deb-src.sources >/dev/null
    added=1
  fi
  if [ "$added" -eq 1 ] || ! apt-cache showsrc curl 2>/dev/null | grep '^Package: curl$' >/dev/null; then
    say "apt-get update"
    "${sudo_cmd[@]}" apt-get update -qq >&2 || die "apt-get update failed"
  fi
}

# --- inputs and the cache key ----------------------------------------------

declare -A VERSION
# The version of each source package in the release's own suite.
find_versions() {
  local madison pkg v
  madison=$(apt-cache madison "${SOURCES[@]}" 2>/dev/null || true)
  for pkg in "${SOURCES[@]}"; do
    v=$(awk -F' [|] ' -v p="$pkg" -v s="$codename" '
      { gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $2) }
      $1 == p && $3 ~ / Sources$/ && $3 ~ (" " s "/") { print $2; exit }' <<<"$madison")
    [ -n "$v" ] || die "no source package '$pkg' in $codename (apt-cache madison $pkg); run without --print-prefix to set up deb-src"
    VERSION[$pkg]=$v
  done
}

# Everything the build depends on, one line each; the key is its hash.
manifest() {
  local pkg
  for pkg in "${SOURCES[@]}"; do
    echo "source $pkg ${VERSION[$pkg]}"
  done
  echo "compiler $({ "$CC_WIN" --version; "$CXX_WIN" --version; } | sha256sum | cut -c1-16)"
  dpkg-query -W -f='package ${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
    libz-mingw-w64-dev autoconf automake libtool cmake 2>/dev/null | sort
  # The script without its comment lines: options and recipes.
  echo "script $(sed -e 's/^[[:space:]]*#.*//' "$script" | sha256sum | cut -c1-16)"
}

# Upstream's version in a Debian version: no epoch, revision or +dfsg.
upstream_version() {
  local v=${1#*:}
  v=${v%-*}
  echo "${v%%+*}"
}

# --- the build -------------------------------------------------------------

work=
job_pids=()
wine_pid=
# Ends a process and its descendants (ours: the build jobs).
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    kill_tree "$child"
  done
  kill "$1" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${job_pids[@]}" $wine_pid; do
    kill_tree "$pid"
  done
  if [ -n "$work" ]; then
    if [ -d "$work/wine" ]; then
      WINEPREFIX="$work/wine" wineserver -k >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

make_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/qv-windows-libs.XXXXXX")
}

need_tools() {
  local tool missing=()
  for tool in "$CC_WIN" "$CXX_WIN" $TRIPLE-ar $TRIPLE-ranlib dpkg-source patch make \
    autoreconf automake libtoolize cmake ninja pkg-config; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ -f "$MINGW_ROOT/lib/libz.a" ] || missing+=("$MINGW_ROOT/lib/libz.a")
  [ ${#missing[@]} -eq 0 ] || die "missing ${missing[*]}: install scripts/deps/windows.apt (bash scripts/setup.sh)"
}

declare -A SRC
# Fetches and unpacks each source package (Debian's patches applied) under
# $work/src/<package>. Stops at the first that cannot be fetched.
fetch_sources() {
  local pkg unpacked log
  for pkg in "${SOURCES[@]}"; do
    mkdir -p "$work/src/$pkg"
    log=$work/fetch-$pkg.log
    say "fetching $pkg ${VERSION[$pkg]} ($codename)"
    if ! (cd "$work/src/$pkg" && apt-get source -q "$pkg/$codename") >"$log" 2>&1; then
      tail -n 20 "$log" >&2
      die "could not fetch the source package '$pkg' ($pkg/$codename, ${VERSION[$pkg]})"
    fi
    [ -f "$work/src/$pkg/${pkg}_${VERSION[$pkg]#*:}.dsc" ] ||
      die "apt-get source $pkg/$codename did not bring version ${VERSION[$pkg]}"
    unpacked=("$work/src/$pkg/$pkg"-*/)
    [ -d "${unpacked[0]}" ] || die "no unpacked folder of the source package '$pkg'"
    SRC[$pkg]=${unpacked[0]%/}
  done
}

# The environment of the autotools and make builds.
cross_env() {
  export CC=$CC_WIN CXX=$CXX_WIN AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib
  export CPPFLAGS=$WIN_CPPFLAGS CFLAGS=$WIN_CFLAGS
  # Only the target's .pc files (Debian's mingw zlib), never the host's.
  export PKG_CONFIG_LIBDIR=$MINGW_ROOT/lib/pkgconfig PKG_CONFIG_PATH=""
}
configure_win() {
  ./configure --host=$TRIPLE --prefix="$prefix" --disable-dependency-tracking "$@"
}

build_curl() {
  cd "${SRC[curl]}"
  # Debian's last two patches rename the library for its GnuTLS and NSS
  # flavours; its own OpenSSL flavour is built without them.
  local p
  for p in 99_nss.patch 90_gnutls.patch; do
    if grep -qx "$p" debian/patches/series; then
      patch -R -p1 -s <"debian/patches/$p"
    fi
  done
  cross_env
  configure_win "${CURL_CONFIGURE[@]}"
  make -C lib -j "$jobs"
  make -C lib install DESTDIR="$stage"
  make -C include install DESTDIR="$stage"
  make install-pkgconfigDATA DESTDIR="$stage"
}

build_libzstd() {
  cd "${SRC[libzstd]}"
  cross_env
  make -C lib -j "$jobs" "${ZSTD_MAKE[@]}"
  make -C lib install-static install-includes install-pc PREFIX="$prefix" DESTDIR="$stage"
}

build_libsodium() {
  cd "${SRC[libsodium]}"
  autoreconf -fi
  cross_env
  configure_win "${SODIUM_CONFIGURE[@]}"
  make -C src/libsodium -j "$jobs"
  make -C src/libsodium install DESTDIR="$stage"
  make install-pkgconfigDATA DESTDIR="$stage"
}

build_libzip() {
  cd "${SRC[libzip]}"
  cmake -S . -B build-win -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$work/mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="$WIN_CPPFLAGS" "${ZIP_CMAKE[@]}"
  cmake --build build-win -j "$jobs"
  DESTDIR="$stage" cmake --install build-win
}

build_libmicrohttpd() {
  cd "${SRC[libmicrohttpd]}"
  cross_env
  configure_win "${MHD_CONFIGURE[@]}"
  make -C src/microhttpd -j "$jobs"
  make -C src/microhttpd install DESTDIR="$stage"
  make -C src/include install DESTDIR="$stage"
  make install-pkgconfigDATA DESTDIR="$stage"
}

build_cpp-httplib() {
  install -D -m 644 "${SRC[cpp-httplib]}/httplib.h" "$stage$prefix/include/httplib.h"
  # Its check is a C++ compile of the whole header: the slow one, so it
  # is linked here, beside the other libraries' builds.
  check_compile cpp-httplib
}

# The toolchain of the CMake builds: the compilers of cmake/mingw-w64.cmake,
# libraries and headers from Debian's mingw tree.
write_toolchain() {
  cat >"$work/mingw.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC_WIN)
set(CMAKE_CXX_COMPILER $CXX_WIN)
set(CMAKE_RC_COMPILER $TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH $MINGW_ROOT)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# Our .pc file of a package, in place of upstream's (which misses the
# Windows libraries or the static define in most of them). Every -l flag of
# upstream's file must be in ours: a build option that pulls in a new
# system library fails here rather than at a consumer's link.
write_pc() {
  local pkg=$1 name=${PC_NAME[$1]} dir=$stage$prefix/lib/pkgconfig flag
  mkdir -p "$dir"
  if [ -f "$dir/$name.pc" ]; then
    for flag in $(sed -n 's/^Libs\(\.private\)\?:[[:space:]]*//p' "$dir/$name.pc"); do
      case "$flag" in
        -l*)
          [[ " ${PC_LIBS[$name]} " == *" $flag "* ]] ||
            die "$name's own pkg-config file links $flag: add it to PC_LIBS[$name] in $script"
          ;;
      esac
    done
  fi
  cat >"$dir/$name.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: $name
Description: ${PC_DESCRIPTION[$name]}
Version: $(upstream_version "${VERSION[$pkg]}")
Cflags: -I\${includedir}${PC_CFLAGS[$name]:+ ${PC_CFLAGS[$name]}}
Libs: -L\${libdir} ${PC_LIBS[$name]}
EOF
}

# --- the checks --------------------------------------------------------------

# One small program per library: a call through its main paths, printing
# the library's version. Each exits 0 when it worked.
write_checks() {
  mkdir -p "$work/check"
  cat >"$work/check/libcurl.c" <<'EOF'
#include <curl/curl.h>
#include <stdio.h>
static int progress(void *p, curl_off_t a, curl_off_t b, curl_off_t c, curl_off_t d) {
  (void)p; (void)a; (void)b; (void)c; (void)d;
  return 0;
}
int main(void) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  const curl_version_info_data *v = curl_version_info(CURLVERSION_NOW);
  CURL *h = curl_easy_init();
  curl_mime *form = curl_mime_init(h);
  curl_mimepart *part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  curl_mime_data(part, "x", CURL_ZERO_TERMINATED);
  /* Nothing listens on port 1: the TLS and socket code is linked, the
     transfer fails to connect. */
  curl_easy_setopt(h, CURLOPT_URL, "https://127.0.0.1:1/");
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  CURLcode rc = curl_easy_perform(h);
  curl_mime_free(form);
  curl_easy_cleanup(h);
  curl_global_cleanup();
  printf("%s; TLS %s; closed port: %s\n", curl_version(), v->ssl_version, curl_easy_strerror(rc));
  return (v->features & CURL_VERSION_SSL) && (v->features & CURL_VERSION_LIBZ) &&
         rc == CURLE_COULDNT_CONNECT ? 0 : 1;
}
EOF
  cat >"$work/check/libzstd.c" <<'EOF'
#include <zstd.h>
#include <stdio.h>
#include <string.h>
int main(void) {
  static char src[1 << 16], packed[1 << 16], back[1 << 16];
  memset(src, 'q', sizeof src);
  ZSTD_CCtx *c = ZSTD_createCCtx();
  /* Fails unless the library was built multi-threaded. */
  size_t workers = ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 2);
  size_t n = ZSTD_compress2(c, packed, sizeof packed, src, sizeof src);
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(workers) || ZSTD_isError(n)) return 1;
  size_t m = ZSTD_decompress(back, sizeof back, packed, n);
  printf("zstd %s; %u bytes in %u, 2 workers\n", ZSTD_versionString(), (unsigned)sizeof src, (unsigned)n);
  return m == sizeof src && memcmp(src, back, m) == 0 ? 0 : 1;
}
EOF
  cat >"$work/check/libsodium.c" <<'EOF'
#include <sodium.h>
#include <stdio.h>
int main(void) {
  if (sodium_init() != 0) return 1;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  unsigned char sig[crypto_sign_BYTES], h[crypto_generichash_BYTES_MAX], s[crypto_hash_sha256_BYTES];
  static const unsigned char msg[] = "quorvane";
  crypto_sign_keypair(pk, sk);
  crypto_generichash(h, sizeof h, msg, sizeof msg, NULL, 0);
  crypto_hash_sha256(s, msg, sizeof msg);
  crypto_sign_detached(sig, NULL, h, sizeof h, sk);
  int ok = crypto_sign_verify_detached(sig, h, sizeof h, pk) == 0;
  sig[0] ^= 1;
  ok = ok && crypto_sign_verify_detached(sig, h, sizeof h, pk) != 0;
  printf("libsodium %s; signature checks: %s\n", sodium_version_string(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
EOF
  cat >"$work/check/libzip.c" <<'EOF'
#include <zip.h>
#include <stdio.h>
int main(void) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t *mem = zip_source_buffer_create(NULL, 0, 0, &err);
  zip_source_keep(mem);
  zip_t *z = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
  static const char text[] = "hello hello hello hello hello";
  zip_source_t *s = z ? zip_source_buffer(z, text, sizeof text, 0) : NULL;
  if (!s || zip_file_add(z, "a.txt", s, 0) < 0) return 1;
  zip_set_file_compression(z, 0, ZIP_CM_DEFLATE, 9);
  if (zip_close(z) != 0) return 1;
  z = zip_open_from_source(mem, ZIP_RDONLY, &err);
  zip_stat_t st;
  char back[sizeof text];
  zip_file_t *f = z && zip_stat_index(z, 0, 0, &st) == 0 ? zip_fopen_index(z, 0, 0) : NULL;
  int ok = f && st.comp_method == ZIP_CM_DEFLATE && zip_fread(f, back, sizeof back) == (zip_int64_t)sizeof text;
  if (f) zip_fclose(f);
  zip_discard(z);
  printf("libzip %s; deflated entry: %s\n", zip_libzip_version(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
EOF
  cat >"$work/check/libmicrohttpd.c" <<'EOF'
#include <microhttpd.h>
#include <stdio.h>
static enum MHD_Result answer(void *cls, struct MHD_Connection *c, const char *url, const char *method,
                              const char *version, const char *data, size_t *size, void **state) {
  (void)cls; (void)url; (void)method; (void)version; (void)data; (void)size; (void)state;
  return MHD_queue_response(c, MHD_HTTP_OK, NULL);
}
int main(void) {
  struct MHD_Daemon *d = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, NULL, NULL, answer, NULL,
      MHD_OPTION_CONNECTION_LIMIT, 8u, MHD_OPTION_CONNECTION_TIMEOUT, 5u, MHD_OPTION_END);
  const union MHD_DaemonInfo *info = d ? MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT) : NULL;
  int ok = info && info->port != 0 && MHD_is_feature_supported(MHD_FEATURE_POLL) == MHD_YES;
  printf("libmicrohttpd %s; poll daemon: %s\n", MHD_get_version(), ok ? "ok" : "FAILED");
  if (d) MHD_stop_daemon(d);
  return ok ? 0 : 1;
}
EOF
  cat >"$work/check/cpp-httplib.cpp" <<'EOF'
#include <httplib.h>
#include <cstdio>
int main() {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  int port = server.bind_to_any_port("127.0.0.1");
  std::printf("cpp-httplib %s; bound: %s\n", CPPHTTPLIB_VERSION, port > 0 ? "ok" : "FAILED");
  return port > 0 ? 0 : 1;
}
EOF
}

# check_compile NAME: links the check of pkg-config package NAME against
# the prefix (the staged one while building) through its .pc file alone.
check_compile() {
  local name=$1 src compiler flags
  if [ -f "$work/check/$name.c" ]; then
    src=$work/check/$name.c compiler=$CC_WIN
  else
    src=$work/check/$name.cpp compiler="$CXX_WIN -std=c++17"
  fi
  if [ "$name" = cpp-httplib ]; then
    # Header only: the .pc file is written with the others, after this.
    flags="-I$stage$prefix/include ${PC_LIBS[$name]}"
  else
    flags=$(PKG_CONFIG_LIBDIR="$check_root$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
      PKG_CONFIG_SYSROOT_DIR="$check_root" pkg-config --cflags --libs "$name")
  fi
  # shellcheck disable=SC2086 # the flags are words
  $compiler -static $WIN_CPPFLAGS "$src" -o "$work/check/$name.exe" $flags
}

# A Wine prefix of the work folder's own; started early, as it takes a while.
start_wine() {
  if command -v wine >/dev/null 2>&1; then
    export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    (wineboot --init && wineserver --wait) >/dev/null 2>&1 &
    wine_pid=$!
  fi
}

# run_checks: links the checks not linked yet and runs them all under Wine.
run_checks() {
  local name failed=0 log
  for name in "${PC_NAME[@]}"; do
    [ -f "$work/check/$name.exe" ] && continue
    (check_compile "$name") >"$work/check/$name.log" 2>&1 &
    job_pids+=($!)
  done
  for pid in "${job_pids[@]}"; do
    wait "$pid" || true
  done
  job_pids=()
  for name in "${SOURCES[@]}"; do
    name=${PC_NAME[$name]}
    log=$work/check/$name.log
    if [ ! -f "$work/check/$name.exe" ]; then
      say "the check of $name does not link against the prefix:"
      tail -n 20 "$log" >&2
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || die "the libraries do not link (see above)"
  if [ -z "$wine_pid" ]; then
    say "warning: no wine: the checks are linked, not run"
    return
  fi
  wait "$wine_pid" || true
  wine_pid=
  for name in "${SOURCES[@]}"; do
    name=${PC_NAME[$name]}
    if timeout 120 wine "$work/check/$name.exe" >"$work/check/$name.out" 2>&1; then
      say "  $(tr -d '\r' <"$work/check/$name.out" | head -n 1)"
    else
      say "the check of $name failed under Wine:"
      tr -d '\r' <"$work/check/$name.out" >&2
      failed=1
    fi
  done
  WINEPREFIX="$work/wine" wineserver -k >/dev/null 2>&1 || true
  [ "$failed" -eq 0 ] || die "a library does not work under Wine (see above)"
}

# --- main ------------------------------------------------------------------

if [ "$mode" = build ]; then
  ensure_deb_src
fi
find_versions
key_inputs=$(manifest)
key=$(sha256sum <<<"$key_inputs" | cut -c1-16)
prefix=$cache_root/$key
stage=

case "$mode" in
  print)
    [ -f "$prefix/.built" ] || die "not built yet: run $0"
    echo "$prefix"
    exit 0
    ;;
  check)
    [ -f "$prefix/.built" ] || die "not built yet: run $0"
    need_tools
    make_work
    check_root=
    start_wine
    write_checks
    run_checks
    echo "$prefix"
    exit 0
    ;;
esac

if [ -f "$prefix/.built" ]; then
  echo "$prefix"
  exit 0
fi

need_tools
mkdir -p "$cache_root"
# One build at a time (others on this machine share the cache).
exec 9>"$cache_root/.lock"
flock 9
if [ -f "$prefix/.built" ]; then
  echo "$prefix"
  exit 0
fi

started=$SECONDS
make_work
stage=$work/stage
check_root=$stage
mkdir -p "$stage"
fetch_sources
write_toolchain
write_checks
start_wine

say "building ${SOURCES[*]} into $prefix (logs: $work/build-*.log while it runs)"
declare -A job_of
for pkg in "${SOURCES[@]}"; do
  ("build_$pkg") >"$work/build-$pkg.log" 2>&1 &
  job_pids+=($!)
  job_of[$!]=$pkg
done
failed=()
for pid in "${job_pids[@]}"; do
  if ! wait "$pid"; then
    failed+=("${job_of[$pid]}")
  fi
done
job_pids=()
if [ ${#failed[@]} -gt 0 ]; then
  for pkg in "${failed[@]}"; do
    say "the build of $pkg failed; the end of its log:"
    tail -n 40 "$work/build-$pkg.log" >&2
  done
  die "could not build ${failed[*]}"
fi

# Only the headers, the static libraries and our .pc files.
rm -rf "${stage:?}$prefix/bin" "$stage$prefix/share" "$stage$prefix/lib/cmake"
rm -f "$stage$prefix"/lib/*.la
for pkg in "${SOURCES[@]}"; do
  write_pc "$pkg"
done
run_checks

printf '%s\n' "$key_inputs" >"$stage$prefix/inputs.txt"
rm -rf "$prefix"
mv "$stage$prefix" "$prefix"
# Last: the stamp that makes the prefix complete.
cp "$prefix/inputs.txt" "$prefix/.built"
say "built in $((SECONDS - started)) s:"
for lib in "$prefix"/lib/*.a; do
  say "  $(basename "$lib") $(du -h "$lib" | cut -f1)"
done
echo "$prefix"
