#!/usr/bin/env bash
# Installs what building and running kavrodb need, builds the wheel and
# installs it into the current Python, then runs the main example. The test
# tools are left out (scripts/test.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
# Compiler cache hits across clones in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

echo "== installing what the build needs (Debian packages, Python packages, vector-library sources)"
bash scripts/install-deps.sh

# The build's full output goes to the log; its stages and progress lines
# ([done/total] and the file) are shown as they come.
mkdir -p build
log=build/quickstart-build.log
echo "== building and installing the kavrodb wheel (full log: $log)"
if ! "$PYTHON" -m pip install -v --disable-pip-version-check --root-user-action=ignore --no-build-isolation . \
  2>&1 | tee "$log" | sed -u -n -E \
    -e 's/^ *\*\*\* (.*)/   \1/p' \
    -e 's/^ *(\[[0-9]+\/[0-9]+\]) [A-Za-z+ ]* (object|module|library) ([^ ]*\/)?([^ /]+)$/\1 \4/p'; then
  echo "== the build failed; the end of $log:"
  tail -n 40 "$log"
  exit 1
fi

echo "== running examples/quickstart.py"
"$PYTHON" examples/quickstart.py
