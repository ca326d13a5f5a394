#!/usr/bin/env python3
"""Runs the benchmark's rounds against servers that bench/run.sh started.

Contestants, on the same URLs into the same disk, interleaved over the rounds
(the order rotates each round), medians reported:

  window      the real window, in-process on the offscreen platform
              (build/bench/sorvane_window_driver): the Download handler to
              the summary dialog; List to its end
  mirror-j1   sorvane-mirror --jobs 1       (reported missing while the
  mirror-j4   sorvane-mirror --jobs 4        option does not exist; then the
  mirror      sorvane-mirror as it is        plain command is measured)
  curl        curl -R, one process over the list (-K config, url/output pairs)
  wget        wget -N -x -nH -i list (a conditional GET per file)
  wget-head   wget -N --no-if-modified-since (a HEAD per file with a copy,
              then a GET when the copy is older)
  wget2-t4    wget2 --max-threads=4 -N -x -nH -i list
  curl-parallel  curl --parallel -R, one process over the list (up to 50
              transfers at once: 50 connections on HTTP/1.1, multiplexed on
              one connection on HTTP/2); the transports only
  mirror-j8   sorvane-mirror --jobs 8; the transports only
  mirror-j32  sorvane-mirror --jobs 32; the transports only
  mirror-j128 sorvane-mirror --jobs 128, the command's default; the transports only

Work items: big-fresh (one 1 GiB archive), small-fresh and small-uptodate
(2,026 archives), list (4 x 20,000 links, against curl fetching the pages
plus xmllint --html parsing them, and against reading the pages with the
catalogue code alone), cancel (Cancel during the 1 GiB body to the summary),
latency-fresh and latency-uptodate (226 archives behind 20 ms round trips),
rows-fresh and rows-uptodate (100,000 rows; the window and --jobs 1 only; not
run unless named in --only). The transports, each on the 2,026-archive site
(fresh, then up to date): http (nginx on loopback), https (the same nginx over
TLS with HTTP/2 offered by ALPN, its certificate from a test CA made at the
start), http-20ms and https-20ms (each behind the relay that adds 20 ms to
every round trip); "transports" names the four.

Every pass's requests are read from the server's access log: their number by
method and protocol, and the connections they came on.

Peak memory is each program's own: /usr/bin/time's %M for the commands (the
program's ru_maxrss after exec from a small parent), the driver's own VmHWM for
the window. --two-cores pins every contestant to two cores (taskset -c 0,1;
--cpus or SORVANE_BENCH_CPUS names others). --merge recomputes the tables of
several result files as one (pieces of one run: --first-round keeps the order
rotating across them).
"""

import argparse
import contextlib
import datetime
import io
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# The transports: their base URL's argument (a relay's is in front of the server of the same scheme).
TRANSPORTS = {"http": "server", "https": "tls_server", "http-20ms": "relay", "https-20ms": "tls_relay"}
# The server behind each transport, whose port its requests are logged under.
SERVED_BY = {"http": "http", "https": "https", "http-20ms": "http", "https-20ms": "https"}
CASES = ["big", "small", "list", "cancel", "latency", *TRANSPORTS, "rows"]
DEFAULT_CASES = ["big", "small", "list", "cancel", "latency", *TRANSPORTS]  # rows takes long: named in --only
CASE_GROUPS = {"transports": list(TRANSPORTS)}
TRANSPORT_SITE = "small"  # the 2,026-archive site
RUN_TIMEOUT = 900  # seconds; no contestant waits longer than this
MIB_KIB = 1024
TWO_CORES_DEFAULT = "0,1"
TIME_PROGRAM = "/usr/bin/time"

PEERS = ["curl", "wget", "wget-head", "wget2-t4", "curl-parallel"]
SEQUENTIAL_PEERS = ["curl", "wget"]
LABELS = {
    "window": "window",
    "mirror-j1": "sorvane-mirror --jobs 1",
    "mirror-j4": "sorvane-mirror --jobs 4",
    "mirror-j8": "sorvane-mirror --jobs 8",
    "mirror-j32": "sorvane-mirror --jobs 32",
    "mirror-j128": "sorvane-mirror --jobs 128 (default)",
    "mirror": "sorvane-mirror",
    "curl": "curl -R -K",
    "wget": "wget -N",
    "wget-head": "wget -N --no-if-modified-since",
    "wget2-t4": "wget2 --max-threads=4 -N",
    "curl-parallel": "curl --parallel -R -K",
    "mirror-j16": "sorvane-mirror --jobs 16",
    "peer": "best peer",
    "curl+xmllint": "curl + xmllint --html",
    "fetch+parse": "catalogue code alone",
}

