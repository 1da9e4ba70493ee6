# Shared by the scripts: installing what is missing, building, and entering the private network.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$ROOT/build
# Slow things that do not depend on the sources are kept between builds: libcrypto and the Wine prefixes.
export DIREDER_CACHE=${DIREDER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/direder}
# Debian's Python modules belong to this interpreter, whatever comes first on PATH.
PYTHON=/usr/bin/python3
export PATH=$PATH:/usr/sbin:/sbin
export PYTHONPATH=$ROOT/tests:$ROOT/tools PYTHONDONTWRITEBYTECODE=1

BUILD_PACKAGES=(g++-mingw-w64-i686-posix g++ libz-mingw-w64-dev cmake ninja-build ccache googletest make perl xz-utils
  python3)
LAB_PACKAGES=(wine wine32:i386 wine64 winbind locales fonts-wqy-microhei xvfb xauth xdotool x11-utils imagemagick openbox
  iproute2 nftables gcab curl procps nginx-light)
TEST_PACKAGES=(python3-pytest python3-pytest-xdist python3-pytest-timeout openssl squid dante-server coturn miniupnpd
  miniupnpd-nftables)

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

install_packages() {
  local package missing=()
  for package; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Installing ${missing[*]}"
  [[ ${missing[*]} != *:i386* ]] || as_root dpkg --add-architecture i386
  as_root apt-get update -qq || echo "Some package lists could not be updated" >&2
  # The servers are only ever run inside the test network, so their packages must not start them on this machine.
  local policy=/usr/sbin/policy-rc.d own_policy= status=0
  if [[ ! -e $policy ]]; then
    own_policy=1
    printf '#!/bin/sh\nexit 101\n' | as_root install -m 755 /dev/stdin $policy
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null || status=$?
  [[ -z $own_policy ]] || as_root rm $policy
  ((status == 0)) || die "could not install ${missing[*]}"
  if [[ -d /run/systemd/system ]]; then
    local -A services=([nginx-light]=nginx [squid]=squid [dante-server]=danted [coturn]=coturn [miniupnpd]=miniupnpd
      [winbind]=winbind)
    for package in "${missing[@]}"; do
      [[ -z ${services[$package]:-} ]] || as_root systemctl disable --quiet "${services[$package]}" || true
    done
  fi
}

# configure [CMAKE OPTION...]
configure() {
  install_packages "${BUILD_PACKAGES[@]}"
  mkdir -p "$DIREDER_CACHE"
  flock "$DIREDER_CACHE/openssl.lock" "$ROOT/scripts/lib/build-openssl" "$DIREDER_CACHE/openssl"
  export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
  if [[ ! -f $BUILD/build.ninja ]] || (($#)); then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja --toolchain "$ROOT/cmake/mingw-i686.cmake" --log-level=NOTICE \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DOPENSSL_DIR="$DIREDER_CACHE/openssl" "$@"
  fi
}

# build [TARGET...]
build() {
  local quiet=()
  [[ -t 1 ]] || quiet=(--quiet)
  ninja -C "$BUILD" "${quiet[@]}" "$@"
}

# Runs a command with no network but loopback and with mounts of its own. Whatever it starts ends with it.
isolated() {
  local sudo=() set_up='ip link set lo up'
  if [[ -z ${DIREDER_EMULATED:-} ]] && ! /lib/ld-linux.so.2 --version &>/dev/null; then
    flock "$DIREDER_CACHE/emulated-wine.lock" "$ROOT/scripts/lib/emulate-i386" "$DIREDER_CACHE/emulated-wine"
    set_up+=' && mount --bind "$DIREDER_CACHE/emulated-wine" /usr/lib/wine && export DIREDER_EMULATED=1'
  fi
  ((EUID == 0)) || sudo=(sudo --preserve-env env "PATH=$PATH" "PYTHONPATH=$PYTHONPATH")
  "${sudo[@]}" unshare --net --mount --pid --fork --kill-child --mount-proc \
    bash -c "ulimit -c 0 && $set_up"' && DIREDER_ISOLATED=1 "$@"; exit' isolated "$@"
}
