#!/usr/bin/env python3
"""The window during List and Download of a 64 MiB page of links: the
longest time its thread went without serving its events in each step (what
a window manager's _NET_WM_PING would wait) and each step's resident peak.

The first section index page is 64 MiB of archive links, one a line
(`<a href="0000000.htm">0</a>`: 2,396,745 rows, the shape of page_cost.py's
10^6-link page); the other index pages are empty. A server of this script
on 127.0.0.1 serves them and answers every archive (GET and HEAD) with a
small body and one fixed date. The real window, driven in-process by
build/bench/sorvane_window_driver, runs

  list      List,
  list      List again (the 2.4 million rows of the first go first),
  subset    Uncheck all, then every --check-every-th row checked (2,397 rows),
  download  Download of those into an empty folder.

The checked rows are spread over the whole list, so the run's selection,
marks and counts move from its first row to its last. Each run is one
process; --rounds runs of each mode, the longest gap of each step reported
as the median and the worst.

  python3 bench/window_page.py --build build [--rounds 3] [--cpus 0,1]
                               [--check-every 1000] [--out FILE.json]
"""

import argparse
import email.utils
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading

MIB = 1024 * 1024
INDEX_PAGES = ["Tarvo/prelna/prelnaIndex.htm", "Tarvo/vexori/vexoriIndex.htm",
               "Tarvo/trundal/trundalIndex.htm", "Tarvo/olvaro/olvaroIndex.htm"]
LINE = b'<a href="%07d.htm">%d</a>\n'
LINE_BYTES = len(LINE % (0, 0))
ARCHIVE = b"PK\x05\x06" + b"\0" * 18  # an empty zip, 22 bytes
ARCHIVE_DATE = email.utils.formatdate(1700000000, usegmt=True)
STEPS = "list,list,subset,download"


def links_page(page_bytes):
    """page_bytes of links, one a line; the rows it gives."""
    rows = page_bytes // LINE_BYTES
    body = b"".join(LINE % (i, i % 10) for i in range(rows))
    return body + b" " * (page_bytes - len(body)), rows


class Site(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The headers and the body go out in two writes: without this the second
    # waits for the client's delayed ACK, 40 ms a request.
    disable_nagle_algorithm = True
    page = b""

    def answer(self, with_body):
        path = self.path.lstrip("/")
        if path == INDEX_PAGES[0]:
            body, kind = Site.page, "text/html"
        elif path in INDEX_PAGES:
            body, kind = b"<html></html>", "text/html"
        elif path.lower().endswith(".zip"):
            body, kind = ARCHIVE, "application/zip"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", ARCHIVE_DATE)
        self.end_headers()
        if with_body:
            self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, *args):
        pass


class Quiet(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that closes its kept connection is no error


def serve(page):
    Site.page = page
    server = Quiet(("127.0.0.1", 0), Site)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run_driver(driver, url, cpus, check_every):
    with tempfile.TemporaryDirectory(prefix="sorvane-window-page-") as home:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_STATE_HOME=os.path.join(home, "state"))
        command = [driver, "--site", url, "--to", os.path.join(home, "mirror"), "--steps", STEPS,
                   "--check-every", str(check_every)]
        if cpus:
            command = ["taskset", "-c", cpus] + command
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-2000:])
    return json.loads(done.stdout.strip().splitlines()[-1]) if done.stdout.strip() else {"ok": False}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--driver", default=None, help="the driver to run (default BUILD/bench/sorvane_window_driver)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpus", action="append", default=None,
                        help="a taskset list to pin the window to, 'all' for none; may repeat (default: all and 0,1)")
    parser.add_argument("--check-every", type=int, default=1000)
    parser.add_argument("--page-mib", type=int, default=64)
    parser.add_argument("--out", default=None)
    parser.add_argument("--label", default="")
    args = parser.parse_args()

    driver = args.driver or os.path.join(args.build, "bench", "sorvane_window_driver")
    page, rows = links_page(args.page_mib * MIB)
    modes = [("" if m == "all" else m) for m in (args.cpus if args.cpus is not None else ["all", "0,1"])]
    server = serve(page)
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    if any(modes):
        # The server keeps off the window's cores.
        pinned = {int(c) for mode in modes for c in mode.split(",") if c}
        os.sched_setaffinity(0, set(range(os.cpu_count())) - pinned or set(range(os.cpu_count())))
    print(f"page: {len(page)} bytes, {rows} links; steps {STEPS}; every {args.check_every}th row checked")

    results = {"label": args.label, "page_bytes": len(page), "page_rows": rows, "steps": STEPS,
               "check_every": args.check_every, "modes": {}}
    for mode in modes:
        runs = []
        for round_ in range(args.rounds):
            result = run_driver(driver, url, mode, args.check_every)
            runs.append(result)
            gaps = [round(s.get("longest_unserved_ms", -1)) for s in result.get("steps", [])]
            peaks = [s.get("peak_rss_kib", -1) // 1024 for s in result.get("steps", [])]
            print(f"  cores {mode or 'all'} round {round_ + 1}: ok={result.get('ok')} gaps ms {gaps} "
                  f"peaks MiB {peaks}", flush=True)
        results["modes"][mode or "all"] = runs

    print()
    print("| cores | step | rows | longest unserved ms (median, worst) | resident peak MiB (median) | seconds (median) |")
    print("|---|---|---|---|---|---|")
    for mode, runs in results["modes"].items():
        good = [r for r in runs if r.get("steps")]
        for i, name in enumerate(STEPS.split(",")):
            steps = [r["steps"][i] for r in good if i < len(r["steps"])]
            if not steps:
                continue
            gaps = [s["longest_unserved_ms"] for s in steps]
            peaks = [s.get("peak_rss_kib", -1) / 1024 for s in steps]
            secs = [s.get("seconds", 0) for s in steps]
            count = steps[-1].get("rows", steps[-1].get("checked", ""))
            print(f"| {mode} | {i + 1}. {name} | {count} | {statistics.median(gaps):.0f}, {max(gaps):.0f} | "
                  f"{statistics.median(peaks):.0f} | {statistics.median(secs):.2f} |")
    if args.out:
        with open(args.out, "w") as out:
            json.dump(results, out, indent=1)
    server.shutdown()
    return 0 if all(r.get("ok") for runs in results["modes"].values() for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