# (work items, contestant, reference, bound): contestant time <= bound x reference
# on each item. "peer" is the fastest of PEERS on that item; "sequential-peer"
# the faster of the peers that fetch one file at a time (curl and wget): the
# parallel default against them, as wget2 with its lanes has targets of its own.
TARGETS = [
    (["small-fresh", "small-uptodate"], "window", "mirror-j1", 1.15),
    (["small-fresh"], "mirror-j4", "sequential-peer", 0.5),
    (["small-uptodate"], "mirror-j1", "wget-head", 0.9),
    (["small-uptodate"], "mirror-j4", "wget2-t4", 1.0),
    (["small-fresh"], "mirror-j4", "wget2-t4", 1.3),
    (["small-uptodate"], "window", "wget", 1.0),
    (["list"], "window", "curl+xmllint", 2.0),
    (["list"], "window", "fetch+parse", 2.0),
    (["rows-fresh", "rows-uptodate"], "window", "mirror-j1", 1.15),
    (["big-fresh"], "window", "curl", 1.0),
    (["big-fresh"], "mirror-j1", "curl", 1.0),
    (["big-fresh"], "mirror-j4", "curl", 1.0),
    (["latency-uptodate"], "window", "wget", 1.1),
    (["latency-uptodate"], "mirror-j1", "wget", 1.1),
    (["latency-uptodate"], "mirror-j4", "wget", 1.1),
    (["latency-fresh"], "window", "wget", 2.1),
    (["latency-fresh"], "mirror-j4", "wget", 0.6),
    # The command's default against wget2's four threads on each transport.
    (["http-fresh"], "mirror-j128", "wget2-t4", 0.8),
    (["http-uptodate"], "mirror-j128", "wget2-t4", 1.0),
    (["https-fresh"], "mirror-j128", "wget2-t4", 0.8),
    (["https-uptodate"], "mirror-j128", "wget2-t4", 1.0),
    (["http-20ms-fresh", "http-20ms-uptodate"], "mirror-j128", "wget2-t4", 0.6),
    (["https-20ms-fresh"], "mirror-j128", "wget2-t4", 0.25),
    (["https-20ms-uptodate"], "mirror-j128", "wget2-t4", 1.0),
]
# Peak memory during the 1 GiB case, in MiB.
MEMORY_TARGETS_MIB = {"window": 64, "mirror-j1": 24, "mirror-j4": 24, "mirror-j128": 24, "mirror": 24}
CANCEL_TARGET_S = 0.100


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_child(argv, env=None, cpus=None, measure_memory=True):
    """Runs argv to its end; returns (seconds, peak RSS KiB, exit status, stdout, stderr).

    The peak is the program's own, from /usr/bin/time (whose small image is
    all the program's ru_maxrss can carry from before exec). With cpus the
    program is pinned to them (taskset -c). A timer kills the child's session
    after RUN_TIMEOUT, so no run waits for ever."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as rss:
        command = list(argv)
        if measure_memory:
            command = [TIME_PROGRAM, "-f", "%M", "-o", rss.name, *command]
        if cpus:
            command = ["taskset", "-c", cpus, *command]
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env,
                                 start_new_session=True)
        killed = []

        def kill():
            killed.append(True)
            os.killpg(child.pid, signal.SIGKILL)

        killer = threading.Timer(RUN_TIMEOUT, kill)
        killer.start()
        try:
            child.wait()
        finally:
            killer.cancel()
        elapsed = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        text_out, text_err = out.read().decode(errors="replace"), err.read().decode(errors="replace")
        peak = None
        if measure_memory:
            # time writes "Command exited with non-zero status N" before %M when the program fails.
            lines = [line.strip() for line in rss.read().splitlines() if line.strip()]
            peak = int(lines[-1]) if lines and lines[-1].isdigit() else None
    status = "killed (timeout)" if killed else child.returncode
    return elapsed, peak, status, text_out, text_err


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = args.build
        self.cpus = args.cpus
        self.sites = os.path.join(args.data, "sites")
        self.dest_root = os.path.join(args.data, "dest")
        self.driver = os.path.join(self.build, "bench", "sorvane_window_driver")
        self.mirror = os.path.join(self.build, "sorvane-mirror")
        self.results = {}  # item -> contestant -> list of run records
        self.notes = []
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
        runtime = os.path.join(args.data, "xdg-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env["XDG_RUNTIME_DIR"] = runtime
        # The https transports' certificate is the run's own test CA's.
        self.ca_file = args.ca_file
        if self.ca_file:
            self.env["SORVANE_CA_FILE"] = self.ca_file
        self.access_log = args.access_log
        # wget2 keeps HSTS and OCSP files in the home folder: give it one of its own.
        self.peer_home = os.path.join(args.data, "peer-home")
        os.makedirs(self.peer_home, exist_ok=True)
        self.peer_env = dict(self.env, HOME=self.peer_home)
        self.has_jobs = self.probe_jobs()

    def probe_jobs(self):
        probe = subprocess.run([self.mirror, "--jobs", "1", "--version"], capture_output=True, text=True)
        if probe.returncode == 0:
            return True
        self.notes.append("sorvane-mirror has no --jobs option yet (it answered: "
                          + (probe.stderr.strip().splitlines() or ["?"])[0]
                          + "); mirror-j1 and mirror-j4 are reported missing and the plain command is measured")
        return False

    def mirror_contestants(self):
        return ["mirror-j1", "mirror-j4"] if self.has_jobs else ["mirror"]

    # ---- helpers ----

    @staticmethod
    def transport(via):
        """The transport's name: via is one, or (the older cases) whether the http relay is between."""
        if isinstance(via, str):
            return via
        return "http-20ms" if via else "http"

    def site_url(self, site, via=False):
        return getattr(self.args, TRANSPORTS[self.transport(via)]) + site + "/"

    def log_offset(self):
        """Where the server's access log ends now (0 when there is none)."""
        try:
            return os.path.getsize(self.access_log) if self.access_log else 0
        except OSError:
            return 0

    def requests_since(self, offset, via):
        """The requests the server logged from offset on, on the transport's port:
        {"requests", "GET", "HEAD", ..., "HTTP/1.1", "HTTP/2.0", "connections"}."""
        if not self.access_log:
            return None
        port = self.site_url("", SERVED_BY[self.transport(via)]).split(":")[2].strip("/")
        counts, connections = {"requests": 0}, set()
        with open(self.access_log, encoding="utf-8", errors="replace") as f:
            f.seek(offset)
            for line in f:
                fields = line.split()
                if len(fields) < 5 or fields[0] != port:
                    continue
                counts["requests"] += 1
                for key in (fields[1], fields[2]):
                    counts[key] = counts.get(key, 0) + 1
                connections.add(fields[3])
        counts["connections"] = len(connections)
        return counts

    def files(self, site):
        with open(os.path.join(self.sites, site, "files.txt"), encoding="utf-8") as f:
            return [line.strip() for line in f if line.strip()]

    def dest(self, contestant):
        return os.path.join(self.dest_root, contestant)

    def clear(self, contestant):
        shutil.rmtree(self.dest(contestant), ignore_errors=True)
        os.makedirs(self.dest(contestant))
        # Write back what earlier runs left, so no run pays for another's data.
        os.sync()

    def record(self, item, contestant, seconds, peak_kib=None, ok=True, detail=None, requests=None):
        entry = {"seconds": seconds, "peak_kib": peak_kib, "ok": ok}
        if detail:
            entry["detail"] = detail
        if requests is not None:
            entry["requests"] = requests
        self.results.setdefault(item, {}).setdefault(contestant, []).append(entry)
        shown = "failed" if seconds is None or not ok else f"{seconds:.3f} s"
        log(f"    {item:<17} {contestant:<12} {shown}" + (f"  ({detail})" if detail and not ok else ""))

    def check_files(self, site, contestant):
        """Whether every archive of the site lies in the contestant's folder, whole and dated."""
        for path in self.files(site):
            source = os.path.join(self.sites, site, *path.split("/"))
            local = os.path.join(self.dest(contestant), *path.split("/"))
            try:
                a, b = os.stat(source), os.stat(local)
            except FileNotFoundError:
                return f"{path} missing"
            if a.st_size != b.st_size or int(a.st_mtime) != int(b.st_mtime):
                return f"{path}: size or time differs"
        return None

    def run(self, argv, env=None):
        """A command contestant's run: (seconds, peak KiB, ok, detail)."""
        seconds, peak, status, _, err = run_child(argv, env=env or self.env, cpus=self.cpus)
        ok = status == 0
        return seconds, peak, ok, None if ok else f"exit {status}: {err.strip()[:200]}"

    def url_list(self, site, relay):
        listing = os.path.join(self.args.data, f"urls-{site}-{self.transport(relay)}.txt")
        base = self.site_url(site, relay)
        with open(listing, "w", encoding="utf-8") as f:
            f.writelines(f"{base}{path}\n" for path in self.files(site))
        return listing

    # ---- the contestants' passes: each returns (seconds, peak KiB, ok, detail) ----

    def run_mirror(self, contestant, site, relay):
        argv = [self.mirror, "--site", self.site_url(site, relay), "--to", self.dest(contestant), "--quiet"]
        if contestant != "mirror":
            argv[1:1] = ["--jobs", contestant.split("-j")[1]]
        return self.run(argv)

    def run_curl(self, contestant, site, relay):
        config = os.path.join(self.args.data, f"{contestant}-{site}.cfg")
        base = self.site_url(site, relay)
        with open(config, "w", encoding="utf-8") as f:
            for i, path in enumerate(self.files(site)):
                local = os.path.join(self.dest(contestant), *path.split("/"))
                if i:
                    f.write("next\n")
                f.write(f'url = "{base}{path}"\noutput = "{local}"\n'
                        "remote-time\ncreate-dirs\nfail\nsilent\nshow-error\n")
                if os.path.exists(local):
                    f.write(f'time-cond = "{local}"\n')
                if self.ca_file:
                    # Each "next" starts the options over: every URL names the CA.
                    f.write(f'cacert = "{self.ca_file}"\n')
        argv = ["curl", "-K", config]
        if contestant == "curl-parallel":
            argv[1:1] = ["--parallel", "--silent"]  # global: no progress meter of the whole
        return self.run(argv)

    def run_wget(self, contestant, site, relay):
        argv = ["wget", "-N", "-x", "-nH", "--cut-dirs=1", "-q", "-P", self.dest(contestant),
                "-i", self.url_list(site, relay)]
        if self.ca_file:
            argv[1:1] = [f"--ca-certificate={self.ca_file}"]
        if contestant == "wget-head":
            argv[2:2] = ["--no-if-modified-since"]
        return self.run(argv, env=self.peer_env)

    def run_wget2(self, contestant, site, relay):
        argv = ["wget2", "--max-threads=4", "-N", "-x", "-nH", "--cut-dirs=1", "-q", "--no-robots",
                "-P", self.dest(contestant), "-i", self.url_list(site, relay)]
        if self.ca_file:
            argv[1:1] = [f"--ca-certificate={self.ca_file}"]
        return self.run(argv, env=self.peer_env)

    def runner(self, contestant):
        return {"curl": self.run_curl, "curl-parallel": self.run_curl, "wget": self.run_wget,
                "wget-head": self.run_wget, "wget2-t4": self.run_wget2}.get(contestant, self.run_mirror)

    def run_window(self, site, relay, steps, extra=()):
        argv = [self.driver, "--site", self.site_url(site, relay), "--to", self.dest("window"),
                "--steps", ",".join(steps), *extra]
        _, _, status, out, err = run_child(argv, env=self.env, cpus=self.cpus, measure_memory=False)
        try:
            report = json.loads(out.strip().splitlines()[-1])
        except (ValueError, IndexError):
            report = {"ok": False, "error": f"exit {status}: {err.strip()[-300:]}"}
        return report

    # ---- the cases ----

    def transfer_case(self, site, items, relay, round_index, contestants):
        """A fresh pass (and an up-to-date pass when two items are named) per contestant."""
        fresh, uptodate = items[0], (items[1] if len(items) > 1 else None)
        for contestant in rotate(contestants, round_index):
            self.clear(contestant)
            if contestant == "window":
                steps = ["list", "download"] + (["download"] if uptodate else [])
                report = self.run_window(site, relay, steps)
                downloads = [s for s in report.get("steps", []) if s["step"] == "download"]
                ok = bool(report.get("ok"))
                detail = None if ok else json.dumps(report)[:300]
                if ok and (problem := self.check_files(site, "window")):
                    ok, detail = False, problem
                # The process's own peak: the window's start, its List and every pass.
                for item, step in zip(items, downloads):
                    self.record(item, "window", step["seconds"], report.get("peak_kib"), ok, detail)
                if len(downloads) < len(items):
                    for item in items[len(downloads):]:
                        self.record(item, "window", None, None, False, detail)
            else:
                passes = [fresh] + ([uptodate] if uptodate else [])
                for n, item in enumerate(passes):
                    if n:
                        os.sync()
                    offset = self.log_offset()
                    seconds, peak, ok, detail = self.runner(contestant)(contestant, site, relay)
                    requests = self.requests_since(offset, relay)
                    if ok and (problem := self.check_files(site, contestant)):
                        ok, detail = False, problem
                    self.record(item, contestant, seconds, peak, ok, detail, requests)
            shutil.rmtree(self.dest(contestant), ignore_errors=True)

    def all_contestants(self):
        return ["window", *self.mirror_contestants(), *[p for p in PEERS if p != "curl-parallel"]]

    def transport_contestants(self):
        mirrors = ["mirror-j8", "mirror-j32", "mirror-j128"] if self.has_jobs else ["mirror"]
        return [*mirrors, "wget2-t4", "curl-parallel"]

    def list_pages(self):
        with open(os.path.join(self.args.data, "layout.txt"), encoding="utf-8") as f:
            return [line.split()[2] for line in f if line.startswith("index ")]

    def list_case(self, round_index):
        for contestant in rotate(["window", "fetch+parse", "curl+xmllint"], round_index):
            if contestant == "window":
                report = self.run_window("list", False, ["list"])
                step = (report.get("steps") or [{}])[0]
                ok = bool(report.get("ok"))
                self.record("list", "window", step.get("seconds"), report.get("peak_kib"), ok,
                            f"{step.get('rows')} rows" if ok else json.dumps(report)[:300])
            elif contestant == "fetch+parse":
                argv = [self.driver, "--site", self.site_url("list"), "--catalogue-only"]
                _, _, status, out, err = run_child(argv, env=self.env, cpus=self.cpus, measure_memory=False)
                try:
                    report = json.loads(out.strip().splitlines()[-1])
                except (ValueError, IndexError):
                    report = {"ok": False}
                self.record("list", "fetch+parse", report.get("seconds"), report.get("peak_kib"),
                            bool(report.get("ok")), f"{report.get('rows')} rows")
            else:
                self.curl_xmllint()

    def curl_xmllint(self):
        """The four pages fetched by curl over one connection, then parsed by xmllint's HTML parser."""
        self.clear("curl+xmllint")
        files = [os.path.join(self.dest("curl+xmllint"), f"page{i}.htm") for i in range(len(self.list_pages()))]
        fetch = ["curl", "-s", "-f", "-S"]
        for page, local in zip(self.list_pages(), files):
            fetch += ["-o", local, self.site_url("list") + page]
        fetch_s, fetch_peak, ok, detail = self.run(fetch)
        parse_s, parse_peak, parse_ok, parse_detail = self.run(["xmllint", "--html", "--noout", *files])
        ok = ok and parse_ok
        peaks = [p for p in (fetch_peak, parse_peak) if p]
        self.record("list", "curl+xmllint", fetch_s + parse_s, max(peaks) if peaks else None, ok,
                    f"curl {fetch_s:.3f} s, xmllint {parse_s:.3f} s" if ok else (detail or parse_detail))
        shutil.rmtree(self.dest("curl+xmllint"), ignore_errors=True)

    def cancel_case(self):
        self.clear("window")
        report = self.run_window("big", False, ["list", "download"], ["--cancel-at", "0.25"])
        step = next((s for s in report.get("steps", []) if s["step"] == "download"), {})
        value = step.get("cancel_to_summary_s")
        self.record("cancel", "window", value, None, bool(report.get("ok")) and value is not None,
                    None if value is not None else json.dumps(report)[:300])
        shutil.rmtree(self.dest("window"), ignore_errors=True)

    def run_rounds(self):
        cases = self.args.only or DEFAULT_CASES
        first = self.args.first_round
        for r in range(first, first + self.args.rounds):
            log(f"==> Round {r - first + 1} of {self.args.rounds}" + (f" (rotation {r})" if first else ""))
            for case in cases:
                if case == "big":
                    self.transfer_case("big", ["big-fresh"], False, r, self.all_contestants())
                elif case == "small":
                    self.transfer_case("small", ["small-fresh", "small-uptodate"], False, r,
                                       self.all_contestants())
                elif case == "list":
                    self.list_case(r)
                elif case == "cancel":
                    self.cancel_case()
                elif case == "latency":
                    self.transfer_case("latency", ["latency-fresh", "latency-uptodate"], True, r,
                                       self.all_contestants())
                elif case in TRANSPORTS:
                    self.transfer_case(TRANSPORT_SITE, [f"{case}-fresh", f"{case}-uptodate"], case, r,
                                       self.transport_contestants())
                elif case == "rows":
                    self.transfer_case("rows", ["rows-fresh", "rows-uptodate"], False, r,
                                       ["window", self.mirror_contestants()[0]])
        shutil.rmtree(self.dest_root, ignore_errors=True)


