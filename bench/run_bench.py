#!/usr/bin/python3
"""Runs our program and the bare WebKitGTK program alternately and prints every figure with
its 95 % interval, the goals and whether the intervals say they are met, and writes plots and
the raw figures into the output folder.

Run inside a private session (tests/with_session.sh): Xvfb, a session bus, private XDG folders.

  start-up, memory, idle   alternating window runs (15 pairs, up to 20 while a goal is
                           undecided); with --ours-without-scripts each pair also starts ours
                           built without the bridge's page scripts
  bridge goals             alternating runs of the bridge benchmark (10, up to 15 likewise)
  sizes                    round trips over answer sizes 16 B ... 64 MiB (5 runs each)
  long session             500 navigations over heavy pages and 100,000 calls (one run each)

--quick runs 5 pairs of the first two and skips the rest."""
import argparse
import http.server
import json
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import threading
import time
import zlib
import struct

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from process_tree import process_tree  # noqa: E402

PAGE = b"""<!doctype html><title>Bench</title><p>bench page</p>
<script>addEventListener('load', () => fetch('/loaded'));</script>"""


def png(width, height, seed):
    """A PNG whose pixels vary (so decoding it is real work) yet compress."""
    base = bytes((i * 7 + seed * 31 + (i >> 9)) & 255 for i in range(width * 3 + 256))
    raw = b"".join(b"\0" + base[y % 256:y % 256 + width * 3] for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def heavy_page(k):
    """A page of the long session: a large image, thousands of DOM nodes, a script that
    allocates (and keeps what it allocates until the page goes)."""
    rows = "".join(f"<tr><td>item {k}-{i}</td><td><b>{i * 13 % 997}</b></td><td><a href='#r{i}'>"
                   f"link</a></td></tr>" for i in range(1200))
    return f"""<!doctype html><title>Heavy {k}</title>
<img src="/image/{k}.png" width="1200" height="800">
<table>{rows}</table>
<script>
window.kept = [];
for (let i = 0; i < 100000; ++i) window.kept.push({{i, text: 'entry ' + i}});
window.buffer = new Float64Array(1 << 20).fill({k});
</script>""".encode()


class PageServer(http.server.ThreadingHTTPServer):
    """Serves the first page and the heavy pages, and notes when a program reports its first
    page loaded."""

    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a program killed at the end of its run drops its connections

    def __init__(self):
        self.loaded_at = None
        self.images = {k: png(2400, 1600, k) for k in range(5)}
        self.pages = {k: heavy_page(k) for k in range(5)}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                body, kind = b"ok", "text/plain"
                if self.path == "/loaded":
                    server.loaded_at = time.monotonic()
                elif self.path == "/":
                    body, kind = PAGE, "text/html"
                elif m := re.fullmatch(r"/heavy/(\d)", self.path):
                    body, kind = server.pages[int(m[1])], "text/html"
                elif m := re.fullmatch(r"/image/(\d)\.png", self.path):
                    body, kind = server.images[int(m[1])], "image/png"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}/"
        threading.Thread(target=self.serve_forever, daemon=True).start()


class DesktopPortal:
    """Owns the desktop portal's name on the session bus and answers its Settings with the
    light scheme, so that neither program waits for (or shares the CPU with) the real portal
    being started for it."""

    INTERFACE = """<node><interface name="org.freedesktop.portal.Settings">
      <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="v" direction="out"/></method>
      <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="v" direction="out"/></method>
      <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
    </interface></node>"""

    def __init__(self):
        from gi.repository import Gio, GLib
        ready = threading.Event()

        def serve():
            context = GLib.MainContext.new()
            context.push_thread_default()
            bus = Gio.bus_get_sync(Gio.BusType.SESSION)

            def on_call(connection, sender, path, interface, method, parameters, invocation):
                light = GLib.Variant("u", 0)
                invocation.return_value(GLib.Variant(
                    "(v)", (GLib.Variant("v", light) if method == "Read" else light,)))

            bus.register_object("/org/freedesktop/portal/desktop",
                                Gio.DBusNodeInfo.new_for_xml(self.INTERFACE).interfaces[0],
                                on_call, None, None)
            bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", ("org.freedesktop.portal.Desktop", 4)),
                          None, Gio.DBusCallFlags.NONE, -1, None)
            ready.set()
            while True:
                context.iteration(True)

        threading.Thread(target=serve, daemon=True).start()
        ready.wait(30)


