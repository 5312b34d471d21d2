# Shared by the scripts: package installation and the build.

# Debian packages the build and the tests need.
ZR_PACKAGES=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libdb5.3-dev db5.3-util
  libcrypt-dev zlib1g-dev iproute2 util-linux dante-server python3 python3-aiosmtpd nkf curl strace perl
  ncompress socat libxml2-dev libxml2-utils lld python3-html5lib python3-lxml netbase file netpbm)

zr_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# Installs whatever of ZR_PACKAGES is missing (apt-get update once, first).
zr_install_packages() {
  local missing=() p
  for p in "${ZR_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # env passes the setting through sudo, which would drop it from the environment.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

zr_jobs() { nproc 2>/dev/null || echo 2; }

# zr_build <build dir> <cmake options...>
# Builds with Ninja; a build directory made by another generator is made anew.
zr_build() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S "$(zr_root)" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$(zr_jobs)"
}

# zr_seconds_since <start from `date +%s`>: elapsed time as "Mm Ss".
zr_seconds_since() {
  local s=$(($(date +%s) - $1))
  printf '%dm %02ds' $((s / 60)) $((s % 60))
}
