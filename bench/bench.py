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
  wget        wget -N -x -nH -i list

Work items: big-fresh (one 1 GiB archive), small-fresh and small-uptodate
(2,026 archives), list (4 x 20,000 links, against reading the pages with the
catalogue code alone), cancel (Cancel during the 1 GiB body to the summary),
latency-fresh and latency-uptodate (226 archives behind 20 ms round trips).
Peak memory is the child's ru_maxrss (wait4) during the 1 GiB case, and for
the window the driver's VmHWM over the Download alone.
"""

import argparse
import datetime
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

CASES = ["big", "small", "list", "cancel", "latency"]
RUN_TIMEOUT = 900  # seconds; no contestant waits longer than this
MIB_KIB = 1024

# (work item, contestant, reference, limit): contestant time <= limit x reference.
# "peer" is the faster of curl and wget.
TARGETS = [
    ("big-fresh", "window", "curl", 1.0),
    ("big-fresh", "mirror-j1", "curl", 1.0),
    ("big-fresh", "mirror-j4", "curl", 1.0),
    ("small-fresh", "window", "wget", 1.0),
    ("small-fresh", "mirror-j1", "peer", 0.8),
    ("small-fresh", "mirror-j4", "peer", 0.4),
    ("small-uptodate", "window", "wget", 1.0),
    ("small-uptodate", "mirror-j1", "peer", 0.8),
    ("small-uptodate", "mirror-j4", "peer", 0.4),
    ("list", "window", "fetch+parse", 2.0),
    ("latency-uptodate", "window", "wget", 1.1),
    ("latency-uptodate", "mirror-j1", "wget", 1.1),
    ("latency-uptodate", "mirror-j4", "wget", 1.1),
    ("latency-fresh", "window", "wget", 2.1),
    ("latency-fresh", "mirror-j4", "wget", 0.6),
]
MEMORY_TARGETS_MIB = {"window": 64, "mirror-j1": 24, "mirror-j4": 24, "mirror": 24}
CANCEL_TARGET_S = 0.100


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_child(argv, env=None):
    """Runs argv to its end; returns (seconds, peak RSS KiB, exit status, stdout, stderr).

    The child is reaped with wait4 so its own ru_maxrss comes back; a timer
    kills it after RUN_TIMEOUT, so no run waits for ever."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)
        killer = threading.Timer(RUN_TIMEOUT, lambda: os.kill(child.pid, signal.SIGKILL))
        killer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
        finally:
            killer.cancel()
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        text_out, text_err = out.read().decode(errors="replace"), err.read().decode(errors="replace")
    status = child.returncode if child.returncode != -signal.SIGKILL else "killed (timeout)"
    return elapsed, usage.ru_maxrss, status, text_out, text_err


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = args.build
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

    def site_url(self, site, relay=False):
        return (self.args.relay if relay else self.args.server) + site + "/"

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

    def record(self, item, contestant, seconds, peak_kib=None, ok=True, detail=None):
        entry = {"seconds": seconds, "peak_kib": peak_kib, "ok": ok}
        if detail:
            entry["detail"] = detail
        self.results.setdefault(item, {}).setdefault(contestant, []).append(entry)
        shown = "failed" if seconds is None or not ok else f"{seconds:.3f} s"
        log(f"    {item:<17} {contestant:<11} {shown}" + (f"  ({detail})" if detail and not ok else ""))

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

    # ---- the contestants' passes: each returns (seconds, peak KiB, ok, detail) ----

    def run_mirror(self, contestant, site, relay):
        argv = [self.mirror, "--site", self.site_url(site, relay), "--to", self.dest(contestant), "--quiet"]
        if contestant != "mirror":
            argv[1:1] = ["--jobs", contestant.split("-j")[1]]
        seconds, peak, status, _, err = run_child(argv, env=self.env)
        ok = status == 0
        return seconds, peak, ok, None if ok else f"exit {status}: {err.strip()[:200]}"

    def run_curl(self, contestant, site, relay):
        config = os.path.join(self.args.data, f"curl-{site}.cfg")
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
        seconds, peak, status, _, err = run_child(["curl", "-K", config], env=self.env)
        ok = status == 0
        return seconds, peak, ok, None if ok else f"exit {status}: {err.strip()[:200]}"

    def run_wget(self, contestant, site, relay):
        listing = os.path.join(self.args.data, f"wget-{site}-{'relay' if relay else 'direct'}.txt")
        base = self.site_url(site, relay)
        with open(listing, "w", encoding="utf-8") as f:
            f.writelines(f"{base}{path}\n" for path in self.files(site))
        argv = ["wget", "-N", "-x", "-nH", "--cut-dirs=1", "-q", "-P", self.dest(contestant), "-i", listing]
        seconds, peak, status, _, err = run_child(argv, env=self.env)
        ok = status == 0
        return seconds, peak, ok, None if ok else f"exit {status}: {err.strip()[:200]}"

    def run_window(self, site, relay, steps, extra=()):
        argv = [self.driver, "--site", self.site_url(site, relay), "--to", self.dest("window"),
                "--steps", ",".join(steps), *extra]
        seconds, peak, status, out, err = run_child(argv, env=self.env)
        try:
            report = json.loads(out.strip().splitlines()[-1])
        except (ValueError, IndexError):
            report = {"ok": False, "error": f"exit {status}: {err.strip()[-300:]}"}
        report["process_peak_kib"] = peak
        return report

    # ---- the cases ----

    def transfer_case(self, site, items, relay, round_index):
        """A fresh pass (and an up-to-date pass when two items are named) per contestant."""
        fresh, uptodate = items[0], (items[1] if len(items) > 1 else None)
        order = rotate(["window", *self.mirror_contestants(), "curl", "wget"], round_index)
        for contestant in order:
            self.clear(contestant)
            if contestant == "window":
                steps = ["list", "download"] + (["download"] if uptodate else [])
                report = self.run_window(site, relay, steps)
                downloads = [s for s in report.get("steps", []) if s["step"] == "download"]
                ok = bool(report.get("ok"))
                detail = None if ok else json.dumps(report)[:300]
                if ok and (problem := self.check_files(site, "window")):
                    ok, detail = False, problem
                for item, step in zip(items, downloads):
                    self.record(item, "window", step["seconds"], step.get("peak_rss_kib"), ok, detail)
                if len(downloads) < len(items):
                    for item in items[len(downloads):]:
                        self.record(item, "window", None, None, False, detail)
            else:
                runner = {"curl": self.run_curl, "wget": self.run_wget}.get(contestant, self.run_mirror)
                passes = [fresh] + ([uptodate] if uptodate else [])
                for n, item in enumerate(passes):
                    if n:
                        os.sync()
                    seconds, peak, ok, detail = runner(contestant, site, relay)
                    if ok and (problem := self.check_files(site, contestant)):
                        ok, detail = False, problem
                    self.record(item, contestant, seconds, peak, ok, detail)
            shutil.rmtree(self.dest(contestant), ignore_errors=True)

    def list_case(self, round_index):
        for contestant in rotate(["window", "fetch+parse", "curl-fetch"], round_index):
            if contestant == "window":
                report = self.run_window("list", False, ["list"])
                step = (report.get("steps") or [{}])[0]
                ok = bool(report.get("ok"))
                self.record("list", "window", step.get("seconds"), None, ok,
                            f"{step.get('rows')} rows" if ok else json.dumps(report)[:300])
            elif contestant == "fetch+parse":
                argv = [self.driver, "--site", self.site_url("list"), "--catalogue-only"]
                _, _, status, out, err = run_child(argv, env=self.env)
                try:
                    report = json.loads(out.strip().splitlines()[-1])
                except (ValueError, IndexError):
                    report = {"ok": False}
                self.record("list", "fetch+parse", report.get("seconds"), None, bool(report.get("ok")),
                            f"{report.get('rows')} rows")
            else:
                # The four pages alone over one connection, for comparison.
                pages = [line.split()[2] for line in open(os.path.join(self.args.data, "layout.txt"))
                         if line.startswith("index ")]
                argv = ["curl", "-s", "-f"]
                for page in pages:
                    argv += ["-o", "/dev/null", self.site_url("list") + page]
                seconds, _, status, _, _ = run_child(argv, env=self.env)
                self.record("list", "curl-fetch", seconds, None, status == 0)

    def cancel_case(self):
        self.clear("window")
        report = self.run_window("big", False, ["list", "download"], ["--cancel-at", "0.25"])
        step = next((s for s in report.get("steps", []) if s["step"] == "download"), {})
        value = step.get("cancel_to_summary_s")
        self.record("cancel", "window", value, None, bool(report.get("ok")) and value is not None,
                    None if value is not None else json.dumps(report)[:300])
        shutil.rmtree(self.dest("window"), ignore_errors=True)

    def run(self):
        cases = self.args.only or CASES
        for r in range(self.args.rounds):
            log(f"==> Round {r + 1} of {self.args.rounds}")
            for case in cases:
                if case == "big":
                    self.transfer_case("big", ["big-fresh"], False, r)
                elif case == "small":
                    self.transfer_case("small", ["small-fresh", "small-uptodate"], False, r)
                elif case == "list":
                    self.list_case(r)
                elif case == "cancel":
                    self.cancel_case()
                elif case == "latency":
                    self.transfer_case("latency", ["latency-fresh", "latency-uptodate"], True, r)
        shutil.rmtree(self.dest_root, ignore_errors=True)


