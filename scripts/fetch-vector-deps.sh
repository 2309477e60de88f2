#!/usr/bin/env bash
# Fetches the sources of the vector-search libraries (usearch, NumKong) from
# their PyPI source packages into a cache outside the work tree, checks their
# pinned SHA-256 sums and unpacks them. CMake compiles them into the module
# (cmake/Vector.cmake). Idempotent: a verified, unpacked cache is left alone.
#
# Cache: $KAVRODB_DEPS_DIR, else ${XDG_CACHE_HOME:-$HOME/.cache}/kavrodb-deps.
set -euo pipefail

PYTHON=${PYTHON:-python3}
cache=${KAVRODB_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrodb-deps}

# name version sha256 of the source package; extra wheels allowed for the
# build requirements pip installs to read the package metadata.
packages=(
  "usearch 2.26.6 eefb8dc019ad5a184f6089b22f20b91b3961720e504e97ba2718ad62ed65674b setuptools,wheel,pybind11,numpy,numkong"
  "numkong 7.8.6 c0c930acdb0f1c3839ab43aaa15368b9266c95a08abf20d51d335abc4ff6db09 setuptools,wheel"
)

mkdir -p "$cache/dl" "$cache/src"
for entry in "${packages[@]}"; do
  read -r name version sum build_wheels <<<"$entry"
  archive="$cache/dl/$name-$version.tar.gz"
  unpacked="$cache/src/$name-$version"
  if [[ -f "$unpacked/.verified" ]]; then continue; fi
  if [[ ! -f "$archive" ]] || ! echo "$sum  $archive" | sha256sum --check --status; then
    rm -f "$archive"
    echo "fetching $name $version (source package)"
    "$PYTHON" -m pip download -q --disable-pip-version-check --no-binary :all: --only-binary "$build_wheels" \
      --no-deps "$name==$version" -d "$cache/dl"
  fi
  if ! echo "$sum  $archive" | sha256sum --check --status; then
    echo "checksum mismatch for $archive (expected $sum)" >&2
    rm -f "$archive"
    exit 1
  fi
  rm -rf "$unpacked"
  tar -xzf "$archive" -C "$cache/src"
  touch "$unpacked/.verified"
done
