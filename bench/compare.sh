#!/usr/bin/env bash
# Times chunkcount against its floor programs and against `wc -l` and `cat`, in one
# interleaved run per case, and writes the figures to docs/:
#
#   bench/compare.sh [CASE...]   CASE: 25B 1MiB 64MiB 1GiB 1GiB-2cpu 1GiB-cold 4GiB
#
# Each case runs the tool, its floor, `wc -l FILE` and `cat FILE` (output to
# /dev/null) once per round in a fresh random order (bench/interleave --shuffle), and
# prints each command's median and the median of the per-round ratios of the tool's
# time to its time, with the number of rounds (pairs). The floor is one_read for 25 B
# (the least a report on a small file takes), with three more beside it:
# one_read_threads, the same in a program that can start threads; tool_calls, the
# tool's own system calls and nothing else; one_line, start-up and one line alone.
# It is floor_cold for 1GiB-cold (the page cache is dropped before every run, which
# needs root) and floor_cached for the rest. 1GiB-2cpu runs every command under
# `taskset -c` on two of the processors this script may use ($CHUNKCOUNT_TWO_CPUS,
# e.g. 8,9, or the first two of its affinity); the other cases run on all of them,
# so pin the script itself (`taskset -c 8-14 bench/compare.sh`).
# Before timing, the tool's report and each floor's are compared, byte for byte.
#
# A run of every case writes docs/compare.csv and docs/compare-machine.txt; a run of
# chosen cases writes to build/bench/compare/ instead. CHUNKCOUNT_BEFORE=PATH adds an
# earlier build of the tool to every case as the command "before". A case whose file
# and buffer do not fit in free memory and disk is skipped, and the run says so. Data
# files go to $CHUNKCOUNT_BENCH_DIR, or ${TMPDIR:-/tmp}/chunkcount-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
interleave=$build/bench/interleave
# The tool and its floors run from copies side by side in one directory: where a
# binary lies can move a small run by a few per cent, which is not the code's doing.
bin=$build/compare-bin
rm -rf "$bin"
mkdir -p "$bin"
cp "$build/chunkcount" "$build"/bench/{floor_cached,floor_cold,one_read,one_read_threads,tool_calls,one_line} "$bin"/
[ -z "${CHUNKCOUNT_BEFORE:-}" ] || cp "$CHUNKCOUNT_BEFORE" "$bin/before"
tool=$bin/chunkcount
floors=$bin

data=${CHUNKCOUNT_BENCH_DIR:-${TMPDIR:-/tmp}/chunkcount-bench}
mkdir -p "$data"
make_file() {  # NAME BYTES; prints its path
  local f=$data/$1
  if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" != "$2" ]; then
    head -c "$2" /dev/urandom >"$f"
  fi
  echo "$f"
}
# Whether a file of BYTES fits: on disk, and in memory twice (page cache and buffer).
fits() {  # BYTES NAME
  local need=$(($1 / 1024)) mem disk
  mem=$(awk '/MemAvailable:/ {print $2}' /proc/meminfo)
  disk=$(df -k --output=avail "$data" | tail -1)
  [ -f "$data/$2" ] && disk=$((disk + $(stat -c %s "$data/$2") / 1024))
  [ "$mem" -gt $((2 * need + 1048576)) ] && [ "$disk" -gt $((need + 1048576)) ]
}

# The processors this script may use, one per line.
allowed() {
  awk '/^Cpus_allowed_list:/ {
    n = split($2, r, ",")
    for (i = 1; i <= n; i++) {
      m = split(r[i], e, "-"); lo = e[1]; hi = m > 1 ? e[2] : e[1]
      for (c = lo; c <= hi; c++) print c
    }
  }' /proc/self/status
}
two=${CHUNKCOUNT_TWO_CPUS:-$(allowed | head -2 | paste -sd,)}
cpus=$(nproc)

# Before this run writes its own files.
commit=$(git -C "$root" rev-parse --short HEAD)
git -C "$root" diff --quiet HEAD -- && tree=clean || tree="with uncommitted changes"