def rotate(items, n):
    n %= len(items)
    return items[n:] + items[:n]


def median_of(runs):
    values = [r["seconds"] for r in runs if r["ok"] and r["seconds"] is not None]
    return statistics.median(values) if values else None


def summarise(bench):
    items = {}
    for item, by_contestant in bench.results.items():
        medians = {c: median_of(runs) for c, runs in by_contestant.items()}
        peers = [medians.get(p) for p in ("curl", "wget") if medians.get(p) is not None]
        best_peer = min(peers) if peers else None
        reference = medians.get("fetch+parse") if item == "list" else best_peer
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
        if not bench.has_jobs and item != "list" and item != "cancel":
            for missing in ("mirror-j1", "mirror-j4"):
                rows[missing] = {"median_s": None, "missing": True}
        items[item] = {"reference": "fetch+parse" if item == "list" else "best of curl and wget",
                       "contestants": rows}
    return items


def check_targets(bench, items):
    checks = []
    for item, contestant, ref, limit in TARGETS:
        data = items.get(item, {}).get("contestants", {})
        if item not in items:
            continue
        if ref == "peer":
            refs = [data.get(p, {}).get("median_s") for p in ("curl", "wget")]
            refs = [v for v in refs if v is not None]
            ref_value = min(refs) if refs else None
        else:
            ref_value = data.get(ref, {}).get("median_s")
        measured = contestant
        if contestant == "mirror-j1" and data.get("mirror-j1", {}).get("missing") and "mirror" in data:
            # Without --jobs the plain command is the sequential one --jobs 1 keeps.
            measured = "mirror"
        value = data.get(measured, {}).get("median_s")
        ratio = value / ref_value if value is not None and ref_value else None
        checks.append({"item": item, "contestant": contestant if measured == contestant else f"{measured} (for {contestant})",
                       "against": ref, "limit": limit,
                       "ratio": ratio, "met": (ratio <= limit) if ratio is not None else None})
    big = items.get("big-fresh", {}).get("contestants", {})
    for contestant, limit in MEMORY_TARGETS_MIB.items():
        peak = big.get(contestant, {}).get("peak_mib")
        if peak is not None:
            checks.append({"item": "peak memory (MiB)", "contestant": contestant, "against": "MiB",
                           "limit": limit, "ratio": peak, "met": peak <= limit})
    cancel = items.get("cancel", {}).get("contestants", {}).get("window", {}).get("median_s")
    if cancel is not None:
        checks.append({"item": "cancel (s)", "contestant": "window", "against": "s",
                       "limit": CANCEL_TARGET_S, "ratio": cancel, "met": cancel <= CANCEL_TARGET_S})
    return checks


