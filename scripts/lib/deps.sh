# shellcheck shell=bash
# Installs the Debian packages the build and the tests need, when missing.
GLEAM_PACKAGES=(
  cmake g++ make pkg-config
  googletest libgtest-dev libgmock-dev
  mingw-w64 wine wine64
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

gleam_ensure_package_list() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# The 32-bit Windows build: its compiler (mingw-w64 brings it today; named so
# that a slimmer mingw-w64 would not drop it) and Wine's 32-bit side, which
# runs the 32-bit programs in the 64-bit prefix under WOW64. wine32 is an
# i386 package: the architecture is enabled first.
GLEAM_WIN32_PACKAGES=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix)

gleam_ensure_wine32() {
  gleam_ensure_package_list "${GLEAM_WIN32_PACKAGES[@]}" || return 1
  if dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    return 0
  fi
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing wine32:i386 (Wine's 32-bit side)"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386 || return 1
  fi
  $sudo apt-get update -qq || return 1
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 wine32:i386
}
