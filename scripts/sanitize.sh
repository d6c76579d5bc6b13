#!/usr/bin/env bash
# Builds the C++ tests and every extension module with AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder (build/sanitize, or
# $SANITIZE_BUILD_DIR), then runs the C++ tests and the Python tests under them.
# Arguments go to pytest (e.g. scripts/sanitize.sh tests/python/test_sdk_core.py); test
# paths may be given from the current folder, the checkout root or tests/python.
# SANITIZE_SKIP_PYTHON=1 runs the C++ tests only.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

build=${SANITIZE_BUILD_DIR:-build/sanitize}
py=${PYTHON:-$(command -v python3)}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQOR_TESTS=ON \
      -DPython_EXECUTABLE="$py" \
      -DCMAKE_CXX_FLAGS="$san" \
      -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
      -DCMAKE_MODULE_LINKER_FLAGS="$san" >/dev/null
if [ "${SANITIZE_SKIP_PYTHON:-0}" = 1 ]; then
  cmake --build "$build" -j "$jobs" --target cpp_tests
else
  cmake --build "$build" -j "$jobs"
  cmake --build "$build" -j "$jobs" --target cpp_tests
fi

# Huge allocations must come back as errors (the tests expect MemoryError), not abort.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

ctest --test-dir "$build" --output-on-failure -j "$jobs"

[ "${SANITIZE_SKIP_PYTHON:-0}" = 1 ] && exit 0
# The interpreter is not instrumented: the ASan runtime is loaded first, with the C++
# runtime right after it so that ASan finds the real exception-throwing function.
libasan=$(${CXX:-c++} -print-file-name=libasan.so)
libstdcxx=$(${CXX:-c++} -print-file-name=libstdc++.so)
# pytest runs in tests/python, so a test path (with or without ::node) given from the
# caller's folder or the checkout root is passed on as an absolute one.
args=()
for a in "$@"; do
  path=${a%%::*}
  if [ -n "$path" ] && [ "${a:0:1}" != - ] && [ "${path:0:1}" != / ]; then
    for base in "$caller" "$root"; do
      if [ -e "$base/$path" ]; then
        a="$base/$a"
        break
      fi
    done
  fi
  args+=("$a")
done
case $build in /*) pkg=$build/pkg ;; *) pkg=$root/$build/pkg ;; esac
cd tests/python
LD_PRELOAD="$libasan $libstdcxx" PYTHONPATH="$pkg" "$py" -m pytest -q -p no:cacheprovider "${args[@]:-.}"
