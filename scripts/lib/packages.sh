# Installs the Debian packages the build, the tests and the demo need,
# when any is missing (apt-get update once, then apt-get install).
# ensure_packages installs these, which build and run everything on Linux
# (the demo needs no more), plus the lists given to it.
ZURT_PACKAGES=(
  cmake g++ make pkg-config python3 openssl ca-certificates curl
  mariadb-server mariadb-client libmariadb-dev
  libexpat1-dev nlohmann-json3-dev libboost-dev libcpp-httplib-dev libssl-dev libcurl4-openssl-dev zlib1g-dev
  libtomlplusplus-dev libyaml-cpp-dev libgtest-dev
)
# What the tests add (the dashboard's browser test, the writer of the DBF fixtures, the thread-safety pass).
ZURT_TEST_PACKAGES=(chromium python3-dbf clang clang-format-14)
# What the benchmarks add (the HTTP load generator).
ZURT_BENCH_PACKAGES=(wrk)
# What scripts/fuzz-dbf adds (clang with libFuzzer and the sanitizers).
ZURT_FUZZ_PACKAGES=(clang libclang-rt-dev)
# What the Windows cross-build and its tests under Wine add.
ZURT_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev curl libboost-dev
)

# What scripts/package adds: the Debian package's tools and NSIS.
ZURT_PACKAGE_PACKAGES=(dpkg-dev lintian nsis binutils systemd adduser)

ensure_packages() {
  local missing=() p
  for p in "${ZURT_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
