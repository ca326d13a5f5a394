#!/usr/bin/env python3
"""Generates the benchmark's sites from the program's built-in layout.

Usage: make_sites.py --layout LAYOUT --out DIR

LAYOUT is the output of sorvane_print_layout (index pages, lead entries,
entry prefix, fixed entries). Every site is a folder below DIR, served at
/<site>/ so one server holds them all:

  big     one 1 GiB archive (the first row: the first page's lead entry); the
          other lead entries and the fixed entries are 1 kB each.
  small   2,000 archives of 1 to 60 kB linked from the three section index
          pages, plus the lead and fixed entries (2,026 rows).
  list    four index pages of 20,000 links each: 20,000 archive links on each
          section page, 20,000 links on the misc page that no rule takes (so
          List reads the four pages alone). No archives.
  latency 200 archives of 1 to 60 kB, plus the lead and fixed entries.
  rows    100,000 rows: archives of 100 to 1,000 bytes linked from the three
          section pages (a third each), plus the lead and fixed entries.

Each site folder also holds files.txt: the site path of every archive in the
order of the catalogue rows, which the command-line peers fetch.

Archive times are fixed (2024-05-01 plus one second per archive), so the
server's Last-Modified stays the same across runs. A site is rebuilt only
when its folder lacks the stamp of this generator's settings.
"""

import argparse
import calendar
import json
import os
import random
import shutil
import sys

KB = 1000
MIB = 1024 * 1024
ARCHIVE_TIME = calendar.timegm((2024, 5, 1, 0, 0, 0))
PAGE_TIME = calendar.timegm((2024, 4, 1, 0, 0, 0))
STAMP = ".bench-site"
GENERATOR_VERSION = 1

SITES = {
    "big": {"linked": 0, "misc_links": 0, "big_lead": 1024 * MIB, "small": (KB, KB)},
    "small": {"linked": 2000, "misc_links": 0, "big_lead": 0, "small": (1 * KB, 60 * KB)},
    "list": {"linked": 60000, "misc_links": 20000, "big_lead": 0, "small": None},
    "latency": {"linked": 200, "misc_links": 0, "big_lead": 0, "small": (1 * KB, 60 * KB)},
    # "rows" counts the catalogue rows: the linked archives are what the lead
    # and fixed entries leave of it.
    "rows": {"rows": 100000, "misc_links": 0, "big_lead": 0, "small": (100, 1 * KB)},
}


class Layout:
    def __init__(self):
        self.sections = []  # (page path, lead entry)
        self.misc = None
        self.prefix = None
        self.fixed = []


def read_layout(path):
    layout = Layout()
    with open(path, encoding="utf-8") as f:
        for raw in f:
            fields = raw.split()
            if fields[:2] == ["index", "section"]:
                layout.sections.append((fields[2], fields[3]))
            elif fields[:2] == ["index", "misc"]:
                layout.misc = fields[2]
            elif fields[:1] == ["entry-prefix"]:
                layout.prefix = fields[1]
            elif fields[:1] == ["fixed"]:
                layout.fixed.append(fields[1])
    if len(layout.sections) != 3 or not layout.misc or not layout.prefix or not layout.fixed:
        sys.exit(f"{path}: not a layout printed by sorvane_print_layout")
    return layout


def page_html(title, hrefs):
    lines = ["<!DOCTYPE html>", "<html>", "<head>", '<meta charset="utf-8">', f"<title>{title}</title>",
             "</head>", "<body>", f"<h1>{title}</h1>", "<ul>"]
    lines += [f'<li><a href="{h}">{h}</a></li>' for h in hrefs]
    lines += ["</ul>", "</body>", "</html>", ""]
    return "\n".join(lines).encode("utf-8")


def write_file(root, site_path, data, timestamp):
    path = os.path.join(root, *site_path.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (timestamp, timestamp))


def write_big_file(root, site_path, size, timestamp):
    # Real blocks on disk (not a sparse file), the same random block repeated.
    path = os.path.join(root, *site_path.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = random.Random(site_path).randbytes(4 * MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)
    os.utime(path, (timestamp, timestamp))


def generate(layout, name, shape, root):
    rng = random.Random(name)
    entry_folder = layout.prefix.replace("\\", "/")
    if "rows" in shape:
        linked = shape["rows"] - len(layout.sections) - len(layout.fixed)
    else:
        linked = shape["linked"]
    per_page = [linked // 3 + (1 if i < linked % 3 else 0) for i in range(3)]
    archives = []  # site paths in row order
    number = 0
    for page_index, ((page, lead), count) in enumerate(zip(layout.sections, per_page)):
        hrefs = []
        for _ in range(count):
            number += 1
            hrefs.append(f"{number:05d}_Sample.htm")
        # Links to the other index pages: "../" links, which no rule takes.
        nav = ["../" + p.split("/", 1)[1] for p, _ in layout.sections if p != page]
        write_file(root, page, page_html(f"{name} section {page_index + 1}", nav + hrefs), PAGE_TIME)
        archives.append(lead)
        archives += [entry_folder + h[:-len(".htm")] + ".zip" for h in hrefs]
    misc_hrefs = [f"../zip/{i:05d}_Other.zip" for i in range(shape["misc_links"])]
    write_file(root, layout.misc, page_html(f"{name} misc", misc_hrefs), PAGE_TIME)
    archives += layout.fixed

    if shape["small"] is not None:
        low, high = shape["small"]
        for i, site_path in enumerate(archives):
            timestamp = ARCHIVE_TIME + i
            if i == 0 and shape["big_lead"]:
                write_big_file(root, site_path, shape["big_lead"], timestamp)
            else:
                write_file(root, site_path, rng.randbytes(rng.randint(low, high)), timestamp)
        with open(os.path.join(root, "files.txt"), "w", encoding="utf-8") as f:
            f.writelines(p + "\n" for p in archives)
    rows = len(archives)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--layout", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    layout = read_layout(args.layout)
    os.makedirs(args.out, exist_ok=True)
    for name, shape in SITES.items():
        root = os.path.join(args.out, name)
        stamp = json.dumps({"version": GENERATOR_VERSION, "shape": shape,
                            "sections": layout.sections, "misc": layout.misc,
                            "prefix": layout.prefix, "fixed": layout.fixed}, sort_keys=True)
        stamp_path = os.path.join(root, STAMP)
        if os.path.exists(stamp_path) and open(stamp_path, encoding="utf-8").read() == stamp:
            print(f"site {name}: up to date in {root}")
            continue
        staging = root + ".tmp"
        shutil.rmtree(staging, ignore_errors=True)
        os.makedirs(staging)
        rows = generate(layout, name, shape, staging)
        with open(os.path.join(staging, STAMP), "w", encoding="utf-8") as f:
            f.write(stamp)
        shutil.rmtree(root, ignore_errors=True)
        os.rename(staging, root)
        print(f"site {name}: {rows} catalogue rows in {root}")


if __name__ == "__main__":
    main()