def rotate(items, n):
    n %= len(items)
    return items[n:] + items[:n]


def median_of(runs):
    values = [r["seconds"] for r in runs if r["ok"] and r["seconds"] is not None]
    return statistics.median(values) if values else None


def best_peer(medians, peers=PEERS):
    found = [(medians[p], p) for p in peers if medians.get(p) is not None]
    return min(found) if found else (None, None)


def summarise(results, has_jobs):
    items = {}
    for item, by_contestant in results.items():
        medians = {c: median_of(runs) for c, runs in by_contestant.items()}
        if item == "list":
            reference, ref_name = medians.get("curl+xmllint"), "curl+xmllint"
        else:
            reference, ref_name = best_peer(medians)
        if ref_name is None:
            # No peer runs the 100,000 rows: the sequential command is the reference there.
            ref_name = next((c for c in ("mirror-j1", "mirror") if medians.get(c) is not None), None)
            reference = medians.get(ref_name) if ref_name else None
        rows = {}
        for contestant, runs in by_contestant.items():
            m = medians[contestant]
            peaks = [r["peak_kib"] for r in runs if r.get("peak_kib")]
            rows[contestant] = {
                "median_s": m,
                "runs_s": [r["seconds"] for r in runs],
                "failed_runs": sum(1 for r in runs if not r["ok"]),
                "ratio": (m / reference) if m is not None and reference else None,
                "peak_mib": (max(peaks) / MIB_KIB) if peaks else None,
            }
            counted = [r["requests"] for r in runs if r.get("requests")]
            if counted:
                keys = sorted({k for c in counted for k in c})
                rows[contestant]["requests"] = {k: statistics.median(c.get(k, 0) for c in counted) for k in keys}
        if not has_jobs and item not in ("list", "cancel"):
            for missing in ("mirror-j1", "mirror-j4"):
                rows[missing] = {"median_s": None, "missing": True}
        items[item] = {"reference": ref_name, "contestants": rows}
    return items


