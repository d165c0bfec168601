#!/usr/bin/env bash
# Installs what the build and the tests need beyond the compiler tool chain,
# from the Debian packages (needs root, or sudo). Each package and what it is
# for:
#   install-test-deps.sh           everything
#   install-test-deps.sh --build   only the libraries the programs build with
set -euo pipefail

build_packages=(
  libcli11-dev         # corrsum-count, corrsum-d2: command-line options
  nlohmann-json3-dev   # corrsum-count, corrsum-d2: JSON
  libfmt-dev           # number and text formatting
  libkissfft-dev       # the surrogates' Fourier transforms
)
packages=(
  "${build_packages[@]}"
  libgtest-dev         # the unit tests (GoogleTest)
  libbenchmark-dev     # the benchmarks (Google Benchmark)
  pybind11-dev         # the Python module's binding
  python3-pybind11
  python3-setuptools   # builds the Python module
  python3-wheel
  python3-venv         # the tests install the module into a fresh venv
  python3-numpy        # the Python module and its tests
  python3-pytest       # runs the Python module's tests
  python3-distributed  # Dask: counting on a cluster, tested on a local one
  python3-matplotlib   # the README's Python plot, run by its test (optional for users)
  octave               # the tests read results files and JSON in GNU Octave
  chromium             # renders the corrsum-d2 figure in the tests
  time                 # the benchmark's memory figure
  mandoc               # lints the manual pages
  groff
  dpkg-dev             # dpkg-shlibdeps: the Debian package's dependencies
  g++-aarch64-linux-gnu  # make cross-aarch64: the build for 64-bit ARM
  qemu-user            # runs that build's programs in the tests
)

if [ "${1:-}" = --build ]; then
  packages=("${build_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "$0" "$@"
  fi
  echo "install-test-deps: need root to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# apt may be busy for a while on a fresh machine.
for attempt in 1 2 3 4 5; do
  if apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
    exit 0
  fi
  sleep 10
done
exit 1
