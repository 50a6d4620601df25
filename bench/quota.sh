#!/usr/bin/env bash
# Times chunkcount on a cached file (1 GiB by default) inside a cgroup whose CPU quota is 2
# processors against `taskset -c 0,1` (2 processors, no quota), one run of each in
# turn, and prints how many of the cgroup's scheduler periods were throttled. Each
# TOOL gets a cgroup of its own. The taskset runs join a cgroup without a quota, so
# that both pay for moving into a cgroup, which takes milliseconds. Needs root.
#
#   bench/quota.sh [ROUNDS [BYTES [TOOL...]]]   default: 21 rounds, 1 GiB, build/bench/chunkcount
# The data file goes to $CHUNKCOUNT_BENCH_DIR, or /tmp/chunkcount-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
rounds=${1:-21}
bytes=${2:-1073741824}
tools=("${@:3}")
[ ${#tools[@]} -gt 0 ] || tools=("$build/chunkcount")

data=${CHUNKCOUNT_BENCH_DIR:-${TMPDIR:-/tmp}/chunkcount-bench}
mkdir -p "$data"
file=$data/quota-$bytes
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != "$bytes" ]; then
  head -c "$bytes" /dev/urandom >"$file"
fi
cat "$file" >/dev/null  # into the page cache

period=100000
cgroups=()
trap 'for c in "${cgroups[@]}"; do rmdir "$c"; done' EXIT
make_cgroup() {  # NAME QUOTA_CPUS (0: none); prints the new cgroup's directory
  local dir
  if [ -f /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    dir=/sys/fs/cgroup/cpu/chunkcount-bench-$$-$1
    mkdir "$dir"
    if [ "$2" -gt 0 ]; then
      echo $period >"$dir/cpu.cfs_period_us"
      echo $(($2 * period)) >"$dir/cpu.cfs_quota_us"
    fi
  else
    echo +cpu >/sys/fs/cgroup/cgroup.subtree_control
    dir=/sys/fs/cgroup/chunkcount-bench-$$-$1
    mkdir "$dir"
    [ "$2" -eq 0 ] || echo "$(($2 * period)) $period" >"$dir/cpu.max"
  fi
  echo "$dir"
}

args=()
for i in "${!tools[@]}"; do
  cg=$(make_cgroup "$i" 2)
  free=$(make_cgroup "$i-free" 0)
  cgroups+=("$cg" "$free")
  args+=(sh -c 'echo $$ >"$0/cgroup.procs" && exec "$1" -fname "$2"' "$cg" "${tools[$i]}" "$file" --)
  args+=(sh -c 'echo $$ >"$0/cgroup.procs" && exec taskset -c 0,1 "$1" -fname "$2"' "$free"
         "${tools[$i]}" "$file" --)
done
unset 'args[${#args[@]}-1]'
echo "$bytes bytes, 2-processor quota against taskset -c 0,1; the ratio is over the first command"
"$build/bench/interleave" "$rounds" "${args[@]}"
for i in "${!tools[@]}"; do
  echo "${tools[$i]} under the quota: $(grep -E '^nr_(periods|throttled) ' "${cgroups[$((2 * i))]}/cpu.stat" | tr '\n' ' ')"
done