def check_targets(items):
    checks = []
    for targeted, contestant, ref, bound in TARGETS:
        for item in targeted:
            if item not in items:
                continue
            data = items[item]["contestants"]
            if ref in ("peer", "sequential-peer"):
                ref_value, ref_name = best_peer({c: r.get("median_s") for c, r in data.items()},
                                                PEERS if ref == "peer" else SEQUENTIAL_PEERS)
                label = "best peer" if ref == "peer" else "best of curl and wget"
                against = f"{label} ({ref_name})" if ref_name else label
            else:
                ref_value, against = data.get(ref, {}).get("median_s"), ref
            measured = contestant
            if contestant == "mirror-j1" and data.get("mirror-j1", {}).get("missing") and "mirror" in data:
                # Without --jobs the plain command is the sequential one --jobs 1 keeps.
                measured = "mirror"
            if ref == "mirror-j1" and data.get("mirror-j1", {}).get("missing") and "mirror" in data:
                ref_value, against = data["mirror"].get("median_s"), "mirror (for mirror-j1)"
            value = data.get(measured, {}).get("median_s")
            ratio = value / ref_value if value is not None and ref_value else None
            checks.append({"item": item,
                           "contestant": contestant if measured == contestant else f"{measured} (for {contestant})",
                           "against": against, "limit": bound,
                           "ratio": ratio, "met": (ratio <= bound) if ratio is not None else None})
    big = items.get("big-fresh", {}).get("contestants", {})
    for contestant, limit in MEMORY_TARGETS_MIB.items():
        peak = big.get(contestant, {}).get("peak_mib")
        if peak is not None:
            checks.append({"item": "peak memory, 1 GiB (MiB)", "contestant": contestant, "against": "MiB",
                           "limit": limit, "ratio": peak, "met": peak <= limit})
    cancel = items.get("cancel", {}).get("contestants", {}).get("window", {}).get("median_s")
    if cancel is not None:
        checks.append({"item": "cancel (s)", "contestant": "window", "against": "s",
                       "limit": CANCEL_TARGET_S, "ratio": cancel, "met": cancel <= CANCEL_TARGET_S})
    return checks


