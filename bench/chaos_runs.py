#!/usr/bin/env python3
"""Mirrors the sample site through seeded network trouble and checks every archive.

Usage: chaos_runs.py [--build DIR] [--seeds 1-15] [--stall 3]
                     [--runs cli1,cli,window] [--out FILE.md] [--timeout 600]
                     [--mirror-args '--tries 9'] [--url URL [--site DIR]]

For each seed and each kind of run, a fresh copy of the generated site
(BUILD/demo/site) is served by demo/serve_site.py --chaos SEED --stall S
(kept connections dropped, 10 % of answers "503", 20 % of archive bodies
reset part way, 5 % of answers held up S seconds), and mirrored into an empty
folder with the default settings:

  cli1    sorvane-mirror --site URL --to DIR --jobs 1
  cli     sorvane-mirror --site URL --to DIR          (the default lanes)
  window  sorvane_window_driver --site URL --to DIR   (List, then Download,
          the real window under the offscreen platform; its exit is 0 when
          every page was read, the summary came and no row failed)

Each run gets its own XDG_CONFIG_HOME and XDG_STATE_HOME, so no settings are
read from the user's and the run log stays beside the result. A run passes
when it exits 0 and every archive of expected-files.txt is byte-identical to
the site's file. The table (seed, run, exit, identical files, seconds) goes to
standard output and, with --out, to a Markdown file; a failed run keeps its
folder (its log under state/sorvane/) and the table names it.

--url URL mirrors a server started elsewhere (bench/chaos_nginx.sh: nginx
answering 503 to a share of requests and closing kept connections) instead;
the seeds then only number the runs.

With several lanes the server's draws fall to the requests in the order they
arrive, so a seed fixes the trouble exactly only with one lane.
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        if "-" in part:
            first, last = part.split("-")
            seeds.extend(range(int(first), int(last) + 1))
        else:
            seeds.append(int(part))
    return seeds


def expected_files(site):
    with open(os.path.join(site, "expected-files.txt"), encoding="utf-8") as f:
        return [line.split(" ", 1) for line in f.read().splitlines() if line]


def serve(site, seed, stall, log):
    server = subprocess.Popen(
        [sys.executable, os.path.join(SOURCE, "demo", "serve_site.py"), "--root", site, "--port", "0",
         "--log", log, "--chaos", str(seed), "--stall", str(stall)],
        stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline().strip()
    if not line.startswith("serving "):
        server.kill()
        raise RuntimeError(f"serve_site.py did not start: {line!r}")
    return server, line.split(" ", 1)[1]


def command_for(kind, build, url, save, extra=()):
    if kind == "window":
        return [os.path.join(build, "bench", "sorvane_window_driver"), "--site", url, "--to", save,
                "--steps", "list,download"]
    args = [os.path.join(build, "sorvane-mirror"), "--site", url, "--to", save]
    return args + (["--jobs", "1"] if kind == "cli1" else []) + list(extra)


def one_run(build, generated, seed, kind, stall, timeout, keep_root, fixed_url=None, extra=()):
    os.makedirs(keep_root, exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"chaos-{seed}-{kind}-", dir=keep_root)
    site = generated if fixed_url else os.path.join(work, "site")
    if not fixed_url:
        shutil.copytree(generated, site, symlinks=True)
    save = os.path.join(work, "save")
    os.mkdir(save)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_STATE_HOME=os.path.join(work, "state"),
               QT_QPA_PLATFORM="offscreen")
    server, url = (None, fixed_url) if fixed_url else serve(site, seed, stall, os.path.join(work, "requests.log"))
    start = time.monotonic()
    try:
        with open(os.path.join(work, "stdout.txt"), "w") as out, open(os.path.join(work, "stderr.txt"), "w") as err:
            code = subprocess.run(command_for(kind, build, url, save, extra), env=env, stdout=out, stderr=err,
                                  stdin=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        code = "timeout"
    seconds = time.monotonic() - start
    if server is not None:
        server.terminate()
        server.wait()
    files = expected_files(site)
    identical = sum(1 for site_path, source in files
                    if os.path.isfile(os.path.join(save, site_path))
                    and filecmp.cmp(os.path.join(save, site_path), os.path.join(site, source), shallow=False))
    passed = code == 0 and identical == len(files)
    if passed:
        shutil.rmtree(work)
    return {"seed": seed, "kind": kind, "exit": code, "identical": identical, "files": len(files),
            "seconds": seconds, "passed": passed, "kept": None if passed else work}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.environ.get("SORVANE_BUILD_DIR", os.path.join(SOURCE, "build")))
    parser.add_argument("--seeds", default="1-15")
    parser.add_argument("--stall", type=float, default=3.0)
    parser.add_argument("--runs", default="cli1,cli")
    parser.add_argument("--out", help="also write the table here (Markdown)")
    parser.add_argument("--timeout", type=float, default=600.0, help="seconds a run may take")
    parser.add_argument("--url", help="mirror this server instead (serving --site); SEED only numbers the runs")
    parser.add_argument("--site", help="with --url: the site folder it serves (default: the generated one)")
    parser.add_argument("--mirror-args", default="", help="more arguments for the command (not the window), e.g. '--tries 9'")
    parser.add_argument("--keep", default=tempfile.gettempdir(), help="where failed runs' folders stay")
    args = parser.parse_args()

    generated = args.site or os.path.join(args.build, "demo", "site")
    if not os.path.isfile(os.path.join(generated, "expected-files.txt")):
        sys.exit(f"chaos_runs.py: no generated site in {generated} (build the demo_site target)")
    kinds = args.runs.split(",")
    lanes = {"cli1": "1", "cli": "default (128)", "window": "1 (the window's)"}
    rows = ["| seed | run | lanes | exit | files identical | seconds |", "|---:|---|---|---:|---:|---:|"]
    print("\n".join(rows), flush=True)
    results = []
    for seed in parse_seeds(args.seeds):
        for kind in kinds:
            r = one_run(args.build, generated, seed, kind, args.stall, args.timeout, args.keep, args.url,
                        args.mirror_args.split())
            results.append(r)
            note = "" if r["passed"] else f" FAILED, kept in {r['kept']}"
            row = (f"| {seed} | {'window' if kind == 'window' else 'command'} | {lanes[kind]} | {r['exit']} | "
                   f"{r['identical']}/{r['files']} | {r['seconds']:.1f} |{note}")
            rows.append(row)
            print(row, flush=True)
    summary = [f"{kind}: {sum(r['passed'] for r in results if r['kind'] == kind)} of "
               f"{sum(1 for r in results if r['kind'] == kind)} passed" for kind in kinds]
    print("\n".join(summary))
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write("\n".join(rows) + "\n\n" + "\n".join(f"- {s}" for s in summary) + "\n")
    return 0 if all(r["passed"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
