#!/usr/bin/env bash
# The start-up benchmark (bench/floor/measure.py) on Debian 13 (trixie): GTK 4.18 and trixie's
# WebKitGTK, the client and the floor program both built there with trixie's compiler. Runs
# as root.
#
# Usage: bench/debian13.sh [ROUNDS] [--rtt MS] [--display wayland] [other measure.py options]
#        bench/debian13.sh --trace [RUNS] [trace.py options]   (where the time goes, trace.py)
#
# The root lives in ZELVARA_BENCH_ROOT (default /var/tmp/zelvara-bench-debian13) and is kept
# between runs: the first run extracts the bare trixie root that the package test made
# (ZELVARA_TEST_CACHE/trixie-minbase.tar; `ctest -L package` makes it) and installs the build
# and benchmark tools in it from Debian's archive as this machine's apt sources name it, with
# the package test's download cache. Each run builds the client and the floor program from
# this tree into /build in the root (only what changed) and then measures there. Every mount
# lives in a private mount and PID namespace, so nothing stays mounted or running, whatever
# happens. Remove the root with `rm -rf` when done.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
root=${ZELVARA_BENCH_ROOT:-/var/tmp/zelvara-bench-debian13}
cache=${ZELVARA_TEST_CACHE:-/var/cache/zelvara-tests}
archives=$cache/apt-archives-trixie

packages=(
  # Build (the default configuration without the tests)
  cmake g++ ninja-build pkg-config libbrotli-dev brotli libssl-dev gettext dpkg gzip binutils
  libgtk-4-dev libwebkitgtk-6.0-dev libbenchmark-dev nlohmann-json3-dev
  # The benchmark: display servers, buses, the site's certificates, the network namespace,
  # the page's font, the Chromium comparison, --frames
  python3 python3-gi gir1.2-glib-2.0 xvfb weston dbus-daemon openssl ca-certificates iproute2
  util-linux procps fonts-inter chromium imagemagick
)

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/debian13.sh runs as root (chroot, mounts, a network namespace)" >&2
  exit 2
fi

if [ "${ZELVARA_BENCH_INSIDE:-}" != 1 ]; then
  # Private mounts and processes: they end with this script.
  exec env ZELVARA_BENCH_INSIDE=1 unshare --mount --propagation private --pid --fork "$0" "$@"
fi

# Python leaves no byte code in this tree, which the root's Python would write as root.
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive PYTHONDONTWRITEBYTECODE=1 "$@"
}

if [ ! -e "$root/.zelvara-extracted" ]; then
  tarball=$cache/trixie-minbase.tar
  [ -f "$tarball" ] || { echo "no $tarball: run the package test (ctest -L package) once" >&2; exit 1; }
  echo "extracting $tarball into $root"
  rm -rf "$root"
  mkdir -p "$root"
  tar --numeric-owner -C "$root" -xf "$tarball"
  archive=$("$here/scripts/debian-mirror" archive)
  entry="Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
  {
    # shellcheck disable=SC2059
    printf "$entry" "$archive" "trixie trixie-updates"
    if security=$("$here/scripts/debian-mirror" security); then
      # shellcheck disable=SC2059
      printf "\n$entry" "$security" "trixie-security"
    fi
  } >"$root/etc/apt/sources.list.d/debian.sources"
  rm -f "$root/etc/apt/sources.list"
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/zelvara-bench-unsafe-io"
  touch "$root/.zelvara-extracted"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The root is a mount point of its own (the web engine's sandbox remounts /), with the
# kernel's file systems, this source tree at /src and the shared download cache.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mkdir -p "$root/src" "$archives/partial"
mount --bind "$here" "$root/src"
mount --bind "$archives" "$root/var/cache/apt/archives"

if [ "$(cat "$root/.zelvara-packages" 2>/dev/null)" != "${packages[*]}" ]; then
  echo "installing into the root: ${packages[*]}"
  # Other runs on the machine share the download cache: they take turns.
  exec 9>"$archives.lock"
  flock 9
  in_root apt-get -q -y -o Acquire::Retries=3 update >/dev/null
  in_root apt-get -q -y -o Acquire::Retries=3 install --no-install-recommends "${packages[@]}" \
    >/dev/null
  flock -u 9
  echo "${packages[*]}" >"$root/.zelvara-packages"
fi
# shellcheck disable=SC2016  # expanded in the root
echo "root: $(in_root sh -c '. /etc/os-release; echo "$PRETTY_NAME"'); GTK $(in_root pkg-config \
  --modversion gtk4), WebKitGTK $(in_root pkg-config --modversion webkitgtk-6.0), $(in_root g++ --version | head -1)"

script=measure.py
if [ "${1:-}" = --trace ]; then
  script=trace.py
  # trace.py mounts its stand-in for the journal's socket there.
  mkdir -p "$root/run/systemd"
  shift
fi
# Warnings stay warnings here: GTK 4.18 deprecates calls that the client keeps for GTK 4.8.
in_root cmake -G Ninja -S /src -B /build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVARA_WERROR=OFF \
  -DZELVARA_BUILD_TESTS=OFF >/dev/null
in_root cmake --build /build --target zelvara-desktop zelvara-bench-floor -j2
in_root /usr/bin/python3 "/src/bench/floor/$script" /build/src/app/zelvara-desktop \
  /build/bench/floor/zelvara-bench-floor "$@"
