#!/usr/bin/env python3
"""Runs the whole-frame benchmark's programs side by side and reports.

Each program (tessera_frame, sdl2_frame, sfml_frame, imgui_frame) gets a
virtual display of its own (one Xvfb each, 1920x1080x24). A round runs every
(program, case) pair once, in an order shuffled afresh every round, one process
at a time, so that the programs meet the host's changing load alike. Every run
is a process of its own started with FRAME_BENCH_T0_NS, the monotonic clock
just before the start, and prints one result line (bench/frame/scene.h).

The table gives medians over the rounds; the ratio column is Tessera's median
frame rate over the best peer's for the same case. Raw results go to a JSON
file, the frame rates to a bar chart (matplotlib, Agg). Every Xvfb is stopped
at the end, also after a failure or Ctrl-C.

scripts/run-frame-bench builds the programs and calls this; --help lists the
options.
"""

import argparse
import json
import os
import platform
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time

PROGRAMS = ["tessera", "sdl2", "sfml", "imgui"]
PEERS = [p for p in PROGRAMS if p != "tessera"]
# SDL2's renderer and SFML have no rounded rectangles, soft circles or blur.
UI_PROGRAMS = {"tessera", "imgui"}

# (scene, width, height, count): every case the benchmark knows.
CASES = [
    ("demo", 800, 600, 0),
    ("demo", 1920, 1080, 0),
    ("sprites", 800, 600, 1000),
    ("sprites", 800, 600, 10000),
    ("sprites", 800, 600, 50000),
    ("ui", 800, 600, 2000),
]

COLORS = {"tessera": "#d9822b", "sdl2": "#4c72b0", "sfml": "#55a868", "imgui": "#8172b2"}


def case_label(case):
    scene, width, height, count = case
    if scene == "sprites":
        return f"sprites {count:,}"
    if scene == "ui":
        return f"ui {count:,} rects"
    return f"demo {width}x{height}"


def case_key(case):
    return "%s/%dx%d/%d" % case


def runs_case(program, case):
    return case[0] != "ui" or program in UI_PROGRAMS


# ---- Displays ---------------------------------------------------------------------------