def fmt(value, pattern):
    return "-" if value is None else format(value, pattern)


def print_table(document):
    items, checks = document["items"], document["targets"]
    order = ["big-fresh", "small-fresh", "small-uptodate", "list", "cancel", "latency-fresh",
             "latency-uptodate", *[f"{t}-{p}" for t in TRANSPORTS for p in ("fresh", "uptodate")],
             "rows-fresh", "rows-uptodate"]
    contestant_order = ["window", "mirror-j1", "mirror-j4", "mirror-j8", "mirror-j16", "mirror-j32", "mirror-j128", "mirror", *PEERS, "curl+xmllint",
                        "fetch+parse"]
    pinned = document.get("cpus")
    allowed = document["machine"].get("allowed_cores")
    print(f"Contestants pinned to cores {pinned} (taskset -c)" if pinned
          else "Contestants not pinned" + (f" (cores {allowed} allowed)" if allowed else ""))
    print(f"Rounds: {document['rounds']}; ratio: to the best peer (list: to curl + xmllint;"
          " rows: to sorvane-mirror --jobs 1)")
    print()
    lines = ["| work | contestant | median s | ratio | peak MiB | runs |", "|---|---|---:|---:|---:|---|"]
    for item in order:
        if item not in items:
            continue
        rows = items[item]["contestants"]
        for contestant in sorted(rows, key=lambda c: contestant_order.index(c) if c in contestant_order else 99):
            row = rows[contestant]
            label = LABELS.get(contestant, contestant)
            if row.get("missing"):
                lines.append(f"| {item} | {label} | missing | | | option --jobs not available |")
                continue
            runs = ", ".join(fmt(v, ".3f") for v in row["runs_s"])
            if row["failed_runs"]:
                runs += f" ({row['failed_runs']} failed)"
            ratio = "-" if row["ratio"] is None else f"{row['ratio']:.2f}x"
            lines.append(f"| {item} | {label} | {fmt(row['median_s'], '.3f')} | {ratio}"
                         f" | {fmt(row['peak_mib'], '.1f')} | {runs} |")
    print("\n".join(lines))
    print()
    print_requests(items, order, contestant_order)
    print("| target | contestant | against | bound | measured | holds |")
    print("|---|---|---|---:|---:|---|")
    for c in checks:
        met = "missing" if c["met"] is None else ("yes" if c["met"] else "NO")
        contestant = LABELS.get(c["contestant"], c["contestant"])
        against = LABELS.get(c["against"], c["against"])
        bound = f"<= {c['limit']}"
        print(f"| {c['item']} | {contestant} | {against} | {bound} | {fmt(c['ratio'], '.3f')} | {met} |")
    for note in document.get("notes", []):
        print(f"\nNote: {note}")


