#!/usr/bin/env bash
# Installs the package with its test dependencies into the active Python (a virtual
# environment), building the C++ unit tests in the same build, then runs them
# (GoogleTest via ctest) and the Python tests (pytest).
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
# One build: pip builds the package with its C++ tests in the tree `pip install .` keeps
# (build/<wheel tag>), so what an earlier install compiled is reused and only the tests
# are added; ctest then runs them against that same engine library and those cores.
"$py" -m pip install -q --config-settings=cmake.define.VELQOR_TESTS=ON ".[test]"
tree=$(dirname "$(ls -t build/*/CMakeCache.txt | head -1)")
grep -q '^VELQOR_TESTS:BOOL=ON' "$tree/CMakeCache.txt" || {
  echo "test.sh: $tree was not configured with the C++ tests" >&2; exit 1; }
ctest --test-dir "$tree" --output-on-failure -j "$jobs"

# Python tests run against the installed package, not the source tree.
cd tests/python
"$py" -m pytest -q -p no:cacheprovider .