class Displays:
    """One Xvfb per program; stop() kills every one this object started."""

    def __init__(self):
        self.servers = {}  # program -> (display number, Popen)

    def start(self, programs, first_number):
        number = first_number
        for program in programs:
            number = self._free_number(number)
            proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.servers[program] = (number, proc)
            self._wait_ready(number, proc)
            number += 1

    @staticmethod
    def _free_number(number):
        while (os.path.exists(f"/tmp/.X{number}-lock")
               or os.path.exists(f"/tmp/.X11-unix/X{number}")):
            number += 1
        return number

    @staticmethod
    def _wait_ready(number, proc):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                raise RuntimeError(f"Xvfb :{number} exited with status {proc.returncode}")
            ok = subprocess.run(["xdpyinfo", "-display", f":{number}"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            if ok:
                return
            time.sleep(0.1)
        raise RuntimeError(f"Xvfb :{number} did not accept connections")

    def display(self, program):
        return f":{self.servers[program][0]}"

    def stop(self):
        for number, proc in self.servers.values():
            if proc.poll() is None:
                proc.terminate()
        for number, proc in self.servers.values():
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.servers = {}


# ---- Runs --------------------------------------------------------------------------------


def parse_result(stdout):
    lines = [l for l in stdout.splitlines() if l.startswith("result ")]
    if len(lines) != 1:
        return None
    fields = dict(part.split("=", 1) for part in lines[0].split()[1:])
    out = {}
    for k, v in fields.items():
        if k in ("program", "scene"):
            out[k] = v
        elif k in ("width", "height", "count", "frames"):
            out[k] = int(v)
        else:
            out[k] = float(v)
    return out


def command(args, program, case, seconds, warmup):
    scene, width, height, count = case
    cmd = [os.path.join(args.bin_dir, f"{program}_frame"), "--scene", scene, "--width", str(width),
           "--height", str(height), "--seconds", str(seconds), "--warmup", str(warmup)]
    if count:
        cmd += ["--count", str(count)]
    return cmd


def run_once(args, displays, program, case):
    env = dict(os.environ)
    env["DISPLAY"] = displays.display(program)
    cmd = command(args, program, case, args.seconds, args.warmup)
    env["FRAME_BENCH_T0_NS"] = str(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=args.seconds + args.warmup + 120)
    result = parse_result(proc.stdout)
    if proc.returncode != 0 or result is None:
        raise RuntimeError(f"{' '.join(cmd)} failed (status {proc.returncode}):\n"
                           f"{proc.stdout}{proc.stderr}")
    return result, proc.stderr


def screenshot(args, displays, program, case, directory):
    env = dict(os.environ)
    env["DISPLAY"] = displays.display(program)
    cmd = command(args, program, case, 3, 0.5)
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        scene, width, height, count = case
        name = f"{program}-{scene}-{width}x{height}" + (f"-{count}" if count else "") + ".png"
        subprocess.run(["import", "-display", displays.display(program), "-window", "root", "-crop",
                        f"{width}x{height}+0+0", "+repage", os.path.join(directory, name)], check=True)
        print(f"  {name}", flush=True)
    finally:
        proc.wait(timeout=60)


# ---- Report ------------------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else float("nan")


def summarise(results, programs, cases):
    """{case key: {program: {metric: median, "fps_min", "fps_max", "runs"}}}"""
    summary = {}
    for case in cases:
        per_program = {}
        for program in programs:
            rows = [r for r in results if r["program"] == program and r["case"] == case_key(case)]
            if not rows:
                continue
            fps = [r["fps"] for r in rows]
            per_program[program] = {
                "fps": median(fps),
                "fps_min": min(fps),
                "fps_max": max(fps),
                "main_cpu_ms": median([r["main_cpu_ms"] for r in rows]),
                "all_cpu_ms": median([r["all_cpu_ms"] for r in rows]),
                "startup_ms": median([r["startup_ms"] for r in rows]),
                "runs": len(rows),
            }
        summary[case_key(case)] = per_program
    return summary


def tessera_ratio(per_program):
    peers = [v["fps"] for p, v in per_program.items() if p != "tessera"]
    if "tessera" not in per_program or not peers:
        return None
    return per_program["tessera"]["fps"] / max(peers)


def format_table(summary, programs, cases):
    lines = ["| Case | Program | fps (median) | fps min–max | main-thread CPU ms/frame "
             "| all-threads CPU ms/frame | start-up ms | Tessera : best peer fps |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for case in cases:
        per_program = summary[case_key(case)]
        ratio = tessera_ratio(per_program)
        first = True
        for program in programs:
            if program not in per_program:
                continue
            v = per_program[program]
            ratio_cell = ""
            if first and ratio is not None:
                ratio_cell = f"**{ratio:.2f}**"
            lines.append(f"| {case_label(case) if first else ''} | {program} | {v['fps']:.1f} "
                         f"| {v['fps_min']:.1f}–{v['fps_max']:.1f} | {v['main_cpu_ms']:.2f} "
                         f"| {v['all_cpu_ms']:.2f} | {v['startup_ms']:.0f} | {ratio_cell} |")
            first = False
    return "\n".join(lines)


def write_chart(path, summary, programs, cases, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(11, 5.5), dpi=100)
    width = 0.8 / len(programs)
    for i, program in enumerate(programs):
        xs, ys, lo, hi = [], [], [], []
        for j, case in enumerate(cases):
            v = summary[case_key(case)].get(program)
            if v is None:
                continue
            xs.append(j - 0.4 + width * (i + 0.5))
            ys.append(v["fps"])
            lo.append(v["fps"] - v["fps_min"])
            hi.append(v["fps_max"] - v["fps"])
        if not xs:
            continue
        bars = ax.bar(xs, ys, width, label=program, color=COLORS.get(program),
                      yerr=[lo, hi], capsize=2, error_kw={"elinewidth": 0.8})
        # Above the error bar, where the label does not cross it.
        for bar, y, top in zip(bars, ys, hi):
            ax.annotate(f"{y:.0f}" if y >= 10 else f"{y:.1f}", (bar.get_x() + bar.get_width() / 2, y + top),
                        xytext=(0, 2), textcoords="offset points", ha="center", va="bottom", fontsize=7)
    ax.set_yscale("log")
    ax.set_xticks(range(len(cases)))
    ax.set_xticklabels([case_label(c) for c in cases])
    ax.set_ylabel("frames per second (median; bars: min–max over rounds)")
    ax.set_title(title)
    ax.legend()
    ax.grid(axis="y", which="both", alpha=0.3)
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path)
    plt.close(fig)


def chart_title(rounds, seconds):
    return f"Frames per second, median of {rounds} rounds of {seconds:g} s (llvmpipe under Xvfb, vsync off)"


def machine_info(renderer):
    info = {"platform": platform.platform(), "cpus": os.cpu_count(), "renderer": renderer}
    try:
        lscpu = subprocess.run(["lscpu"], stdout=subprocess.PIPE, text=True).stdout
        for line in lscpu.splitlines():
            if line.startswith("Model name:"):
                info["cpu"] = line.split(":", 1)[1].strip()
    except OSError:
        pass
    versions = {}
    for module in ("sdl2", "SDL2_image", "SDL2_ttf", "sfml-graphics", "imgui", "glfw3"):
        v = subprocess.run(["pkg-config", "--modversion", module], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True).stdout.strip()
        if v:
            versions[module] = v
    info["versions"] = versions
    return info


# ---- Main ------------------------------------------------------------------------------


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin-dir", default=os.path.join(root, "build/frame-bench/bench/frame"),
                    help="where the four *_frame programs are")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of every pair (default 3)")
    ap.add_argument("--seconds", type=float, default=5, help="measured seconds per run (default 5)")
    ap.add_argument("--warmup", type=float, default=1, help="seconds before measuring (default 1)")
    ap.add_argument("--scenes", default="demo,sprites,ui", help="comma-separated subset of demo,sprites,ui")
    ap.add_argument("--programs", default=",".join(PROGRAMS), help="comma-separated subset of "
                    + ",".join(PROGRAMS))
    ap.add_argument("--quick", action="store_true",
                    help="one round of 1 s runs after 0.3 s of warm-up, no chart: a check, not a measurement")
    ap.add_argument("--seed", type=int, default=None, help="seed of the shuffles (default: from the clock)")
    ap.add_argument("--results", default=os.path.join(root, "build/frame-bench/results.json"))
    ap.add_argument("--chart", default=os.path.join(root, "docs/frame-bench.png"))
    ap.add_argument("--no-chart", action="store_true")
    ap.add_argument("--replot", metavar="JSON",
                    help="run nothing: print the table and draw the chart again from a results file")
    ap.add_argument("--screenshots", metavar="DIR",
                    help="instead of measuring, save one screenshot per program and case in DIR")
    ap.add_argument("--first-display", type=int, default=90, help="first Xvfb display number tried")
    args = ap.parse_args()

    if args.quick:
        args.rounds, args.seconds, args.warmup, args.no_chart = 1, 1.0, 0.3, True
    scenes = args.scenes.split(",")
    programs = [p for p in PROGRAMS if p in args.programs.split(",")]
    unknown = set(scenes) - {c[0] for c in CASES} | set(args.programs.split(",")) - set(PROGRAMS)
    if unknown or not programs:
        ap.error("unknown scene or program: " + ", ".join(sorted(unknown)))
    cases = [c for c in CASES if c[0] in scenes]
    pairs = [(p, c) for c in cases for p in programs if runs_case(p, c)]
    if args.replot:
        with open(args.replot) as f:
            saved = json.load(f)
        summary = summarise(saved["results"], programs, cases)
        print(format_table(summary, programs, cases))
        if not args.no_chart:
            write_chart(args.chart, summary, programs, cases, chart_title(saved["rounds"], saved["seconds"]))
            print(f"Chart: {args.chart}")
        return 0

    for program in programs:
        path = os.path.join(args.bin_dir, f"{program}_frame")
        if not os.access(path, os.X_OK):
            sys.exit(f"run.py: {path} is missing: build the frame_bench target first")
    for tool in ("Xvfb", "xdpyinfo") + (("import",) if args.screenshots else ()):
        if not shutil.which(tool):
            sys.exit(f"run.py: {tool} is not installed")

    # SIGTERM ends the run as Ctrl-C does, through the cleanup below.
    def on_term(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, on_term)

    displays = Displays()
    try:
        displays.start(programs, args.first_display)
        print("Displays: " + ", ".join(f"{p} {displays.display(p)}" for p in programs), flush=True)

        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            print(f"Screenshots into {args.screenshots}:", flush=True)
            for program, case in pairs:
                screenshot(args, displays, program, case, args.screenshots)
            return 0

        seed = args.seed if args.seed is not None else time.time_ns() % 1000000
        rng = random.Random(seed)
        results, renderer = [], ""
        started = time.monotonic()
        print(f"{args.rounds} rounds of {len(pairs)} runs, {args.seconds:g} s each after "
              f"{args.warmup:g} s of warm-up (shuffle seed {seed})", flush=True)
        for round_index in range(args.rounds):
            order = list(pairs)
            rng.shuffle(order)
            for n, (program, case) in enumerate(order):
                result, stderr = run_once(args, displays, program, case)
                result.update(round=round_index, position=n, case=case_key(case))
                results.append(result)
                if program == "tessera" and not renderer:
                    for line in stderr.splitlines():
                        if line.startswith("Renderer:"):
                            renderer = line.split(":", 1)[1].strip()
                print(f"  round {round_index + 1} [{n + 1:2}/{len(order)}] {program:8} "
                      f"{case_label(case):18} {result['fps']:9.1f} fps  main {result['main_cpu_ms']:7.2f} ms"
                      f"  all {result['all_cpu_ms']:7.2f} ms  start-up {result['startup_ms']:6.0f} ms",
                      flush=True)
        elapsed = time.monotonic() - started

        summary = summarise(results, programs, cases)
        table = format_table(summary, programs, cases)
        print()
        print(table)
        print(f"\n{len(results)} runs in {elapsed / 60:.1f} min")

        os.makedirs(os.path.dirname(os.path.abspath(args.results)), exist_ok=True)
        with open(args.results, "w") as f:
            json.dump({"rounds": args.rounds, "seconds": args.seconds, "warmup": args.warmup, "seed": seed,
                       "machine": machine_info(renderer), "results": results, "summary": summary,
                       "table": table}, f, indent=1)
        print(f"Results: {args.results}")
        if not args.no_chart:
            write_chart(args.chart, summary, programs, cases, chart_title(args.rounds, args.seconds))
            print(f"Chart: {args.chart}")
        return 0
    except KeyboardInterrupt:
        print("\nrun.py: interrupted", file=sys.stderr)
        return 130
    except (RuntimeError, subprocess.TimeoutExpired) as e:
        print(f"run.py: {e}", file=sys.stderr)
        return 1
    finally:
        displays.stop()


if __name__ == "__main__":
    sys.exit(main())
