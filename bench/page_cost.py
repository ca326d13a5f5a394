#!/usr/bin/env python3
"""What a page costs `sorvane-mirror --list`: time against the plain nest of
<div>s of the same size, and peak memory against the bound of 16 bytes a page
byte, 100 a row and 32 MiB.

Each page is the first section index page of a site served on 127.0.0.1 by a
server of this script (the other index pages are small); every run is one
`sorvane-mirror --list` under /usr/bin/time -v, its median of --rounds taken.

  python3 bench/page_cost.py --mirror build/sorvane-mirror [--rounds 3]
                             [--only nest|memory] [--levels 50000,100000]
                             [--out bench/results/FILE.json] [--label TEXT]
"""

import argparse
import http.server
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time

MIB = 1024 * 1024
INDEX_PAGES = ["Tarvo/prelna/prelnaIndex.htm", "Tarvo/vexori/vexoriIndex.htm",
               "Tarvo/trundal/trundalIndex.htm", "Tarvo/olvaro/olvaroIndex.htm"]
BOTTOM = b'<a href="../zip/Bottom.zip">x</a>'

# The shapes of a nest: what goes before it, the piece repeated, what goes after.
NESTS = [
    ("plain <div>", b"", b"<div>", b""),
    ("end tags between (<div></x>)", b"", b"<div></x>", b""),
    ("nested <rb>", b"", b"<rb>", b""),
    ("nested <rt>", b"", b"<rt>", b""),
    ("<svg><foreignObject> then <section>", b"<svg><foreignObject>", b"<section>", b""),
    ("<math><mi> then <section>", b"<math><mi>", b"<section>", b""),
    ("comment closed by --!>", b"<!-- x --!>", b"<div>", b"-->"),
    ("unquoted value with = (<span a=b=\"c>)", b'<span a=b="c>', b"<div>", b""),
    ("nested <table><tr><td>", b"", b"<table><tr><td>", b""),
    ("nested <template>", b"", b"<template>", b""),
]


def memory_pages():
    """Dense flat pages: name, body, rows the section rule takes from it."""
    br = b"<br>" * (16 * 1000 * 1000 // 4)
    anchors = b"<a>" * (12 * 1000 * 1000 // 3)
    links = b"".join(b'<a href="%07d.htm">%d</a>\n' % (i, i % 10) for i in range(1000000))
    listed = (b"<!DOCTYPE html>\n<html><head><title>x</title></head><body><ul>\n"
              + b"".join(b'<li><a href="%06d_L.htm">L%06d</a></li>\n' % (i, i) for i in range(100000))
              + b"</ul></body></html>\n")
    return [
        ("16 MB of <br>", br, 0),
        ("12 MB of <a>", anchors, 0),
        ("10^6 archive links (%d MB)" % (len(links) // 1000000), links, 1000000),
        ("10^5 links in a list (%.1f MB)" % (len(listed) / 1e6), listed, 100000),
    ]


class Pages(http.server.BaseHTTPRequestHandler):
    first = b""

    def do_GET(self):
        path = self.path.lstrip("/")
        if path == INDEX_PAGES[0]:
            body = Pages.first
        elif path in INDEX_PAGES:
            body = b"<html></html>"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def run_list(mirror, url):
    """Seconds, peak KiB and rows printed by one --list."""
    started = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-v", mirror, "--site", url, "--list"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    seconds = time.monotonic() - started
    peak = re.search(rb"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    rows = done.stdout.count(b"\n") - 26  # less the lead and fixed entries
    return seconds, int(peak.group(1)) if peak else None, rows, done.returncode


def measure(mirror, url, page, rounds):
    Pages.first = page
    runs = [run_list(mirror, url) for _ in range(rounds)]
    return {
        "seconds": statistics.median(r[0] for r in runs),
        "peak_kib": statistics.median(r[1] for r in runs if r[1] is not None),
        "rows": runs[0][2],
        "status": runs[0][3],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--mirror", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["nest", "memory"])
    parser.add_argument("--levels", default="50000,100000")
    parser.add_argument("--out")
    parser.add_argument("--label", default="")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_address[1]
    results = {"label": args.label, "mirror": args.mirror, "rounds": args.rounds, "nests": [], "memory": []}

    if args.only in (None, "nest"):
        levels = [int(n) for n in args.levels.split(",")]
        plain = {}
        print("%-42s %8s %9s %7s %8s" % ("shape", "levels", "seconds", "ratio", "bytes"))
        for name, before, piece, after in NESTS:
            for n in levels:
                page = before + piece * n + BOTTOM + after
                if name.startswith("plain"):
                    reference = page
                else:
                    # The plain nest of the same size is the reference.
                    reference = b"<div>" * (len(page) // 5)
                    if len(page) not in plain:
                        plain[len(page)] = measure(args.mirror, url, reference, args.rounds)["seconds"]
                row = measure(args.mirror, url, page, args.rounds)
                if name.startswith("plain"):
                    plain[len(page)] = row["seconds"]
                row.update({"shape": name, "levels": n, "bytes": len(page),
                            "plain_seconds": plain[len(page)],
                            "ratio": row["seconds"] / plain[len(page)] if plain[len(page)] else None})
                results["nests"].append(row)
                print("%-42s %8d %9.3f %7.2f %8d" % (name, n, row["seconds"], row["ratio"] or 0, len(page)),
                      flush=True)

    if args.only in (None, "memory"):
        print("%-34s %10s %8s %10s %10s %6s" % ("page", "bytes", "rows", "peak MiB", "bound MiB", "within"))
        for name, page, rows in memory_pages():
            row = measure(args.mirror, url, page, args.rounds)
            bound_kib = (16 * len(page) + 100 * rows + 32 * MIB) // 1024
            row.update({"page": name, "bytes": len(page), "expected_rows": rows, "bound_kib": bound_kib,
                        "within": row["peak_kib"] <= bound_kib,
                        "peak_per_page_byte": row["peak_kib"] * 1024 / len(page)})
            results["memory"].append(row)
            print("%-34s %10d %8d %10.0f %10.0f %6s" % (name, len(page), row["rows"], row["peak_kib"] / 1024,
                                                       bound_kib / 1024, row["within"]), flush=True)

    server.shutdown()
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