def print_requests(items, order, contestant_order):
    """The requests of each pass as the server logged them (medians over the runs)."""
    lines = ["| work | contestant | requests | GET | HEAD | HTTP/1.1 | HTTP/2 | connections |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for item in order:
        rows = items.get(item, {}).get("contestants", {})
        for contestant in sorted(rows, key=lambda c: contestant_order.index(c) if c in contestant_order else 99):
            counts = rows[contestant].get("requests")
            if not counts:
                continue
            cells = [fmt(counts.get(k, 0), ".0f") for k in
                     ("requests", "GET", "HEAD", "HTTP/1.1", "HTTP/2.0", "connections")]
            lines.append(f"| {item} | {LABELS.get(contestant, contestant)} | " + " | ".join(cells) + " |")
    if len(lines) > 2:
        print("Requests as the server logged them (medians of the runs):")
        print()
        print("\n".join(lines))
        print()


def git_commit(path):
    try:
        head = subprocess.run(["git", "-C", path, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", path, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return head + ("-dirty" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return None


def finish(document, out):
    document["items"] = summarise(document["raw"], document["has_jobs"])
    document["targets"] = check_targets(document["items"])
    tables = io.StringIO()
    with contextlib.redirect_stdout(tables):
        print_table(document)
    print()
    print(tables.getvalue(), end="")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
    # The tables as printed, beside the JSON, for reading without the script.
    tables_file = os.path.splitext(out)[0] + ".md"
    with open(tables_file, "w", encoding="utf-8") as f:
        commit = document.get("commit")
        f.write(f"# Bench run of {document['date']}, commit {commit}\n\n")
        f.write(tables.getvalue())
    print(f"\nResults written to {out} and {tables_file} ({document['total_seconds']:.0f} s)")


def merge(paths, out):
    """One document from pieces of one run: their runs joined per item and contestant."""
    documents = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            documents.append(json.load(f))
    if len({d.get("cpus") for d in documents}) != 1:
        sys.exit("bench: the pieces were pinned differently; merge pieces of one mode only")
    raw = {}
    for d in documents:
        for item, by_contestant in d["raw"].items():
            for contestant, runs in by_contestant.items():
                raw.setdefault(item, {}).setdefault(contestant, []).extend(runs)
    rounds = {}
    for d in documents:
        for case in d["cases"]:
            rounds[case] = rounds.get(case, 0) + d["rounds"]
    first = documents[0]
    document = {
        "date": max(d["date"] for d in documents),
        "commit": sorted({d["commit"] or "?" for d in documents}),
        "machine": first["machine"],
        "cpus": first.get("cpus"),
        "rounds": ", ".join(f"{case} {n}" for case, n in rounds.items()),
        "cases": list(rounds),
        "merged_from": [os.path.basename(p) for p in paths],
        "total_seconds": sum(d["total_seconds"] for d in documents),
        "has_jobs": all(d.get("has_jobs", True) for d in documents),
        "raw": raw,
        "notes": sorted({n for d in documents for n in d.get("notes", [])}),
    }
    finish(document, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build")
    parser.add_argument("--data")
    parser.add_argument("--server", help="nginx base URL, http://127.0.0.1:PORT/")
    parser.add_argument("--relay", help="the delaying relay's base URL")
    parser.add_argument("--tls-server", help="nginx's https base URL (HTTP/2 offered), https://127.0.0.1:PORT/")
    parser.add_argument("--tls-relay", help="the delaying relay's base URL in front of the https server")
    parser.add_argument("--ca-file", help="the test CA that signed the https server's certificate")
    parser.add_argument("--access-log", help="the server's access log (port protocol method connection status)")
    parser.add_argument("--results", help="folder for <date>.json")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--first-round", type=int, default=0,
                        help="where the order's rotation starts (a piece of a longer run)")
    parser.add_argument("--only", type=lambda s: [c for part in s.split(",") for c in CASE_GROUPS.get(part, [part])],
                        help="cases: " + ",".join(CASES) + " (default: all but rows; transports: "
                        + ",".join(TRANSPORTS) + ")")
    parser.add_argument("--two-cores", action="store_true",
                        help=f"pin every contestant to two cores (taskset -c {TWO_CORES_DEFAULT} unless --cpus)")
    parser.add_argument("--cpus", default=None,
                        help="the cores to pin every contestant to (taskset -c LIST; default SORVANE_BENCH_CPUS)")
    parser.add_argument("--out", help="JSON file to write instead of RESULTS/<date>.json")
    parser.add_argument("--merge", nargs="+", metavar="JSON", help="recompute the tables of these pieces as one")
    args = parser.parse_args()
    if args.merge:
        if not args.out:
            sys.exit("bench: --merge needs --out")
        merge(args.merge, args.out)
        return
    for name in ("build", "data", "server", "relay", "results"):
        if getattr(args, name) is None:
            sys.exit(f"bench: --{name} is required")
    for url in (args.server, args.relay):
        if not url.startswith("http://127.0.0.1:"):
            sys.exit(f"bench: only loopback servers, not {url}")
    for url in (args.tls_server, args.tls_relay):
        if url is not None and not url.startswith("https://127.0.0.1:"):
            sys.exit(f"bench: only loopback servers, not {url}")
    wanted_cases = args.only or DEFAULT_CASES
    if any(c.startswith("https") for c in wanted_cases) and not (args.tls_server and args.tls_relay and args.ca_file):
        sys.exit("bench: the https cases need --tls-server, --tls-relay and --ca-file")
    if args.rounds < 1:
        sys.exit("bench: --rounds must be at least 1")
    for case in args.only or []:
        if case not in CASES:
            sys.exit(f"bench: unknown case '{case}' (cases: {', '.join(CASES)})")
    args.cpus = args.cpus or os.environ.get("SORVANE_BENCH_CPUS") or None
    if args.two_cores and not args.cpus:
        args.cpus = TWO_CORES_DEFAULT
    if args.cpus:
        wanted = cpu_list(args.cpus)
        if wanted is None or not wanted <= os.sched_getaffinity(0):
            sys.exit(f"bench: cores '{args.cpus}' are not all available to this process")
        if args.two_cores and len(wanted) != 2:
            sys.exit(f"bench: --two-cores needs two cores, not '{args.cpus}'")

    bench = Bench(args)
    started = time.perf_counter()
    # The commit measured is the one the rounds start from, not the one checked out when they end.
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    commit = git_commit(source)
    bench.run_rounds()
    now = datetime.datetime.now()
    out = args.out or os.path.join(args.results, now.strftime("%Y-%m-%d-%H%M%S") + ".json")
    document = {
        "date": now.isoformat(timespec="seconds"),
        "commit": commit,
        "machine": {"cores": os.cpu_count(), "kernel": platform.release(),
                    "allowed_cores": compact(os.sched_getaffinity(0))},
        "cpus": args.cpus,
        "rounds": args.rounds,
        "first_round": args.first_round,
        "cases": args.only or DEFAULT_CASES,
        "total_seconds": time.perf_counter() - started,
        "has_jobs": bench.has_jobs,
        "raw": bench.results,
        "notes": bench.notes,
    }
    finish(document, out)


def compact(cores):
    """A set of cores as a taskset list: {2, 3, 4, 8} -> "2-4,8"."""
    spans = []
    for core in sorted(cores):
        if spans and core == spans[-1][1] + 1:
            spans[-1][1] = core
        else:
            spans.append([core, core])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in spans)


def cpu_list(text):
    """The cores of a taskset list ("0,1", "2-5,8"), or None when it is not one."""
    cores = set()
    try:
        for part in text.split(","):
            low, _, high = part.partition("-")
            cores.update(range(int(low), int(high or low) + 1))
    except ValueError:
        return None
    return cores or None


if __name__ == "__main__":
    main()
