# Shared by scripts/run and scripts/test: package installation and the build.

# Debian packages the build and the tests need.
ZR_PACKAGES=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev libdb5.3-dev db5.3-util libcrypt-dev zlib1g-dev dante-server python3 python3-aiosmtpd nkf curl)

zr_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

# Installs whatever of ZR_PACKAGES is missing (apt-get update once, first).
zr_install_packages() {
  local missing=() p
  for p in "${ZR_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

zr_jobs() { nproc 2>/dev/null || echo 2; }

# zr_build <build dir> <cmake options...>
zr_build() {
  local dir=$1
  shift
  cmake -S "$(zr_root)" -B "$dir" "$@"
  cmake --build "$dir" -j "$(zr_jobs)"
}
