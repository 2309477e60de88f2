#!/usr/bin/env bash
# Runs every benchmark of bench/ at a toy size, so that each keeps working and
# its answer check keeps passing; the figures mean nothing at this size.
#   bash scripts/bench-check.sh [BUILD_DIR]    # default build/ (the main pass's)
# The Python ones need the module in BUILD_DIR/python and the baselines
# scripts/install-deps.sh --test installs. Every benchmark runs even when an
# earlier one failed; exit status 0 only when all passed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
PYTHON=${PYTHON:-python3}
export PYTHONPATH="$PWD/$build/python:$PWD/bench${PYTHONPATH:+:$PYTHONPATH}"

failed=()
# check NAME COMMAND...: runs one benchmark, its output shown, within 5 minutes.
check() {
  local name=$1
  shift
  echo "--- $name"
  if ! timeout 300 "$@"; then failed+=("$name"); fi
}

check parse_bench "$build/bench/parse_bench" --min-ms=1
check eval_bench "$build/bench/eval_bench" --rows=2000
check columns_bench "$build/bench/columns_bench" --nodes=2000 --reads=2000
check topology_bench "$build/bench/topology_bench" --nodes=2000 --edges=10000 --sources=200 --repeats=1 \
  --threads=2
check store_bench "$build/bench/store_bench" --nodes=2000 --edges=10000 --reads=2000
check schema_bench "$build/bench/schema_bench" --nodes=2000 --edges=2000
check pattern_stats_bench "$build/bench/pattern_stats_bench" --nodes=2000 --edges=10000 --repeats=1

check query_bench.py "$PYTHON" bench/query_bench.py --nodes 2000 --edges 2000 --batch 1000 --repeat 1 \
  --trivial 10 --ids 20 --lookups 10 --ranges 5 --scans 1 --label-nodes 200 --map-size-gb 1
check column_batch_bench.py "$PYTHON" bench/column_batch_bench.py --nodes 2000 --edges 5000 --batch 1000 \
  --repeat 1 --map-size-gb 1
check write_bench.py "$PYTHON" bench/write_bench.py --rows 2000 --merge-sizes 100,1000 --set-match-sizes 200,400 --repeat 1
check copy_bench.py "$PYTHON" bench/copy_bench.py --nodes 2000 --edges 5000 --batch 1000
check export_bench.py "$PYTHON" bench/export_bench.py --nodes 2000 --edges 5000
check backup_bench.py "$PYTHON" bench/backup_bench.py --gb 0.01 --runs 1
check temporal_bench.py "$PYTHON" bench/temporal_bench.py --n 2000 --sample 200 --repeat 1
check text_bench.py "$PYTHON" bench/text_bench.py --docs 500 --queries 5 --repeat 1
check vector_bench.py "$PYTHON" bench/vector_bench.py --n 2000 --dim 16 --centres 20 --queries 20 --hybrid
check algorithms_bench.py "$PYTHON" bench/algorithms_bench.py --nodes 2000 --edges 10000 --pairs 3 \
  --central-nodes 300 --central-edges 1500 --nx-nodes 500 --nx-edges 2000 --nx-pairs 2 --nx-central-nodes 100

if ((${#failed[@]})); then
  echo "benchmarks FAILED: ${failed[*]}"
  exit 1
fi
echo "benchmarks: all answers checked"
