#!/usr/bin/env bash
# Compiler and linker launcher that records the CPU time (user + system) each step
# took, one line per output: "<seconds> <output>". CPU time stays close to the same
# on a loaded machine, where wall-clock time does not. Use it with
#   -DCMAKE_CXX_COMPILER_LAUNCHER=<this> -DCMAKE_CXX_LINKER_LAUNCHER=<this>
# The record goes to $ORBELAN_CPU_TIME_LOG, or cpu_times.log in the folder ninja
# runs in (the build folder); scripts/build-times.sh summarises it.
log=${ORBELAN_CPU_TIME_LOG:-$PWD/cpu_times.log}
out=
prev=
for a in "$@"; do
  if [ "$prev" = "-o" ]; then out=$a; fi
  prev=$a
done
"$@"
rc=$?
# The second line of `times` holds the children's user and system time; it must run
# in this shell, not in a command substitution, to see them.
tmp=${TMPDIR:-/tmp}/cpu-time.$$
times >"$tmp"
t=$(sed -n 2p "$tmp")
rm -f "$tmp"
secs=$(awk -v t="$t" 'BEGIN {
  n = split(t, f, " "); s = 0
  for (i = 1; i <= n; i++) { split(f[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
  printf "%.3f", s }')
printf '%s %s\n' "$secs" "${out:-?}" >>"$log"
exit $rc
