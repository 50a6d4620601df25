#!/usr/bin/env bash
# Times chunkcount against `wc -l`, `cat` and `tr | wc -c` on files of 25 B to 4 GiB,
# alternating the commands round by round, and writes the figures to docs/:
#
#   bench/compare.sh [--cold] [SIZE...]   SIZE: 25B 1MiB 64MiB 1GiB 4GiB
#
# Cached (the default): every file is in the page cache; all sizes, written to
# docs/compare.csv, docs/compare-machine.txt and, with gnuplot, docs/compare.png.
# --cold: the page cache is dropped before every single run (root only), for 64 MiB,
# 1 GiB and 4 GiB; written to docs/compare-cold.csv.
# Under `taskset` with fewer processors than the machine has, the files are named
# for the count instead, e.g. docs/compare-2cpu.csv.
# A run over chosen sizes writes to build/bench/compare/ instead of docs/.
# CHUNKCOUNT_BEFORE=PATH adds an earlier build of the tool as the command "before".
# A size whose file and buffer do not fit in free memory and disk is skipped, and
# the run says so. Data files go to $CHUNKCOUNT_BENCH_DIR, or
# ${TMPDIR:-/tmp}/chunkcount-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
tool=$build/chunkcount
compare=$build/bench/compare

cold=
if [ "${1:-}" = --cold ]; then
  cold=--cold
  shift
  if [ "$(id -u)" != 0 ]; then
    echo "compare.sh --cold drops the page cache before every run, which needs root" >&2
    exit 1
  fi
fi
before=()
[ -n "${CHUNKCOUNT_BEFORE:-}" ] && before=(--before "$CHUNKCOUNT_BEFORE")

data=${CHUNKCOUNT_BENCH_DIR:-${TMPDIR:-/tmp}/chunkcount-bench}
mkdir -p "$data"
make_file() {  # NAME BYTES
  local f=$data/$1
  if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" != "$2" ]; then
    head -c "$2" /dev/urandom >"$f"
  fi
  [ -n "$cold" ] || cat "$f" >/dev/null  # into the page cache
  echo "$f"
}
# Whether a file of BYTES fits: on disk, and in memory twice (page cache and buffer).
fits() {
  local need=$(($1 / 1024)) mem disk
  mem=$(awk '/MemAvailable:/ {print $2}' /proc/meminfo)
  disk=$(df -k --output=avail "$data" | tail -1)
  [ -f "$data/$2" ] && disk=$((disk + $(stat -c %s "$data/$2") / 1024))
  [ "$mem" -gt $((2 * need + 1048576)) ] && [ "$disk" -gt $((need + 1048576)) ]
}

cpus=$(nproc)
all=$(nproc --all)
suffix=${cold:+-cold}
[ "$cpus" -lt "$all" ] && suffix=$suffix-${cpus}cpu
# Only a run over the default sizes replaces the published figures.
docs=$root/docs
[ $# -gt 0 ] && docs=$build/compare
mkdir -p "$docs"
csv=$docs/compare$suffix.csv
echo "bytes,command,median_seconds,chunkcount_over_command,max_rss_kib,runs" >"$csv"
machine=$docs/compare-machine.txt
[ -n "$suffix" ] && machine=$docs/compare$suffix-machine.txt
{
  echo "date: $(date -u +%Y-%m-%d)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "logical processors: $cpus of $all"
  echo "memory: $(free -g | awk '/Mem:/ {print $2}') GiB"
  echo "kernel: $(uname -r)"
  echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
  if [ -n "$cold" ]; then echo "page cache: dropped before every run"; else echo "page cache: warm"; fi
} >"$machine"
cat "$machine"

# name bytes rounds tr_rounds; cold runs skip the small files, where the disk has
# nothing to do.
while read -r name bytes rounds tr_rounds; do
  if [ $# -gt 0 ]; then
    [[ " $* " == *" $name "* ]] || continue
  elif [ -n "$cold" ] && [ "$bytes" -lt 67108864 ]; then
    continue
  fi
  if ! fits "$bytes" "$name"; then
    echo "skipping $name: not enough free memory or disk for the file and its buffer"
    continue
  fi
  [ -n "$cold" ] && rounds=$((rounds < 11 ? 11 : rounds))
  "$compare" $cold "${before[@]}" "$tool" "$(make_file "$name" "$bytes")" "$rounds" "$tr_rounds" "$csv"
done <<'SIZES'
25B 25 301 101
1MiB 1048576 101 31
64MiB 67108864 31 5
1GiB 1073741824 15 2
4GiB 4294967296 11 0
SIZES

[ -z "$suffix" ] || exit 0
if command -v gnuplot >/dev/null; then
  wide=$(mktemp)
  awk -F, 'NR > 1 { t[$1 "," $2] = $3; s[$1] = 1 }
    END { for (b in s) { tr = t[b ",tr|wc -c"]; print b, t[b ",chunkcount"], t[b ",wc -l"], t[b ",cat"], (tr == "" ? "?" : tr) } }' \
    "$csv" | sort -n >"$wide"
  gnuplot <<PLOT
set terminal pngcairo size 900,560 noenhanced
set output "$docs/compare.png"
set title "Whole-process wall time on a cached file (median), $cpus logical processors"
set logscale xy
set xlabel "file size (bytes)"
set ylabel "seconds"
set key top left
set grid
set datafile missing "?"
plot "$wide" using 1:2 with linespoints lw 2 title "chunkcount", \
     "$wide" using 1:3 with linespoints title "wc -l", \
     "$wide" using 1:4 with linespoints title "cat >/dev/null", \
     "$wide" using 1:5 with linespoints title "tr -cd | wc -c"
PLOT
  rm -f "$wide"
  echo "plot: $docs/compare.png"
else
  echo "gnuplot not found: no plot (apt-get install gnuplot-nox)"
fi
