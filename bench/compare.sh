#!/usr/bin/env bash
# Side-by-side load benchmark: this tree's bench_client against the same benchmark source built on
# an older commit, run in turn on this machine. Each run measures its own bare SQLite baselines
# (the benchmark's own schema through plain SQLiteCpp, identical in both builds); the report gives
# each build's sales per second as a ratio to those baselines and the new build's rate as a ratio
# to the old one's, per pair of adjacent runs (medians over the rounds).
#
# Usage: bench/compare.sh [old-commit=236ce65] [rounds=5] [sales per run=1600] [terminals=8,32,100]
# Environment: BUILD_DIR (this tree's build, default build), OLD_DIR (worktree of the old commit,
#   default build/compare-<commit>), JOBS (build jobs, default 6).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
old_commit=${1:-236ce65}
rounds=${2:-5}
sales=${3:-1600}
terminals=${4:-8,32,100}
build_dir=${BUILD_DIR:-$root/build}
old_dir=${OLD_DIR:-$build_dir/compare-$old_commit}
jobs=${JOBS:-6}
netns=${NETNS_RUN:-}
if [[ -z "$netns" && -x /work/shared/tools/netns-run ]]; then
    netns=/work/shared/tools/netns-run
fi

# The old commit in its own worktree, with this tree's benchmark source (the one under test is the
# station, not the benchmark).
if [[ ! -d "$old_dir" ]]; then
    git -C "$root" worktree add --detach "$old_dir" "$old_commit" >/dev/null
fi
for f in bench_client.cpp bench_station.h bench_stats.h bench_support.h; do
    cp "$root/bench/$f" "$old_dir/bench/$f"
done
if [[ -d "$root/ui/fonts" && ! -d "$old_dir/ui/fonts" ]]; then
    mkdir -p "$old_dir/ui/fonts" && cp "$root"/ui/fonts/* "$old_dir/ui/fonts/"
fi
if [[ ! -f "$old_dir/build/build.ninja" ]]; then
    cmake -S "$old_dir" -B "$old_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$old_dir/build" -j"$jobs" --target bench_client >/dev/null
cmake --build "$build_dir" -j"$jobs" --target bench_client >/dev/null

new_bin=$(find "$build_dir" -maxdepth 2 -name bench_client -type f -perm -u+x -not -path "*compare-*" | head -n1)
old_bin=$(find "$old_dir/build" -maxdepth 2 -name bench_client -type f -perm -u+x | head -n1)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() { # build round
    local bin=$1 tag=$2 round=$3
    if ! $netns "$bin" "" "$sales" 1 "$terminals" >"$out/$tag.$round.txt" 2>&1; then
        echo "bench_client ($tag build) failed in round $round:" >&2
        tail -n 5 "$out/$tag.$round.txt" >&2
        exit 1
    fi
}

echo "compare: $(git -C "$root" rev-parse --short HEAD) (new) against $old_commit (old); $rounds rounds of $sales sales" \
    "at $terminals terminals; load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
        run "$new_bin" new "$r"; run "$old_bin" old "$r"
    else
        run "$old_bin" old "$r"; run "$new_bin" new "$r"
    fi
done

python3 - "$out" "$rounds" <<'PY'
import re, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
def results(tag, r):
    res = {}
    for line in open(f"{out}/{tag}.{r}.txt"):
        m = re.match(r"RESULT terminals=(\d+) station=([\d.]+) bare_open=([\d.]+) bare_fresh=([\d.]+)", line)
        if m:
            res[int(m[1])] = tuple(float(x) for x in m.groups()[1:])
    return res
runs = [(results("new", r), results("old", r)) for r in range(rounds)]
med = statistics.median
print(f"{'terminals':>9}  {'build':>5}  {'sales/s':>8}  {'/bare open':>10}  {'/bare fresh':>11}   (medians over {rounds} rounds)")
for n in sorted(runs[0][0]):
    for tag, i in (("new", 0), ("old", 1)):
        rows = [run[i][n] for run in runs]
        print(f"{n:>9}  {tag:>5}  {med(r[0] for r in rows):8.1f}  {med(r[0] / r[1] for r in rows):10.3f}"
              f"  {med(r[0] / r[2] for r in rows):11.3f}")
    pairs = [run[0][n][0] / run[1][n][0] for run in runs]
    print(f"{n:>9}  new/old rate: median {med(pairs):.2f}, min {min(pairs):.2f}, max {max(pairs):.2f}"
          f"  (per round: {' '.join(f'{p:.2f}' for p in pairs)})")
PY