# --- Processes -----------------------------------------------------------------------------

def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ns(pids):
    """Time on a CPU of every thread of the processes, in nanoseconds."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total


# --- Runs ----------------------------------------------------------------------------------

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
        settled = sum(pss_kib(pid) for pid in tree) / 1024
        before = cpu_ns(tree)
        time.sleep(idle_seconds)
        idle = (cpu_ns(tree) - before) / 1e6 / idle_seconds
        memory = sum(status_kib(pid, "VmHWM") for pid in process_tree(proc.pid)) / 1024
        return {"start to load-finished (ms)": startup,
                "peak memory, UI+web+network processes (MiB)": memory,
                "PSS after load, UI+web+network processes (MiB)": settled,
                "idle CPU (ms per s)": idle}
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def run_json(command):
    proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=900)
    for line in reversed(proc.stdout.splitlines()):
        if line.startswith("{"):
            figures = json.loads(line)
            if "error" in figures:
                raise RuntimeError(f"{command}: {figures['error']}")
            return figures
    raise RuntimeError(f"{command} printed no figures: {proc.stderr[-2000:]}")


def run_long_session(command):
    """Memory at each point the program stops at: {point: (UI RSS MiB, summed PSS MiB)}."""
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    points = {}
    try:
        for line in proc.stdout:
            if not line.startswith("point "):
                continue
            tree = process_tree(proc.pid)
            points[line[6:].strip()] = (status_kib(proc.pid, "VmRSS") / 1024,
                                        sum(pss_kib(pid) for pid in tree) / 1024)
            proc.stdin.write("\n")
            proc.stdin.flush()
        if proc.wait(timeout=60) != 0:
            raise RuntimeError(f"{command} failed after {len(points)} points")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    return points


# --- Statistics ----------------------------------------------------------------------------

RESAMPLES = 4000


def interval(values, statistic=statistics.median, rng=None):
    """The statistic and its 95 % bootstrap interval (percentiles of the resampled statistic)."""
    rng = rng or random.Random(1)
    n = len(values)
    resampled = sorted(statistic([values[rng.randrange(n)] for _ in range(n)])
                       for _ in range(RESAMPLES))
    return statistic(values), resampled[int(0.025 * RESAMPLES)], resampled[int(0.975 * RESAMPLES) - 1]


def paired_ratios(ours, bare):
    """Ours over bare for each run (the two runs of a pair ran back to back)."""
    return [o / b for o, b in zip(ours, bare) if b]


def verdict(low, high, bound, better):
    """Whether an interval says a goal (`better` "below" or "above" the bound) is met."""
    if better == "below":
        return "met" if high <= bound else "missed" if low > bound else "undecided"
    return "met" if low >= bound else "missed" if high < bound else "undecided"


def fmt(value):
    if abs(value) >= 1000:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


# --- The benchmark -------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.server = PageServer()
        self.portal = DesktopPortal()
        self.ours, self.bare = {}, {}
        self.without_scripts = {}  # window figures of ours without the bridge's page scripts
        self.goals = []  # (goal, figure, bound, better, (value, low, high), note)
        self.started = time.monotonic()
        os.makedirs(args.out, exist_ok=True)

    def log(self, text):
        print(f"[{time.monotonic() - self.started:6.0f} s] {text}", file=sys.stderr, flush=True)

    def add(self, figures, values):
        for key, value in values.items():
            figures.setdefault(key, []).append(value)

    def ratio_goal(self, goal, key, bound, better, bare_key=None, note=""):
        o, b = self.ours.get(key, []), self.bare.get(bare_key or key, [])
        ratios = paired_ratios(o, b)
        if len(ratios) < 2:
            return None
        figure = interval(ratios)
        self.goals.append((goal, f"{key} ÷ bare{' ' + bare_key if bare_key else ''}", bound,
                           better, figure, note))
        return verdict(figure[1], figure[2], bound, better)

    def absolute_goal(self, goal, key, bound, better):
        values = self.ours.get(key, [])
        if len(values) < 2:
            return None
        figure = interval(values)
        self.goals.append((goal, key, bound, better, figure, ""))
        return verdict(figure[1], figure[2], bound, better)

    def adaptive(self, name, one_run, decide, first, most, step=5):
        """Runs `first` runs, then `step` more at a time while `decide` reports an undecided
        goal, up to `most`."""
        runs = 0
        while True:
            target = first if runs == 0 else min(most, runs + step)
            while runs < target:
                one_run()
                runs += 1
                self.log(f"{name}: run {runs} done")
            saved = list(self.goals)
            undecided = decide()
            self.goals = saved
            if runs >= most or "undecided" not in undecided:
                return runs

    def window_runs(self):
        urls = self.server.url

        def one():
            for figures, command in ((self.ours, [self.args.ours, "--load", urls]),
                                     (self.bare, [self.args.bare, urls])):
                self.add(figures, run_window(command, self.server, self.args.idle_seconds))
            if self.args.ours_without_scripts:
                figures = run_window([self.args.ours_without_scripts, "--load", urls],
                                     self.server, self.args.idle_seconds)
                self.add(self.without_scripts, figures)

        def decide():
            return [self.ratio_goal("start-up", "start to load-finished (ms)", 1.05, "below"),
                    self.ratio_goal("memory", "peak memory, UI+web+network processes (MiB)", 1.05,
                                    "below"),
                    self.ratio_goal("memory", "PSS after load, UI+web+network processes (MiB)",
                                    1.05, "below"),
                    self.absolute_goal("idle", "idle CPU (ms per s)", 1.0, "below")]

        first = 5 if self.args.quick else 15
        self.window_run_count = self.adaptive("window", one, decide, first,
                                              first if self.args.quick else 20)

    def bridge_runs(self):
        script = self.args.bridge_script

        def one():
            self.add(self.ours, run_json([self.args.ours, "--bridge", script, "goals"]))
            self.add(self.bare, run_json([self.args.bare, "--bridge", script, "goals"]))

        def decide():
            return [self.bridge_goal(path, figure)
                    for path in ("scheme", "message")
                    for figure in ("tiny round trips/s", "1 MiB answers MB/s",
                                   "16 MiB answers MB/s")] + [
                self.absolute_goal("page side", "invoke ÷ hand-made fetch, tiny calls", 0.97,
                                   "above")]

        first = 5 if self.args.quick else 10
        self.bridge_run_count = self.adaptive("bridge", one, decide, first,
                                              first if self.args.quick else 15)

    def bridge_goal(self, path, figure):
        # A tiny message round trip is held against the engine's fastest message round trip,
        # the handler that answers through the message's reply.
        bare_path = ("matched" if path == "scheme" else
                     "message with reply" if figure.startswith("tiny") else "message")
        bound = 1.0 if bare_path == "message with reply" else 0.9 if figure.startswith("tiny") else 0.8
        goal = "tiny round trips" if figure.startswith("tiny") else "large answers"
        ours_key = f"{path} {figure}"
        # The comparison is with the bare request of the same shape.
        o, b = self.ours.get(ours_key, []), self.bare.get(f"{bare_path} {figure}", [])
        ratios = paired_ratios(o, b)
        if len(ratios) < 2:
            return None
        figure_interval = interval(ratios)
        self.goals.append((goal, f"ours {ours_key} ÷ bare {bare_path} {figure}", bound, "above",
                           figure_interval, ""))
        return verdict(figure_interval[1], figure_interval[2], bound, "above")

    def size_runs(self):
        self.sizes = {"ours": {}, "bare": {}}
        for run in range(self.args.size_runs):
            self.add(self.sizes["ours"], run_json([self.args.ours, "--bridge",
                                                   self.args.bridge_script, "sweep"]))
            self.add(self.sizes["bare"], run_json([self.args.bare, "--bridge",
                                                   self.args.bridge_script, "sweep"]))
            self.log(f"sizes: run {run + 1} done")

    def long_sessions(self):
        base = self.server.url
        self.long = {}
        for name, command in (("ours", [self.args.ours, "--long-session",
                                        self.args.bridge_script, base]),
                              ("bare", [self.args.bare, "--long-session",
                                        self.args.bridge_script, base])):
            self.long[name] = run_long_session(command)
            self.log(f"long session: {name} done")

    # --- Output ----------------------------------------------------------------------------

    def rows(self, ours, bare):
        """(label, ours, bare) for every figure; the scheme's figures once more against bare's
        matched request, which is the comparison that counts."""
        rows = []
        for key in sorted(set(ours) | set(bare), key=lambda k: (k not in bare, k)):
            if key.startswith("matched "):
                rows.append(("scheme" + key[7:] + " ÷ matched", ours.get("scheme" + key[7:], []),
                             bare[key]))
            else:
                rows.append((key, ours.get(key, []), bare.get(key, [])))
        return rows

    def print_table(self, title, rows):
        print(f"\n{title}\n")
        print(f"{'figure':52} | {'ours: median [95 % interval]':32} | "
              f"{'bare: median [95 % interval]':32} | ratio [95 % interval]")
        print("-" * 150)

        def cell(values):
            if len(values) < 2:
                return "—"
            m, lo, hi = interval(values)
            return f"{fmt(m):>9} [{fmt(lo)}–{fmt(hi)}]"

        for key, o, b in rows:
            ratio = "—"
            if len(o) > 1 and len(o) == len(b):
                m, lo, hi = interval(paired_ratios(o, b))
                ratio = f"{m:.2f} [{lo:.2f}–{hi:.2f}]"
            print(f"{key:52} | {cell(o):32} | {cell(b):32} | {ratio}")

    def long_session_figures(self):
        """Growth from the first to the last point, with a 95 % interval from resampling the
        steps between points (ours and bare paired step by step)."""
        rows = []
        for phase, last in (("navigations", "navigations 500"), ("calls", "calls 100000")):
            for measure, index in (("UI RSS", 0), ("summed PSS", 1)):
                steps = {}
                for name in ("ours", "bare"):
                    points = [v[index] for k, v in self.long[name].items() if k.startswith(phase)]
                    steps[name] = [b - a for a, b in zip(points, points[1:])]
                ours, bare = steps["ours"], steps["bare"]
                rng = random.Random(2)
                growth = {n: interval(s, statistic=sum, rng=rng) for n, s in steps.items()}
                difference = interval([o - b for o, b in zip(ours, bare)], statistic=sum, rng=rng)
                rows.append((phase, measure, growth["ours"], growth["bare"], difference))
        return rows

    def report(self):
        print(f"\nKestrova benchmarks, {time.strftime('%Y-%m-%d')}; window runs: "
              f"{self.window_run_count} pairs, bridge runs: {self.bridge_run_count} pairs")
        self.print_table("Start-up, memory, idle; round trips, answers, stalls, events "
                         "(medians; interval: 95 %, bootstrap over the runs; ratio: ours ÷ bare "
                         "of the same run)", self.rows(self.ours, self.bare))
        self.goals = []
        for key in ("start to load-finished (ms)", "peak memory, UI+web+network processes (MiB)",
                    "PSS after load, UI+web+network processes (MiB)"):
            self.ratio_goal("start-up" if key.startswith("start") else "memory", key, 1.05,
                            "below")
        self.absolute_goal("idle", "idle CPU (ms per s)", 1.0, "below")
        key = "start to load-finished (ms)"
        off = paired_ratios(self.without_scripts.get(key, []), self.ours.get(key, []))
        if len(off) >= 2:
            low_high = interval(off)
            print(f"\nstart-up with the bridge's scripts off ÷ on (same run): "
                  f"{fmt(low_high[0])} [{fmt(low_high[1])}–{fmt(low_high[2])}]; "
                  f"off ÷ bare: {fmt(interval(paired_ratios(self.without_scripts[key], self.bare[key]))[0])}")
        for path in ("scheme", "message"):
            for figure in ("tiny round trips/s", "1 MiB answers MB/s", "16 MiB answers MB/s"):
                self.bridge_goal(path, figure)
        # The scheme path's burst is the engine's (WebKit hands every scheme request to the UI
        # thread): held to bare's. Every other stall is held to 50 ms.
        for key in sorted(k for k in self.ours if k.startswith("UI stall")):
            if key == "UI stall, scheme burst of 10,000 calls (ms)":
                self.ratio_goal("stall", key, 1.0, "below")
            else:
                self.absolute_goal("stall", key, 50, "below")
        self.absolute_goal("page side", "invoke ÷ hand-made fetch, tiny calls", 0.97, "above")
        if not self.args.quick:
            self.print_table("Answer sizes (medians of 5 runs; ratio: ours ÷ bare's matched "
                             "request on the scheme, ÷ bare's message handler on the message path)",
                             self.rows(self.sizes["ours"], self.sizes["bare"]))
            print("\nLong session: growth from the first to the last point (MiB; interval: 95 %,"
                  " bootstrap over the steps between points)\n")
            print(f"{'phase':12} {'measure':11} | {'ours':28} | {'bare':28} | ours − bare")
            print("-" * 110)
            for phase, measure, ours, bare, difference in self.long_session_figures():
                cells = [f"{fmt(m):>7} [{fmt(lo)}–{fmt(hi)}]" for m, lo, hi in
                         (ours, bare, difference)]
                print(f"{phase:12} {measure:11} | {cells[0]:28} | {cells[1]:28} | {cells[2]}")
                first_bare = list(self.long["bare"].values())[0][1]
                margin = 0.01 * first_bare
                self.goals.append(("long-session growth", f"{phase}, {measure}: ours − bare (MiB)",
                                   margin, "below", difference,
                                   "bound: 1 % of bare's summed PSS at the start"))
                if phase == "calls" and measure == "UI RSS":
                    per_call = tuple(v * 1024 * 1024 / 100000 for v in ours)
                    self.goals.append(("no UI growth per call", "UI RSS growth per call (bytes)",
                                       16, "below", per_call,
                                       "bound: one smallest heap block per call"))
        print("\nGoals\n")
        print(f"{'goal':22} | {'figure':66} | {'bound':>7} | {'median [95 % interval]':28} | verdict")
        print("-" * 140)
        for goal, figure, bound, better, (m, lo, hi), note in self.goals:
            sign = "≤" if better == "below" else "≥"
            print(f"{goal:22} | {figure:66} | {sign} {fmt(bound):>5} | "
                  f"{fmt(m):>8} [{fmt(lo)}–{fmt(hi)}]{'':6} | {verdict(lo, hi, bound, better)}")
        with open(os.path.join(self.args.out, "figures.json"), "w") as f:
            json.dump({"ours": self.ours, "bare": self.bare,
                       "ours without scripts": self.without_scripts, "sizes": getattr(self, "sizes", None), "long": getattr(self, "long", None),
                       "goals": self.goals}, f, indent=1)

    def plots(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        series = [("ours", "scheme", "ours, scheme", "-o"), ("ours", "message", "ours, message", "-s"),
                  ("bare", "matched", "bare, matched request", "--o"),
                  ("bare", "scheme", "bare, plain request", ":o"),
                  ("bare", "message", "bare, message handler", "--s"),
                  ("bare", "message with reply", "bare, message with reply", ":s")]
        for figure, unit, name in (("round trip ms", "round trip (ms)", "bench_sizes_round_trip"),
                                   ("MB/s", "throughput (MB/s)", "bench_sizes_throughput")):
            fig, ax = plt.subplots(figsize=(8, 5))
            for program, path, label, style in series:
                xs, ys, lo, hi = [], [], [], []
                points = sorted((int(m[1]), values) for key, values in self.sizes[program].items()
                                if (m := re.fullmatch(rf"{path} (\d+) B {re.escape(figure)}", key)))
                for size, values in points:
                    xs.append(size)
                    ys.append(statistics.median(values))
                    lo.append(ys[-1] - min(values))
                    hi.append(max(values) - ys[-1])
                ax.errorbar(xs, ys, yerr=[lo, hi], fmt=style, label=label, capsize=2, markersize=4)
            ax.set_xscale("log", base=2)
            ax.set_yscale("log")
            ax.set_xlabel("answer size (bytes)")
            ax.set_ylabel(unit)
            ax.set_title(f"Answers by size: {unit} (median, min–max of {self.args.size_runs} runs)")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend()
            fig.tight_layout()
            fig.savefig(os.path.join(self.args.out, name + ".png"), dpi=90)
            plt.close(fig)

        fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
        for ax, phase, scale, xlabel in ((axes[0], "navigations", 1, "navigations"),
                                         (axes[1], "calls", 1000, "bridge calls (thousands)")):
            for name, style in (("ours", "-"), ("bare", "--")):
                points = [(int(k.split()[1]) / scale, v) for k, v in self.long[name].items()
                          if k.startswith(phase)]
                xs = [p[0] for p in points]
                ax.plot(xs, [p[1][1] for p in points], style + "o", label=f"{name}: summed PSS",
                        markersize=3)
                ax.plot(xs, [p[1][0] for p in points], style + "s", label=f"{name}: UI RSS",
                        markersize=3)
            ax.set_xlabel(xlabel)
            ax.set_ylabel("MiB")
            ax.grid(True, alpha=0.3)
            ax.legend(fontsize=8)
        fig.suptitle("Long session: memory at each point")
        fig.tight_layout()
        fig.savefig(os.path.join(self.args.out, "bench_long_session.png"), dpi=90)
        plt.close(fig)

    def run(self):
        self.window_runs()
        self.bridge_runs()
        if self.args.core:
            for line in subprocess.run([self.args.core], stdout=subprocess.PIPE, text=True,
                                       timeout=600).stdout.splitlines():
                name, _, value = line.rpartition(":")
                self.core = getattr(self, "core", [])
                self.core.append((name.strip(), float(value)))
        if not self.args.quick:
            self.size_runs()
            self.long_sessions()
        self.report()
        for name, value in getattr(self, "core", []):
            print(f"{name + ':':48} {value:12.1f}")
        if not self.args.quick:
            self.plots()
            print(f"\nPlots and figures in {self.args.out}")
        self.log("done")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ours", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--ours-without-scripts",
                        help="ours built without the bridge's page scripts (start-up cost)")
    parser.add_argument("--bridge-script", required=True)
    parser.add_argument("--core", help="the in-process core benchmark (app-content answers)")
    parser.add_argument("--out", required=True, help="where plots and figures.json go")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--idle-seconds", type=float, default=2)
    parser.add_argument("--size-runs", type=int, default=5)
    parser.add_argument("--plots-from", help="only draw the plots again from a figures.json")
    args = parser.parse_args()
    if args.plots_from:
        with open(args.plots_from) as f:
            saved = json.load(f)
        bench = Bench.__new__(Bench)
        bench.args, bench.sizes, bench.long = args, saved["sizes"], saved["long"]
        os.makedirs(args.out, exist_ok=True)
        bench.plots()
        return
    Bench(args).run()


if __name__ == "__main__":
    main()