def fmt(value, pattern):
    return "-" if value is None else format(value, pattern)


def print_table(items, checks, bench):
    order = ["big-fresh", "small-fresh", "small-uptodate", "list", "cancel", "latency-fresh", "latency-uptodate"]
    contestant_order = ["window", "mirror-j1", "mirror-j4", "mirror", "curl", "wget", "fetch+parse", "curl-fetch"]
    lines = ["| work | contestant | median s | ratio | peak MiB | runs |", "|---|---|---:|---:|---:|---|"]
    for item in order:
        if item not in items:
            continue
        rows = items[item]["contestants"]
        for contestant in sorted(rows, key=lambda c: contestant_order.index(c) if c in contestant_order else 99):
            row = rows[contestant]
            if row.get("missing"):
                lines.append(f"| {item} | {contestant} | missing | | | option --jobs not available |")
                continue
            runs = ", ".join(fmt(v, ".3f") for v in row["runs_s"])
            if row["failed_runs"]:
                runs += f" ({row['failed_runs']} failed)"
            ratio = "-" if row["ratio"] is None else f"{row['ratio']:.2f}x"
            lines.append(f"| {item} | {contestant} | {fmt(row['median_s'], '.3f')} | {ratio}"
                         f" | {fmt(row['peak_mib'], '.1f')} | {runs} |")
    print("\n".join(lines))
    print()
    print("| target | contestant | against | limit | measured | met |")
    print("|---|---|---|---:|---:|---|")
    for c in checks:
        met = "missing" if c["met"] is None else ("yes" if c["met"] else "NO")
        print(f"| {c['item']} | {c['contestant']} | {c['against']} | {c['limit']} | {fmt(c['ratio'], '.3f')} | {met} |")
    for note in bench.notes:
        print(f"\nNote: {note}")


