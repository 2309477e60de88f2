#!/usr/bin/env bash
# Installs, as root on a Debian 12 or 13 machine, what building and running
# kavrodb need; with --test also the test tools (GoogleTest, clang for the
# fuzz targets, Unicode test data, pytest, mypy, networkx and the benchmarks'
# baselines). Idempotent: when all is present it only checks.
#   bash scripts/install-deps.sh          # build and run (scripts/quickstart.sh)
#   bash scripts/install-deps.sh --test   # also the tests (scripts/test.sh)
set -euo pipefail

with_tests=false
case ${1:-} in
  --test) with_tests=true ;;
  "") ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

# Building and running: the compiler, the build tools and the libraries the
# module links; tzdata for the time-zone names of temporal values.
debian_packages=(
  g++ pkg-config ninja-build ccache tzdata
  liblmdb-dev libgraphblas-dev libre2-dev libicu-dev libstemmer-dev libabsl-dev
)
# Debian 13 moved the zone database's backward-compatible link files (US/Pacific,
# Asia/Calcutta, ...) to tzdata-legacy; older releases have no such package.
if apt-cache show tzdata-legacy >/dev/null 2>&1; then debian_packages+=(tzdata-legacy); fi
# Python packages: the wheel build backend with its CMake and Ninja, and
# pyarrow, whose wheel carries the Arrow/Parquet C++ libraries the Parquet
# plugin links: the module works only with that exact version.
python_packages=(
  "scikit-build-core>=0.10,<2"
  "cmake>=3.26"
  "ninja>=1.11"
  "pyarrow==26.0.1"
)
if $with_tests; then
  debian_packages+=(
    libgtest-dev libgmock-dev
    # The tokeniser's check against Unicode's own word-break test file.
    unicode-data
    # The fuzz targets: clang and its runtime libraries, which hold libFuzzer
    # (clang 19 is in Debian 12 and 13; older ones cannot compile <expected>).
    clang-19 libclang-rt-19-dev
  )
  python_packages+=(
    "pytest>=7"
    # The type check of examples/ against the installed stubs (scripts/test.sh).
    "mypy>=1.11"
    # Test-only oracle for the graph algorithms (pure Python).
    "networkx>=3.2"
    # The baselines of the benchmarks, which the main pass runs at a toy size
    # (scripts/bench-check.sh).
    "numpy>=1.26"
    "scipy>=1.11"
    "igraph>=0.11"
    "isodate>=0.6"
    "python-dateutil>=2.8"
    "wordfreq>=3"
    "usearch==2.26.6"
  )
fi

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

PYTHON=${PYTHON:-python3}
if ! "$PYTHON" - "${python_packages[@]}" <<'PY'
import sys
from importlib import metadata
try:
    from packaging.requirements import Requirement
except ImportError:
    sys.exit(1)
for requirement in sys.argv[1:]:
    req = Requirement(requirement)
    try:
        version = metadata.version(req.name)
    except metadata.PackageNotFoundError:
        sys.exit(1)
    if not req.specifier.contains(version, prereleases=True):
        sys.exit(1)
PY
then
  echo "installing Python packages: ${python_packages[*]}"
  "$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore packaging "${python_packages[@]}"
fi

# usearch and NumKong sources, compiled into the module: fetched into a cache
# outside the work tree and checked against pinned sums.
bash "$(dirname "$0")/fetch-vector-deps.sh"
