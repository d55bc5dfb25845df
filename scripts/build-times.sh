#!/usr/bin/env bash
# Where a build's time went. Usage: scripts/build-times.sh [BUILD_DIR] [TOP]
# Reads BUILD_DIR/.ninja_log (wall-clock start and end of every step of the last
# build), BUILD_DIR/cpu_times.log when scripts/cpu-time-launcher.sh was the compiler
# and linker launcher (CPU seconds per step, steady on a loaded machine),
# BUILD_DIR/phase_times.log when scripts/test.sh wrote it (configure, build, test),
# and the *.json files clang's -ftime-trace leaves beside the objects (the headers
# that cost most, summed over the units that include them).
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
top=${2:-20}
exec /usr/bin/python3 - "$build" "$top" <<'PY'
import json, os, sys
from collections import defaultdict

build, top = sys.argv[1], int(sys.argv[2])

def kind(out):
    if out.endswith('.o'):
        return 'compile'
    if out.endswith(('.pch', '.gch')):
        return 'precompiled header'
    if out.endswith('.a'):
        return 'archive'
    if out.endswith(('.cc', '.cpp', '.c', '.h', '.hxx', '.stamp', '.verify_globs')) or 'autogen' in out:
        return 'generate'
    return 'link'

def mins(s):
    return f'{s / 60:7.1f} min'

phases = os.path.join(build, 'phase_times.log')
if os.path.exists(phases):
    print('== phases (wall clock, from scripts/test.sh)')
    for line in open(phases):
        name, secs = line.split()
        print(f'  {name:<10} {mins(float(secs))}')

log = os.path.join(build, '.ninja_log')
if os.path.exists(log):
    last = {}
    for line in open(log):
        if line.startswith('#'):
            continue
        start, end, _, out, _ = line.rstrip('\n').split('\t')
        # A later build of the same output replaces an earlier one.
        last[out] = (int(start), int(end))
    run = [(out, s, e) for out, (s, e) in last.items()]
    span = (max(e for _, _, e in run) - min(s for _, s, _ in run)) / 1000 if run else 0
    per = defaultdict(lambda: [0, 0.0])
    for out, s, e in run:
        k = per[kind(out)]
        k[0] += 1
        k[1] += (e - s) / 1000
    # Times are relative to the start of each ninja run: the span means something
    # only for a build made by one run (a clean build).
    print(f'== .ninja_log: {len(run)} steps, {mins(span)} from first start to last end')
    for k, (n, t) in sorted(per.items(), key=lambda kv: -kv[1][1]):
        print(f'  {k:<19} {n:5d} steps {mins(t)} job time')
    print(f'  slowest {top} compile steps (wall clock, seconds):')
    comp = [r for r in run if kind(r[0]) in ('compile', 'precompiled header')]
    for out, s, e in sorted(comp, key=lambda r: r[1] - r[2])[:top]:
        print(f'  {(e - s) / 1000:8.1f}  {out}')
    links = sorted((r for r in run if kind(r[0]) == 'link'), key=lambda r: r[1] - r[2])[:5]
    if links:
        print('  slowest links (wall clock, seconds):')
        for out, s, e in links:
            print(f'  {(e - s) / 1000:8.1f}  {out}')

cpu = os.path.join(build, 'cpu_times.log')
if os.path.exists(cpu):
    last = {}
    for line in open(cpu):
        secs, out = line.rstrip('\n').split(' ', 1)
        out = os.path.relpath(out, build) if os.path.isabs(out) else out
        last[out] = float(secs)
    per = defaultdict(lambda: [0, 0.0])
    for out, t in last.items():
        k = per[kind(out)]
        k[0] += 1
        k[1] += t
    print(f'== cpu_times.log: CPU seconds (user + system) of {len(last)} steps, '
          f'{mins(sum(last.values()))} in all')
    for k, (n, t) in sorted(per.items(), key=lambda kv: -kv[1][1]):
        print(f'  {k:<19} {n:5d} steps {mins(t)}')
    print(f'  slowest {top} compile steps (CPU seconds):')
    comp = [(o, t) for o, t in last.items() if kind(o) in ('compile', 'precompiled header')]
    for out, t in sorted(comp, key=lambda r: -r[1])[:top]:
        print(f'  {t:8.1f}  {out}')
    links = sorted(((o, t) for o, t in last.items() if kind(o) == 'link'), key=lambda r: -r[1])[:5]
    if links:
        print('  slowest links (CPU seconds):')
        for out, t in links:
            print(f'  {t:8.1f}  {out}')

# -ftime-trace: one JSON per object; "Source" events are header parses (inclusive).
headers = defaultdict(lambda: [0, 0.0])
frontend = backend = 0.0
traces = 0
for root, _, files in os.walk(build):
    for f in files:
        if not f.endswith('.json') or not (f.endswith('.cpp.json') or f.endswith('.cc.json')):
            continue
        try:
            events = json.load(open(os.path.join(root, f))).get('traceEvents', [])
        except (ValueError, OSError):
            continue
        traces += 1
        seen = set()
        for ev in events:
            name = ev.get('name')
            if name == 'Source':
                h = ev.get('args', {}).get('detail', '')
                if h in seen:
                    continue
                seen.add(h)
                headers[h][0] += 1
                headers[h][1] += ev.get('dur', 0) / 1e6
            elif name == 'Total Frontend':
                frontend += ev.get('dur', 0) / 1e6
            elif name == 'Total Backend':
                backend += ev.get('dur', 0) / 1e6
if traces:
    print(f'== -ftime-trace: {traces} units, front end {mins(frontend)}, back end {mins(backend)}')
    print(f'  headers that cost most (parse time summed over the units, inclusive):')
    for h, (n, t) in sorted(headers.items(), key=lambda kv: -kv[1][1])[:top]:
        print(f'  {t:8.1f} s {n:4d} units  {h}')
PY