def git_commit(path):
    try:
        head = subprocess.run(["git", "-C", path, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", path, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True).stdout.strip()
        return head + ("-dirty" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--server", required=True, help="nginx base URL, http://127.0.0.1:PORT/")
    parser.add_argument("--relay", required=True, help="the delaying relay's base URL")
    parser.add_argument("--results", required=True, help="folder for <date>.json")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", type=lambda s: s.split(","), help="cases: " + ",".join(CASES))
    parser.add_argument("--out", help="JSON file to write instead of RESULTS/<date>.json")
    args = parser.parse_args()
    for url in (args.server, args.relay):
        if not url.startswith("http://127.0.0.1:"):
            sys.exit(f"bench: only loopback servers, not {url}")
    if args.rounds < 1:
        sys.exit("bench: --rounds must be at least 1")
    for case in args.only or []:
        if case not in CASES:
            sys.exit(f"bench: unknown case '{case}' (cases: {', '.join(CASES)})")

    bench = Bench(args)
    started = time.perf_counter()
    bench.run()
    items = summarise(bench)
    checks = check_targets(bench, items)
    print()
    print_table(items, checks, bench)

    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    now = datetime.datetime.now()
    out = args.out or os.path.join(args.results, now.strftime("%Y-%m-%d-%H%M%S") + ".json")
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    document = {
        "date": now.isoformat(timespec="seconds"),
        "commit": git_commit(source),
        "machine": {"cores": os.cpu_count(), "kernel": platform.release()},
        "rounds": args.rounds,
        "cases": args.only or CASES,
        "total_seconds": time.perf_counter() - started,
        "items": items,
        "targets": checks,
        "raw": bench.results,
        "notes": bench.notes,
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
    print(f"\nResults written to {out} ({document['total_seconds']:.0f} s)")


if __name__ == "__main__":
    main()