all_cases="25B 1MiB 64MiB 1GiB 1GiB-2cpu 1GiB-cold 4GiB"
cases=${*:-$all_cases}
docs=$root/docs
[ $# -gt 0 ] && docs=$build/compare
mkdir -p "$docs"
csv=$docs/compare.csv
echo "case,bytes,processors,command,median_ms,p90_ms,chunkcount_over_command,pairs" >"$csv"
machine=$docs/compare-machine.txt
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit: $commit (tree $tree)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "processors: $cpus of $(nproc --all) ($(allowed | paste -sd,)); 1GiB-2cpu on $two"
  echo "memory: $(free -g | awk '/Mem:/ {print $2}') GiB"
  echo "kernel: $(uname -r)"
  echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
  echo "compiler: $(grep -m1 CMAKE_CXX_COMPILER: "$build/CMakeCache.txt" | cut -d= -f2) $(grep -m1 CMAKE_CXX_COMPILER_VERSION "$build/CMakeFiles"/*/CMakeCXXCompiler.cmake | grep -o '"[^"]*"' | tr -d '"')"
} >"$machine"
cat "$machine"

# The floor's report must be the tool's, line for line, and its run must succeed.
check_report() {  # FLOOR FILE
  local want got
  if ! want=$("$tool" -fname "$2") || ! got=$("$1" -fname "$2") || [ "$want" != "$got" ]; then
    echo "$(basename "$1") and chunkcount report differently on $2" >&2
    exit 1
  fi
}

run_case() {  # CASE NAME BYTES ROUNDS FLOOR [--cold] [--pin] [--also=FLOOR,...]
  local case=$1 name=$2 bytes=$3 rounds=$4 floor=$5 cold='' pin=() also=() extra file procs=$cpus
  shift 5
  for opt in "$@"; do
    case $opt in
      --cold) cold=--cold ;;
      --pin) pin=(taskset -c "$two") procs=2 ;;
      --also=*) IFS=, read -ra also <<<"${opt#--also=}" ;;
    esac
  done
  if ! fits "$bytes" "$name"; then
    echo "skipping $case: not enough free memory or disk for the file and its buffer"
    return
  fi
  file=$(make_file "$name" "$bytes")
  check_report "$floors/$floor" "$file"
  local args=("${pin[@]}" "$tool" -fname "$file" -- "${pin[@]}" "$floors/$floor" -fname "$file"
              -- "${pin[@]}" wc -l "$file" -- "${pin[@]}" cat "$file")
  local names=(chunkcount "$floor" "wc -l" cat)
  for extra in "${also[@]}"; do
    # one_line writes a line of its own, not the report.
    [ "$extra" = one_line ] || check_report "$floors/$extra" "$file"
    args+=(-- "${pin[@]}" "$floors/$extra" -fname "$file")
    names+=("$extra")
  done
  if [ -n "${CHUNKCOUNT_BEFORE:-}" ]; then
    args+=(-- "${pin[@]}" "$bin/before" -fname "$file")
    names+=(before)
  fi
  echo
  echo "== $case: $bytes bytes on $procs processors${cold:+, page cache dropped before every run}"
  local out
  out=$("$interleave" --shuffle $cold "$rounds" "${args[@]}")
  echo "$out"
  # Rows in the order given: median, p90, max, ratio to the tool, the tool's ratio to it.
  echo "$out" | awk -v c="$case" -v b="$bytes" -v p="$procs" -v r="$rounds" \
    -v names="$(printf '%s\n' "${names[@]}")" '
    BEGIN { split(names, n, "\n") }
    NR > 2 { printf "%s,%s,%s,%s,%.3f,%.3f,%.4f,%s\n", c, b, p, n[NR - 2], $1, $2, $5, r }' >>"$csv"
}

for c in $cases; do
  case $c in
    25B) run_case 25B 25B 25 501 one_read --also=one_read_threads,tool_calls,one_line ;;
    1MiB) run_case 1MiB 1MiB 1048576 201 floor_cached ;;
    64MiB) run_case 64MiB 64MiB 67108864 61 floor_cached ;;
    1GiB) run_case 1GiB 1GiB 1073741824 31 floor_cached ;;
    1GiB-2cpu) run_case 1GiB-2cpu 1GiB 1073741824 31 floor_cached --pin ;;
    1GiB-cold)
      if [ "$(id -u)" != 0 ]; then
        echo "skipping 1GiB-cold: dropping the page cache needs root"
        continue
      fi
      run_case 1GiB-cold 1GiB 1073741824 15 floor_cold --cold
      ;;
    4GiB) run_case 4GiB 4GiB 4294967296 11 floor_cached ;;
    *)
      echo "unknown case $c (cases: $all_cases)" >&2
      exit 2
      ;;
  esac
done
echo
echo "written: $csv, $machine"
