#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time on
# its seeds; any crash, hang, leak, sanitizer report or memory blow-up fails.
#
#   fuzz/run_smoke.sh [seconds per target]     (default 60)
#
# Findings are written to build/fuzz/findings/<target>-*; the inputs each
# target found interesting are kept in build/fuzz/corpus/<target> for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build=build/fuzz
targets=(framing element_table sequence_def code_table wmo_csv alias expand decode)

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVA_FUZZ=ON -DQUORVA_PYTHON=OFF -DQUORVA_WERROR=ON >/dev/null
cmake --build "$build" -j2

rm -rf "$build/seeds"
python3 fuzz/make_seeds.py "$build/seeds"
mkdir -p "$build/findings"

failed=()
for target in "${targets[@]}"; do
  echo "== fuzz $target (${seconds}s)"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/seeds/$target"
  inputs=("$corpus" "$build/seeds/$target")
  # Inputs that once failed stay as seeds (fuzz/seeds/<target>) so that their fixes keep holding.
  [[ -d "fuzz/seeds/$target" ]] && inputs+=("fuzz/seeds/$target")
  if "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
      -artifact_prefix="$build/findings/$target-" -print_final_stats=1 "${inputs[@]}" \
      >"$build/findings/$target.log" 2>&1; then
    grep -E '^#[0-9]+ +DONE|stat::number_of_executed_units' "$build/findings/$target.log" || true
  else
    tail -n 60 "$build/findings/$target.log"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $build/findings)" >&2
  exit 1
fi
echo "fuzzing: no findings"
