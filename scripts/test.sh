#!/usr/bin/env bash
# Sets everything up, builds the library, the C++ tests and the Python module in
# build/, then runs the C++ tests (CTest) and the Python tests (pytest).
# Exit status 0 only when both pass.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

PYTHON=${PYTHON:-python3}
jobs=$(nproc)
# Compiler cache hits across clones in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# Optimised, assertions on, no debug info: quick to compile, quick to run.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
  -DPython_EXECUTABLE="$(command -v "$PYTHON")" ${KAVRODB_CMAKE_ARGS:-} || exit 1
cmake --build build -j "$jobs" || exit 1

status=0
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
PYTHONPATH="$PWD/build/python${PYTHONPATH:+:$PYTHONPATH}" \
  "$PYTHON" -m pytest -q -p no:cacheprovider tests/python || status=1
exit $status
