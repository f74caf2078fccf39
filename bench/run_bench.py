#!/usr/bin/python3
"""Runs our program and the bare WebKitGTK program alternately and prints one table of
figures: median (min-max) of each, and the ratio of the medians (ours / bare).

Run inside a private session (tests/with_session.sh): Xvfb, a session bus, private XDG folders."""
import argparse
import http.server
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

PAGE = b"""<!doctype html><title>Bench</title><p>bench page</p>
<script>addEventListener('load', () => fetch('/loaded'));</script>"""


class PageServer(http.server.ThreadingHTTPServer):
    """Serves the first page and notes when a program reports it loaded."""

    def __init__(self):
        self.loaded_at = None
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/loaded":
                    server.loaded_at = time.monotonic()
                body = PAGE if self.path == "/" else b"ok"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}/"
        threading.Thread(target=self.serve_forever, daemon=True).start()


def process_tree(root):
    """The root and all its descendants (WebKit's web and network processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def peak_rss_mib(pids):
    """Sum of each process's peak resident size (VmHWM)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def cpu_seconds(pids):
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / ticks
        except OSError:
            pass
    return total


def run_window(command, server, idle_seconds):
    """Start to load-finished (ms), peak memory of the tree (MiB), idle CPU (ms per s)."""
    server.loaded_at = None
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        while server.loaded_at is None and time.monotonic() - start < 60:
            time.sleep(0.002)
        if server.loaded_at is None:
            raise RuntimeError(f"{command[0]} never loaded its page")
        startup = (server.loaded_at - start) * 1000
        time.sleep(1)
        tree = process_tree(proc.pid)
        before = cpu_seconds(tree)
        time.sleep(idle_seconds)
        idle = (cpu_seconds(tree) - before) / idle_seconds * 1000
        memory = peak_rss_mib(process_tree(proc.pid))
        return {"start to load-finished (ms)": startup,
                "peak memory, UI+web+network processes (MiB)": memory,
                "idle CPU (ms per s)": idle}
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def run_bridge(command):
    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=600).stdout
    for line in reversed(out.splitlines()):
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError(f"{command[0]} printed no figures")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--bridge-script", required=True)
    parser.add_argument("--core", help="the in-process core benchmark (app-content answers)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=10)
    args = parser.parse_args()
    server = PageServer()
    ours, bare = {}, {}
    for run in range(args.runs):
        for name, figures, command in (
                ("ours", ours, [args.ours, "--load", server.url]),
                ("bare", bare, [args.bare, server.url])):
            for key, value in run_window(command, server, args.idle_seconds).items():
                figures.setdefault(key, []).append(value)
        for figures, command in ((ours, [args.ours, "--bridge-bench", args.bridge_script]),
                                 (bare, [args.bare, "--bridge-bench", args.bridge_script])):
            for key, value in run_bridge(command).items():
                figures.setdefault(key, []).append(value)
        if args.core:
            for line in subprocess.run([args.core], stdout=subprocess.PIPE, text=True,
                                       timeout=600).stdout.splitlines():
                name, _, value = line.rpartition(":")
                ours.setdefault(name.strip(), []).append(float(value))
        print(f"run {run + 1} of {args.runs} done", file=sys.stderr)

    def cell(values):
        if not values:
            return "—"
        return f"{statistics.median(values):10.1f} ({min(values):.1f}–{max(values):.1f})"

    print(f"{'figure':52} | {'ours: median (min–max)':30} | {'bare: median (min–max)':30} | ratio")
    print("-" * 128)
    for key in sorted(set(ours) | set(bare), key=lambda k: (k not in bare, k)):
        o, b = ours.get(key, []), bare.get(key, [])
        ratio = f"{statistics.median(o) / statistics.median(b):.2f}" if o and b and statistics.median(b) else "—"
        print(f"{key:52} | {cell(o):30} | {cell(b):30} | {ratio}")


if __name__ == "__main__":
    main()
