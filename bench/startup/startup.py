#!/usr/bin/env python3
"""Start-up of the wizard's first page against a bare Qt Widgets dialog.

Runs build/bench/first_paint wizard and build/bench/first_paint_bare bare (a program that links
Qt Widgets alone) alternately, many times, and prints the medians of the time until the first
paint is over and of the peak resident memory, and the median of the pairwise ratios
wizard / bare. With --xvfb it starts a private Xvfb server and runs both on
it; otherwise on Qt's offscreen platform. It is the gate for start-up: it ends with status 1
when either median ratio is above --gate (default 1.10).

    bench/startup/startup.py [--runs N] [--xvfb] [--binary PATH] [--gate RATIO]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def run_once(binary, which, env):
    env = dict(env, DBWIZARD_LAUNCH_NS=str(time.monotonic_ns()))
    proc = subprocess.Popen([binary, which], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    out = proc.stdout.read().decode()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0 or "first_paint_ns=" not in out:
        sys.exit(f"first_paint {which} failed (status {status}): {out!r}")
    ns = int(out.split("first_paint_ns=")[1].split()[0])
    return ns / 1e6, usage.ru_maxrss / 1024.0  # ms, MiB


def start_xvfb():
    for display in range(90, 120):
        if os.path.exists(f"/tmp/.X11-unix/X{display}"):
            continue
        server = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                return server, f":{display}"
            time.sleep(0.05)
        server.kill()
    sys.exit("could not start Xvfb")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--xvfb", action="store_true")
    parser.add_argument("--gate", type=float, default=1.10,
                        help="the largest median ratio that passes (time and memory)")
    parser.add_argument("--binary", default=os.path.join(here, "..", "..", "build", "bench",
                                                          "first_paint"),
                        help="the wizard's first_paint; the bare one is its name + _bare")
    args = parser.parse_args()

    env = dict(os.environ)
    server = None
    if args.xvfb:
        server, display = start_xvfb()
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
    else:
        env.update(QT_QPA_PLATFORM="offscreen")
    env.pop("QT_ACCESSIBILITY", None)
    try:
        binaries = {"wizard": args.binary, "bare": args.binary + "_bare"}
        for which, binary in binaries.items():
            run_once(binary, which, env)  # warm the file cache
        results = {"wizard": [], "bare": []}
        for _ in range(args.runs):
            for which, binary in binaries.items():
                results[which].append(run_once(binary, which, env))
    finally:
        if server:
            server.terminate()
            server.wait()

    w, b = results["wizard"], results["bare"]
    platform = "xvfb" if args.xvfb else "offscreen"
    print(f"{platform}, {args.runs} runs each, alternating")
    passed = True
    for index, name, unit in ((0, "time to first paint", "ms"), (1, "peak RSS", "MiB")):
        ratios = [x[index] / y[index] for x, y in zip(w, b)]
        over = statistics.median(ratios) > args.gate
        passed = passed and not over
        print(f"{name:20s} wizard {statistics.median(x[index] for x in w):8.1f} {unit}  "
              f"bare {statistics.median(y[index] for y in b):8.1f} {unit}  "
              f"median ratio {statistics.median(ratios):.2f}x  "
              f"(spread {min(ratios):.2f} to {max(ratios):.2f})"
              + (f"  above the gate {args.gate:.2f}x" if over else ""))
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
