# shellcheck shell=bash
# Installs the Debian packages the build and the tests need, when missing.
GLEAM_PACKAGES=(
  cmake g++ make pkg-config
  googletest libgtest-dev libgmock-dev
  # The 64-bit Windows build's compilers, of the posix thread model the
  # toolchain file names (they bring binutils and the runtime with them; the
  # mingw-w64 bundle would add the win32 model's, which nothing uses).
  g++-mingw-w64-x86-64-posix
  wine wine64
  fuse3 libfuse3-dev
  libsystemd-dev dbus-daemon
  scdoc
  # groff renders the man pages in their tests (dist/man_page_test.cc,
  # dist/check_install.cmake), as man shows them.
  groff-base
  lintian
  nlohmann-json3-dev
  shellcheck
  # scripts/format --check: Debian 12's clang-format is 14, the version
  # .clang-format was written for.
  clang-format
  # SHA-256 of files through OpenSSL's libcrypto (platform/digest.h).
  libssl-dev
  # JSON Schema checks of the program's reports in the tests
  # (scripts/lib/check-json-schema checks "date-time" itself: Debian 12 has
  # no rfc3339-validator for jsonschema to use).
  python3-jsonschema
  # fiu-run, which makes chosen system calls of the real program fail
  # (tests/fuse/syscall_faults.h, scripts/fault-matrix --syscalls).
  fiu-utils
)

# What scripts/fuzz needs besides: clang with its libFuzzer and sanitizer
# runtimes.
# shellcheck disable=SC2034  # used by scripts/fuzz
GLEAM_FUZZ_PACKAGES=(clang libclang-rt-dev)

# What scripts/bench needs on top: Google Benchmark and the two programs the
# image benchmark compares HexFile with (objcopy, srec_cat).
GLEAM_BENCH_PACKAGES=(
  libbenchmark-dev binutils srecord
)

# gleam_ensure_packages [PACKAGE...]: the build's packages, or the ones named.
gleam_ensure_packages() {
  if [ "$#" -gt 0 ]; then
    gleam_ensure_package_list "$@"
  else
    gleam_ensure_package_list "${GLEAM_PACKAGES[@]}"
  fi
}

gleam_ensure_bench_packages() {
  gleam_ensure_package_list "${GLEAM_PACKAGES[@]}" "${GLEAM_BENCH_PACKAGES[@]}"
}

# The package lists are fetched once a run, and again after an architecture
# was added.
_gleam_apt_lists_fresh=0

_gleam_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

gleam_ensure_package_list() {
  local missing=()
  local p
  for p in "$@"; do
    _gleam_installed "$p" || missing+=("$p")
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  if [ "$_gleam_apt_lists_fresh" != 1 ] && $sudo apt-get update -qq; then
    _gleam_apt_lists_fresh=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# The 32-bit Windows build: its compiler (the posix thread model, as for the
# 64-bit build) and Wine's 32-bit side, which runs the 32-bit programs in the
# 64-bit prefix under WOW64. wine32 is an i386 package: the architecture is
# enabled first.
GLEAM_WIN32_PACKAGES=(g++-mingw-w64-i686-posix)

# Enables the i386 architecture for wine32:i386, unless that is installed.
_gleam_enable_i386() {
  _gleam_installed wine32:i386 && return 0
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo dpkg --add-architecture i386 || return 1
  _gleam_apt_lists_fresh=0
}

gleam_ensure_wine32() {
  gleam_ensure_package_list "${GLEAM_WIN32_PACKAGES[@]}" || return 1
  _gleam_installed wine32:i386 && return 0
  echo "Installing wine32:i386 (Wine's 32-bit side)"
  _gleam_enable_i386 || return 1
  gleam_ensure_package_list wine32:i386
}

# What scripts/test needs, in one apt-get run where it can: the build's
# packages, the 32-bit Windows build's and Wine's 32-bit side (its
# architecture enabled first, so that one update fetches every list). If
# that run fails, the build's packages are installed on their own and the
# 32-bit ones after them, whose failure costs the 32-bit Windows preset
# alone. Fails when the build's packages could not be installed;
# GLEAM_WINE32_READY says whether the 32-bit ones could (1) or not (0).
# shellcheck disable=SC2034  # read by scripts/test
GLEAM_WINE32_READY=1
# shellcheck disable=SC2034
gleam_ensure_test_packages() {
  GLEAM_WINE32_READY=1
  if _gleam_enable_i386 &&
      gleam_ensure_package_list "${GLEAM_PACKAGES[@]}" "${GLEAM_WIN32_PACKAGES[@]}" wine32:i386; then
    return 0
  fi
  gleam_ensure_package_list "${GLEAM_PACKAGES[@]}" || return 1
  gleam_ensure_wine32 || GLEAM_WINE32_READY=0
}
