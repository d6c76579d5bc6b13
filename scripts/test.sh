#!/usr/bin/env bash
# Installs the package with its test dependencies into the active Python (a virtual
# environment), then runs the C++ unit tests (GoogleTest via ctest) and the Python
# tests (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
# ccache keys on paths relative to the checkout, so clones in other folders share hits.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

# System packages: GoogleTest for the C++ tests, ccache to speed up rebuilds.
need=()
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v ccache >/dev/null 2>&1 || need+=(ccache)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" >/dev/null
fi

py=$(command -v python3)
"$py" -m pip install -q ".[test]"

# C++ unit tests against the same sources, with the tools the test extra installed.
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELQOR_TESTS=ON \
      -DPython_EXECUTABLE="$py" >/dev/null
cmake --build build/cpp-tests --target cpp_tests
ctest --test-dir build/cpp-tests --output-on-failure

# Python tests run against the installed package, not the source tree.
cd tests/python
"$py" -m pytest -q -p no:cacheprovider .
