#!/usr/bin/env bash
# Sets everything up, checks the folder graph (scripts/folder-graph.py: every
# include edge between folders of src/ is a link CMake declares, and none runs
# in a cycle) and the line length of the C++ sources (scripts/check-format.py),
# then runs four passes, each in a build directory of its own:
#   main  build/       the library, the C++ tests, the Python module and the
#                      benchmarks, optimised; CTest, pytest, mypy --strict over
#                      examples/ against the module and stubs as the wheel
#                      installs them, then every benchmark at a toy size with
#                      its answer check (scripts/bench-check.sh)
#   asan  build-asan/  the C++ tests under AddressSanitizer and
#                      UndefinedBehaviorSanitizer; CTest
#   tsan  build-tsan/  the concurrency tests (CTest label `concurrency`) under
#                      ThreadSanitizer, GraphBLAS held to one thread; CTest
#   fuzz  build-fuzz/  the libFuzzer targets of tests/fuzz/ (clang): every
#                      committed input once (CTest), then each target fuzzed
#                      for KAVRODB_FUZZ_SECONDS (30) from its seed corpus
#                      (with tests/fuzz/<target>.dict where there is one)
# A pass builds only what it runs. Every pass builds as a unity build
# (cmake/Unity.cmake), which halves its compile time so that a cold run fits a
# small machine; AddressSanitizer's at -O0, ThreadSanitizer's and the fuzz
# targets at -O1. A developer's own build compiles file by file unless told
# otherwise. KAVRODB_PASSES picks passes
# (default: all four, e.g. KAVRODB_PASSES="main tsan"); KAVRODB_JOBS sets the
# parallelism of builds and tests (default: the processor count). Every pass
# runs even when an earlier one failed; the closing lines of each runner are
# repeated at the end. Exit status 0 only when every pass passed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test || exit 1

PYTHON=${PYTHON:-python3}
jobs=${KAVRODB_JOBS:-$(nproc)}
passes=${KAVRODB_PASSES:-main asan tsan fuzz}
fuzz_seconds=${KAVRODB_FUZZ_SECONDS:-30}
# Compiler cache hits across clones in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

status=0
summary=()
# run_pass NAME FUNCTION: runs the pass, its output also kept in
# build-logs/NAME.log, and notes its result, wall and CPU time (all its
# processes) and its runners' closing lines.
run_pass() {
  local name=$1 result=passed real user sys TIMEFORMAT='%0R %0U %0S'
  mkdir -p build-logs
  echo "=== pass $name"
  { time {
    "$2" 2>&1 | tee "build-logs/$name.log"
    ((PIPESTATUS[0] == 0)) || result=FAILED
  }; } 2>"build-logs/$name.time"
  [[ $result == passed ]] || status=1
  read -r real user sys <"build-logs/$name.time"
  summary+=("=== pass $name: $result in $(minutes "$real") (CPU $(minutes $((user + sys))))")
  # CTest's, pytest's and mypy's closing lines, and libFuzzer's last word per target.
  while IFS= read -r line; do summary+=("$line"); done < <(grep -E \
    '^[0-9]+% tests passed|^The following tests FAILED|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|Not Run|SEGFAULT|Subprocess aborted|Exception)\)|^(=+ )?[0-9]+ (passed|failed|error)|^Success: no issues found|^Found [0-9]+ errors? in|^fuzz_[a-z]+: ' \
    "build-logs/$name.log")
}

minutes() { echo "$(($1 / 60))m$(($1 % 60))s"; }

# configure DIR ARGS...: an optimised configuration, warnings failing the build
# unless ARGS say otherwise.
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRODB_WERROR=ON "$@" ${KAVRODB_CMAKE_ARGS:-}
}

main_pass() {
  # Optimised, assertions on, no debug info: quick to compile, quick to run.
  configure build -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_UNITY_BUILD=ON -DPython_EXECUTABLE="$(command -v "$PYTHON")" ||
    return 1
  cmake --build build -j "$jobs" || return 1
  local rc=0
  (cd build && ctest --output-on-failure -j "$jobs" --timeout 600) || rc=1
  PYTHONPATH="$PWD/build/python${PYTHONPATH:+:$PYTHONPATH}" \
    "$PYTHON" -m pytest -q -p no:cacheprovider tests/python || rc=1
  type_check_examples || rc=1
  PYTHON="$PYTHON" bash scripts/bench-check.sh build || rc=1
  return $rc
}

