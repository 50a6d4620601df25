#!/usr/bin/env bash
# Times chunkcount against `wc -l`, `cat` and `tr | wc -c` on cached files of 25 B,
# 1 MiB, 64 MiB and 1 GiB, alternating the commands round by round. Writes
# docs/compare.csv, docs/compare-machine.txt and, with gnuplot, docs/compare.png;
# a run over only some sizes writes them to build/bench/compare/ instead.
#
#   bench/compare.sh [SIZE...]   SIZE: 25B 1MiB 64MiB 1GiB (default: all)
# Data files go to $CHUNKCOUNT_BENCH_DIR, or /tmp/chunkcount-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
tool=$build/chunkcount
compare=$build/bench/compare

data=${CHUNKCOUNT_BENCH_DIR:-${TMPDIR:-/tmp}/chunkcount-bench}
mkdir -p "$data"
make_file() {  # NAME BYTES
  local f=$data/$1
  if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" != "$2" ]; then
    head -c "$2" /dev/urandom >"$f"
  fi
  cat "$f" >/dev/null  # into the page cache
  echo "$f"
}

# Only a full run replaces the published figures; a subset is written beside the build.
docs=$root/docs
[ $# -gt 0 ] && docs=$build/compare
mkdir -p "$docs"
csv=$docs/compare.csv
echo "bytes,command,median_seconds,chunkcount_over_command,max_rss_kib,runs" >"$csv"
{
  echo "date: $(date -u +%Y-%m-%d)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "logical processors: $(nproc)"
  echo "memory: $(free -g | awk '/Mem:/ {print $2}') GiB"
  echo "kernel: $(uname -r)"
  echo "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
} >"$docs/compare-machine.txt"
cat "$docs/compare-machine.txt"

# name bytes rounds tr_rounds
while read -r name bytes rounds tr_rounds; do
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  "$compare" "$tool" "$(make_file "$name" "$bytes")" "$rounds" "$tr_rounds" "$csv"
done <<'SIZES'
25B 25 301 101
1MiB 1048576 101 31
64MiB 67108864 31 5
1GiB 1073741824 15 2
SIZES

if command -v gnuplot >/dev/null; then
  wide=$(mktemp)
  awk -F, 'NR > 1 { t[$1 "," $2] = $3; s[$1] = 1 }
    END { for (b in s) print b, t[b ",chunkcount"], t[b ",wc -l"], t[b ",cat"], t[b ",tr|wc -c"] }' \
    "$csv" | sort -n >"$wide"
  gnuplot <<PLOT
set terminal pngcairo size 900,560 noenhanced
set output "$docs/compare.png"
set title "Whole-process wall time on a cached file (median), $(nproc) logical processors"
set logscale xy
set xlabel "file size (bytes)"
set ylabel "seconds"
set key top left
set grid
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
