#!/usr/bin/env python3
"""Times two builds' benchmark binaries side by side: rounds alternate which
build runs first, and each row reports both builds' median and minimum over
the rounds and their ratio (new / old). Rows with a per-item counter
(per_quad, per_rect, per_char) report it in ns, the others CPU time in ms.

    bench/compare_builds.py OLD_BENCH_DIR NEW_BENCH_DIR [ROUNDS]

The default rows are the recording and text rows; a row that needs a display
(none of these) would need tests/support/with-display around the script."""
import json
import statistics
import subprocess
import sys

# Each row runs in a process of its own: rows sharing a process moved each
# other by a few per cent.
ROWS = [
    ('tessera_bench_draw', 'draw_quad_textured'),
    ('tessera_bench_draw', 'ui_draw_rect_rounded'),
    ('tessera_bench_text', 'draw_text_line'),
    ('tessera_bench_text', 'get_text_width_line'),
    ('tessera_bench_text', 'build_atlas_warm_face'),
    ('tessera_bench_text', 'init_and_build_atlas'),
]
PER_ITEM = ('per_quad', 'per_rect', 'per_char')


def run(directory, binary, pattern):
    out = subprocess.run([f'{directory}/{binary}', f'--benchmark_filter={pattern}', '--benchmark_min_time=0.2',
                          '--benchmark_format=json'], capture_output=True, text=True, check=True).stdout
    for row in json.loads(out)['benchmarks']:
        per_item = next((row[k] for k in PER_ITEM if k in row), None)
        yield row['name'], (per_item * 1e9, 'ns') if per_item is not None else (row['cpu_time'], 'ms')


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    builds = {'old': sys.argv[1], 'new': sys.argv[2]}
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    figures = {}
    for r in range(rounds):
        order = ['old', 'new'] if r % 2 == 0 else ['new', 'old']
        for build in order:
            for binary, row in ROWS:
                for name, (value, unit) in run(builds[build], binary, f'^{row}$'):
                    figures.setdefault((name, unit), {}).setdefault(build, []).append(value)
    print(f'{"row":24} {"old median / min":>20} {"new median / min":>20} {"new/old":>16}')
    for (name, unit), f in figures.items():
        old, new = f['old'], f['new']
        om, nm = statistics.median(old), statistics.median(new)
        print(f'{name:24} {om:9.3f} / {min(old):7.3f} {nm:9.3f} / {min(new):7.3f} {unit}'
              f' {nm / om:6.3f} / {min(new) / min(old):5.3f}')


if __name__ == '__main__':
    main()