# The wheel's files (CMake's install rules, which scikit-build-core follows)
# put into a temporary folder, and mypy --strict over examples/ with only that
# folder on the path: what a type checker finds after `pip install`.
type_check_examples() {
  local prefix rc=0
  prefix=$(mktemp -d) || return 1
  echo "=== mypy --strict examples/ against the installed stubs"
  if cmake --install build --prefix "$prefix" >/dev/null; then
    PYTHONPATH="$prefix" "$PYTHON" -m mypy --strict --cache-dir build/mypy-cache examples/ || rc=1
  else
    rc=1
  fi
  rm -rf "$prefix"
  return $rc
}

# Sanitized builds are unity builds with line tables only, without the
# benchmarks and the Python module: quick to compile, and reports still name
# files and lines. AddressSanitizer's runs at -O0, which compiles in two thirds
# of the time of -O1 and keeps every access the source makes; ThreadSanitizer's
# and the fuzz targets run at -O1, where g++ still reports variant moves as
# reads before a write (-Wmaybe-uninitialized), so warnings do not fail those.
sanitized=(-DCMAKE_UNITY_BUILD=ON -DKAVRODB_BENCH=OFF -DKAVRODB_PYTHON=OFF)
optimised_sanitized=(-DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" -DKAVRODB_WERROR=OFF "${sanitized[@]}")

asan_pass() {
  configure build-asan -DCMAKE_CXX_FLAGS_RELEASE="-O0 -g1" "${sanitized[@]}" -DKAVRODB_SANITIZE=ON || return 1
  cmake --build build-asan -j "$jobs" || return 1
  (cd build-asan &&
    UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs" --timeout 900)
}

tsan_pass() {
  configure build-tsan "${optimised_sanitized[@]}" -DKAVRODB_TSAN=ON || return 1
  cmake --build build-tsan -j "$jobs" --target concurrency_tests || return 1
  # OMP_THREAD_LIMIT caps GraphBLAS's OpenMP teams at one thread (libgomp is
  # not instrumented, so its hand-offs would read as races); the engine's own
  # worker threads keep their counts.
  (cd build-tsan &&
    OMP_THREAD_LIMIT=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/cpp/tsan.supp" \
      ctest --output-on-failure -j "$jobs" --timeout 900 -L concurrency --no-tests=error)
}

fuzz_pass() {
  configure build-fuzz -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19 \
    "${optimised_sanitized[@]}" -DKAVRODB_FUZZ=ON -DKAVRODB_TESTS=OFF || return 1
  cmake --build build-fuzz -j "$jobs" --target fuzz_targets || return 1
  local rc=0
  (cd build-fuzz && ctest --output-on-failure -j "$jobs" --timeout 300) || rc=1
  # New inputs go to build-fuzz/corpus/<target>/ (kept between local runs),
  # crashing ones to build-fuzz/crashes/: commit those under
  # tests/fuzz/regressions/<target>/ once fixed.
  local target pids=()
  mkdir -p build-fuzz/crashes
  for target in cypher json records; do
    mkdir -p "build-fuzz/corpus/$target"
    local inputs=("build-fuzz/corpus/$target" "tests/fuzz/corpus/$target")
    [[ -d tests/fuzz/regressions/$target ]] && inputs+=("tests/fuzz/regressions/$target")
    local options=(-max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048)
    [[ -f tests/fuzz/$target.dict ]] && options+=(-dict="tests/fuzz/$target.dict")
    build-fuzz/tests/fuzz/fuzz_$target "${options[@]}" -artifact_prefix="build-fuzz/crashes/$target-" \
      "${inputs[@]}" >"build-fuzz/fuzz_$target.log" 2>&1 &
    pids+=($!)
  done
  local k=0
  for target in cypher json records; do
    if wait "${pids[k]}"; then
      echo "fuzz_$target: $(grep -E '^Done [0-9]+ runs' "build-fuzz/fuzz_$target.log")"
    else
      rc=1
      grep -v -E '^#[0-9]+' "build-fuzz/fuzz_$target.log" | tail -n 60
      echo "fuzz_$target: FAILED (log: build-fuzz/fuzz_$target.log)"
    fi
    k=$((k + 1))
  done
  return $rc
}

# The folder graph and the line length are checked before anything is built;
# a failure fails the run but does not stop the passes.
check() {
  echo "=== $1"
  if "$PYTHON" "$2"; then
    summary+=("=== $1: passed")
  else
    status=1
    summary+=("=== $1: FAILED")
  fi
}
check "folder graph" scripts/folder-graph.py
check "line length" scripts/check-format.py

for pass in $passes; do
  case $pass in
    main | asan | tsan | fuzz) run_pass "$pass" "${pass}_pass" ;;
    *) echo "unknown pass: $pass"; status=1 ;;
  esac
done

echo
printf '%s\n' "${summary[@]}"
exit $status
