#!/usr/bin/env bash
# Installs the package (unless it is installed already) and its test tools into the
# active Python (a virtual environment), adds the C++ unit tests to the package's build,
# then runs them (GoogleTest via ctest) and the Python tests (pytest).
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
# The test tools: the test extra of pyproject.toml, installed without building the package.
mapfile -t tools < <("$py" -c '
import re
text = open("pyproject.toml", encoding="utf-8").read()
extra = re.search(r"^test\s*=\s*\[(.*?)\]", text, re.M | re.S).group(1)
print("\n".join(re.findall(r"\"([^\"]+)\"", extra)))')
"$py" -m pip install -q "${tools[@]}"

# One build. `pip install .` builds in build/<wheel tag>/ and keeps that tree; the C++
# tests are added to it with plain CMake, so the engine library, the cores and the modules
# compiled there are reused. (Another pip build would start the tree afresh: each has a
# new isolated environment, and scikit-build-core then clears the CMake cache.)
pip_tree() {
  "$py" -c '
import glob, json, os, sys
# the tree of this Python (build/cp311-cp311-..., one per interpreter)
tag = "cp%d%d-" % sys.version_info[:2]
for info in sorted(glob.glob("build/%s*/.skbuild-info.json" % tag), key=os.path.getmtime, reverse=True):
    with open(info, encoding="utf-8") as f:
        src = json.load(f).get("source_dir", "")
    if os.path.isdir(src) and os.path.samefile(src, "."):
        print(os.path.dirname(info))
        break'
}
tree=$(pip_tree)
if [ -z "$tree" ] || ! "$py" -c "import pyvelqor_alg" 2>/dev/null; then
  "$py" -m pip install -q .
  tree=$(pip_tree)
fi
cmake -S . -B "$tree" -G Ninja -DVELQOR_TESTS=ON -DPython_EXECUTABLE="$py" \
      -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" \
      -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" >/dev/null
cmake --build "$tree"
# The installed package from that same build (modules rebuilt for sources changed since
# the install replace the installed ones).
cmake --install "$tree" \
      --prefix "$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')" >/dev/null
ctest --test-dir "$tree" --output-on-failure -j "$jobs"

# Python tests run against the installed package, not the source tree.
cd tests/python
"$py" -m pytest -q -p no:cacheprovider .
