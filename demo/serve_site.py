#!/usr/bin/env python3
"""Serves the generated sample site on 127.0.0.1 (Python 3 standard library).

Usage: serve_site.py --root DIR [--port N] [--log FILE] [--chaos SEED [--stall SECONDS]]

- Binds 127.0.0.1 only. --port 0 takes a free port. When ready it prints
  "serving http://127.0.0.1:PORT/" (with the real port) and flushes.
- HTTP/1.1 with persistent connections; GET and HEAD answer with
  Content-Length and Last-Modified from the file (its size and mtime).
- Content types: .htm -> "text/html" with no charset parameter (the pages
  declare their own), .zip -> "application/zip".
- DIR/redirects.txt (written by generate_site.py), lines
  "<site path> <status> <target site path>": a request for <site path> is
  answered with that status and "Location: /<target site path>".
- Folders answer 404: no listings, no index files.
- --log FILE: one line per answer, "<METHOD> <request path> <status>",
  appended and flushed at once, so tests can tell HEAD requests from GETs.
- --chaos SEED plays ordinary network trouble, the same for the same seed:
  a kept connection is dropped when the next request arrives on it (one in
  three), 10 % of requests get "503 Service Unavailable", and 20 % of
  archive bodies are cut off by a reset after part of them. Tests mirror
  through it; bench/chaos_runs.py runs the command and the window through it.
- --stall SECONDS (with --chaos) adds stalls: 5 % of answers pause that long,
  an archive half way through its body, anything else before its status line.
  Without it the chaos mode draws exactly the numbers it drew before, so a
  seed plays the same trouble as it always did.
- Nothing else is printed, apart from errors. SIGTERM stops it, and SIGINT
  too unless it was ignored when the server started.
"""

import argparse
import http.server
import os
import random
import socket
import struct
import signal
import sys
import threading
import time
import urllib.parse

# The share of answers that --stall holds up.
STALL_FRACTION = 0.05


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    extensions_map = {
        ".htm": "text/html",
        ".html": "text/html",
        ".zip": "application/zip",
        ".txt": "text/plain",
        "": "application/octet-stream",
    }

    def __init__(self, request, client_address, server):
        self.answered = 0  # answers given on this connection
        super().__init__(request, client_address, server, directory=server.root)

    def chance(self, fraction):
        with self.server.chaos_lock:
            return self.server.chaos is not None and self.server.chaos.random() < fraction

    def stalls(self):
        # Drawn only when stalls are asked for, so the other draws keep their seeds.
        return self.server.stall_seconds > 0 and self.chance(STALL_FRACTION)

    def reset_connection(self):
        # SO_LINGER 0: close() sends a reset, as a server that gave up does.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def handle_one_request(self):
        if self.answered > 0 and self.chance(1 / 3):
            # The kept connection timed out on the server's side just as a request came.
            self.raw_requestline = self.rfile.readline(65537)
            self.close_connection = True
            return
        super().handle_one_request()
        self.answered += 1

    def do_GET(self):
        if self.chance(0.10):
            self.send_busy()
            return
        archive = self.path.endswith(".zip")
        stall = self.stalls()
        if stall and not archive:
            time.sleep(self.server.stall_seconds)
        f = self.send_head()
        if f is None:
            return
        try:
            if archive and stall:
                # A server that stops sending for a while half way, then goes on.
                data = f.read()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                time.sleep(self.server.stall_seconds)
                self.wfile.write(data[len(data) // 2 :])
                return
            if archive and self.chance(0.20):
                data = f.read()
                self.wfile.write(data[: len(data) * 3 // 5])
                self.wfile.flush()
                self.reset_connection()
                return
            self.copyfile(f, self.wfile)
        finally:
            f.close()

    def do_HEAD(self):
        if self.chance(0.10):
            self.send_busy()
            return
        if self.stalls():
            time.sleep(self.server.stall_seconds)
        super().do_HEAD()

    def send_busy(self):
        self.send_response(503)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_head(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        redirect = self.server.redirects.get(path)
        if redirect is not None:
            status, target = redirect
            self.send_response(status)
            self.send_header("Location", "/" + target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if os.path.isdir(self.translate_path(self.path)):
            self.send_error(404, "File not found")
            return None
        # Size, type and Last-Modified (from the file's mtime) come from here.
        return super().send_head()

    def log_request(self, code="-", size="-"):
        log = self.server.log
        if log is None:
            return
        code = getattr(code, "value", code)
        with self.server.log_lock:
            log.write(f"{self.command} {self.path} {code}\n")
            log.flush()

    def log_message(self, format, *args):
        pass  # quiet: the request log above is the only record


class SiteServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False  # idle keep-alive connections must not hold up the exit

    def __init__(self, port, root, redirects, log, chaos_seed=None, stall_seconds=0.0):
        self.chaos = random.Random(chaos_seed) if chaos_seed is not None else None
        self.stall_seconds = stall_seconds if chaos_seed is not None else 0.0
        self.chaos_lock = threading.Lock()
        self.root = root
        self.redirects = redirects
        self.log = log
        self.log_lock = threading.Lock()
        super().__init__(("127.0.0.1", port), SiteHandler)


def read_redirects(root):
    redirects = {}
    path = os.path.join(root, "redirects.txt")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.split()
                if len(fields) == 3:
                    redirects[fields[0]] = (int(fields[1]), fields[2])
    return redirects


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the generated site folder")
    parser.add_argument("--port", type=int, default=8750, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--log", help="request log file (appended)")
    parser.add_argument("--chaos", type=int, metavar="SEED", help="play network trouble (for tests)")
    parser.add_argument("--stall", type=float, default=0.0, metavar="SECONDS",
                        help="with --chaos: hold up 5 %% of answers this long")
    args = parser.parse_args()
    if args.stall < 0 or (args.stall > 0 and args.chaos is None):
        parser.error("--stall takes SECONDS from 0 up, and only with --chaos")

    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        sys.exit(f"serve_site.py: no site at {root}")
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    try:
        server = SiteServer(args.port, root, read_redirects(root), log, args.chaos, args.stall)
    except OSError as e:
        sys.exit(f"serve_site.py: cannot listen on 127.0.0.1:{args.port}: {e.strerror}")

    def stop(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    # A background job of a script starts with SIGINT ignored: keep it so, so
    # that a Ctrl-C meant for the program in the foreground leaves the server.
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        signal.signal(signal.SIGINT, stop)
    print(f"serving http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if log is not None:
            log.close()


if __name__ == "__main__":
    main()
