#!/usr/bin/env bash
# Sets everything up, installs the kavrodb wheel into the current Python and
# runs the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
PYTHON=${PYTHON:-python3}
"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation .
"$PYTHON" examples/quickstart.py
