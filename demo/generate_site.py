#!/usr/bin/env python3
"""Generates Sorvane's sample site: the four index pages, the sample pages and
a real zip archive for every entry the catalogue will hold.

Usage: generate_site.py --layout LAYOUT --out DIR

LAYOUT is the output of sorvane_print_layout (the program's built-in layout:
index pages, lead entries, sample page folder, entry prefix, fixed entries),
so the site always matches what the program asks for. Python 3 standard
library only; the output is the same on every run (contents and file times).

Files written below DIR:

  <site path>             the pages and archives, at their paths below the
                          site root (e.g. Tarvo/prelna/prelnaIndex.htm,
                          Tarvo/zip/012_Intro.zip, Tarvo/kitpack/...).
  expected-catalogue.txt  the rows that List must produce, in order, one per
                          line (UTF-8, LF): the catalogue entries exactly as the
                          program shows them, parsed entries with backslashes
                          (Tarvo\\zip\\012_Intro.zip), built-in ones with "/".
                          Worked out here from the links this script writes,
                          by the program's link rules, reimplemented below.
  expected-files.txt      one line per distinct archive, in the order of first
                          appearance in the catalogue: "<site path> <file>",
                          separated by one space. <site path> is the path below
                          the site root that the program requests (the entry
                          with "\\" read as "/"); the local copy lies at the
                          save folder followed by that path. <file> is the file
                          below DIR whose bytes and time the server answers
                          with; it differs from <site path> only for a
                          redirected archive.
  redirects.txt           "<site path> <status> <target site path>" per line;
                          serve_site.py answers a request for <site path> with
                          that status and a Location of "/<target site path>".
  .sorvane-demo-site      marker: DIR may be replaced by the next run.

Paths hold no blanks. Every archive gets a fixed modification time (2024-05-01
00:00 UTC plus one hour per archive, in expected-files order) so the server's
Last-Modified stays the same across runs and restarts.

The redirect: the lead entry of the second section index page (imgkit.zip) is
answered with "302 Found" to moved/imgkit.zip in the same folder. An archive
is redirected rather than an index page because the program follows
redirects only from its first download on; a redirected index page would fail
every List before that and always show the partial-failure message. HEAD
requests of a download run follow redirects, so the archive exercises them.
"""

import argparse
import calendar
import io
import os
import posixpath
import random
import shutil
import sys
import time
import zipfile
from html.parser import HTMLParser

MARKER = ".sorvane-demo-site"
ARCHIVE_TIME_BASE = calendar.timegm((2024, 5, 1, 0, 0, 0))
PAGE_TIME_BASE = calendar.timegm((2024, 4, 1, 0, 0, 0))
HOUR = 3600
KIB = 1024
MIB = 1024 * 1024

# --------------------------------------------------------------------------
# The program's link rules, kept here on their own (no C++ is imported), so
# that the expected catalogue is an independent statement of the result.
# --------------------------------------------------------------------------


def _fold(ch):
    # Only A-Z are compared without regard to case.
    return ch.upper() if "a" <= ch <= "z" else ch


def _fold_text(text):
    return "".join(_fold(c) for c in text)


def _parse_mask(mask):
    tokens = []
    i = 0
    while i < len(mask):
        c = mask[i]
        if c == "*":
            tokens.append(("*",))
            i += 1
        elif c == "?":
            tokens.append(("?",))
            i += 1
        elif c == "[":
            end = mask.index("]", i + 1)
            body = mask[i + 1:end]
            negate = body.startswith("!")
            if negate:
                body = body[1:]
            ranges = []
            j = 0
            while j < len(body):
                if j + 2 < len(body) and body[j + 1] == "-":
                    ranges.append((body[j], body[j + 2]))
                    j += 3
                else:
                    ranges.append((body[j], body[j]))
                    j += 1
            tokens.append(("set", negate, ranges))
            i = end + 1
        else:
            tokens.append(("lit", c))
            i += 1
    return tokens


def _token_matches(token, ch):
    if token[0] == "?":
        return True
    if token[0] == "lit":
        return _fold(token[1]) == _fold(ch)
    _, negate, ranges = token
    hit = any(lo <= ch <= hi or _fold(lo) <= _fold(ch) <= _fold(hi) for lo, hi in ranges)
    return hit != negate


def matches_mask(text, mask):
    """Whole-text match; "*" crosses "/" and "\\", "?" one char, "[..]" sets."""
    tokens = _parse_mask(mask)
    # reachable[i]: the tokens so far can consume exactly text[:i]
    reachable = [True] + [False] * len(text)
    for token in tokens:
        nxt = [False] * (len(text) + 1)
        if token[0] == "*":
            seen = False
            for i in range(len(text) + 1):
                seen = seen or reachable[i]
                nxt[i] = seen
        else:
            for i in range(len(text)):
                if reachable[i] and _token_matches(token, text[i]):
                    nxt[i + 1] = True
        reachable = nxt
    return reachable[len(text)]


def replace_ignore_case(text, pattern, replacement):
    """Left to right, every occurrence; inserted text is never rescanned."""
    out = []
    folded_pattern = _fold_text(pattern)
    i = 0
    while i < len(text):
        if _fold_text(text[i:i + len(pattern)]) == folded_pattern:
            out.append(replacement)
            i += len(pattern)
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def contains_ignore_case(text, pattern):
    return _fold_text(pattern) in _fold_text(text)


def clean_link(href):
    return replace_ignore_case(href, "about:", "")


def section_entry(link, prefix):
    link = replace_ignore_case(link, ".htm", ".zip")
    if matches_mask(link, "[0-9][0-9][0-9]*.zip"):
        return prefix + link
    if matches_mask(link, "[STGR][0-9][0-9]*.zip") and not contains_ignore_case(link, "S00_"):
        return prefix + link
    return None


def page_entry(link, prefix):
    if matches_mask(link, "../zip/*.zip"):
        return replace_ignore_case(link, "../zip/", prefix)
    return None


def is_misc_sample_link(link):
    return matches_mask(link, "*.htm") and not contains_ignore_case(link, "../")


# --------------------------------------------------------------------------
# Layout
# --------------------------------------------------------------------------


class Layout:
    def __init__(self):
        self.base = None
        self.sections = []  # (path, lead entry)
        self.misc = None    # path
        self.sample_folder = None
        self.entry_prefix = None
        self.folders = []
        self.fixed = []


def read_layout(path):
    layout = Layout()
    with open(path, encoding="utf-8") if path != "-" else sys.stdin as f:
        for number, raw in enumerate(f, 1):
            fields = raw.split()
            if not fields:
                continue
            key = fields[0]
            if key == "base" and len(fields) == 2:
                layout.base = fields[1]
            elif key == "index" and len(fields) == 4 and fields[1] == "section":
                layout.sections.append((fields[2], fields[3]))
            elif key == "index" and len(fields) == 3 and fields[1] == "misc":
                if layout.misc is not None:
                    raise SystemExit(f"{path}:{number}: a second misc index page")
                layout.misc = fields[2]
            elif key == "sample-folder" and len(fields) == 2:
                layout.sample_folder = fields[1]
            elif key == "entry-prefix" and len(fields) == 2:
                layout.entry_prefix = fields[1]
            elif key == "folder" and len(fields) == 2:
                layout.folders.append(fields[1])
            elif key == "fixed" and len(fields) == 2:
                layout.fixed.append(fields[1])
            else:
                raise SystemExit(f"{path}:{number}: unexpected layout line: {raw.rstrip()}")
    if len(layout.sections) != len(SECTION_PAGES) or layout.misc is None:
        raise SystemExit(f"{path}: expected {len(SECTION_PAGES)} section index pages and one misc index page")
    if not layout.sample_folder or not layout.entry_prefix or not layout.fixed:
        raise SystemExit(f"{path}: sample-folder, entry-prefix or fixed entries missing")
    return layout


# --------------------------------------------------------------------------
# Page contents
# --------------------------------------------------------------------------


class Link:
    """An anchor with an href; fmt places it in the page (its markup style)."""

    def __init__(self, href, text, fmt='<a href="{href}">{text}</a>'):
        if any(c in href for c in '&<>"\' \t'):
            raise ValueError(f"href needs no escaping here: {href!r}")
        self.href = href
        self.html = fmt.format(href=href, text=text)


def _head(title, meta):
    return ["<html>", "<head>"] + ([meta] if meta else []) + [f"<title>{title}</title>", "</head>"]


META_SJIS = '<meta http-equiv="Content-Type" content="text/html; charset=Shift_JIS">'
META_UTF8 = '<meta charset="utf-8">'
META_UTF8_EQUIV = '<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">'


def _nav(nav, tag):
    """Links to the other index pages, all "../": skipped by every rule."""
    items = []
    for href, text in nav:
        items += [Link(href, text), " "]
    return [(f"<{tag}>", *items, f"</{tag}>")]


def _row(link, note):
    return [("<tr><td>", link, f"</td><td>{note}</td></tr>")]


def prelna_page(nav):
    """Section index page 1: Shift_JIS, CR LF, every kind of section link."""
    parts = ['<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">']
    # The title holds "―" and "ソ", whose second Shift_JIS byte is 0x5C.
    parts += _head("プレルナ ― ソフト表示のサンプル一覧", META_SJIS)
    parts += [
        "<body>",
        '<a name="top"></a>',
        "<h1>プレルナ サンプルプログラム一覧</h1>",
        "<p>ソフトの表示と入力を扱うサンプルです。書庫は各ページと同じ名前の zip ファイルです。</p>",
        "<!-- 準備中: <a href=\"999_Later.htm\">999_Later</a> -->",
        '<table border="1">',
        "<tr><th>ページ</th><th>内容</th></tr>",
    ]
    parts += _row(Link("012_Intro.htm", "012_Intro"), "はじめに")
    parts += _row(Link("012_Intro.html", "012_Intro (HTML 版)"), "拡張子 .html は対象外")
    parts += _row(Link("S05_Grid.htm", "S05_Grid"), "表の表示")
    parts += _row(Link("S00_Top.htm", "S00_Top"), "目次ページ")
    parts += _row(Link("s00_top.htm", "s00_top"), "目次ページ (小文字)")
    parts += _row(Link("123_S00_Mixed.htm", "123_S00_Mixed"), "番号付きの目次サンプル")
    parts += _row(Link("012_Intro.htm#top", "012_Intro の先頭"), "ページ内の位置")
    parts += _row(Link("#top", "このページの先頭"), "ページ内の位置")
    parts += _row(Link("http://www.example.com/Tarvo/prelna/024_Far.htm", "024_Far"), "外部サイト")
    parts += _row(Link("T12_Tabs.htm", "T12_Tabs", "<A HREF='{href}'>{text}</A>"), "タブ")
    parts += _row(Link("G07_Tiles.HTM", "G07_Tiles", "<a href={href}>{text}</a>"), "タイル (大文字の拡張子)")
    parts += _row(Link("034_Direct.zip", "034_Direct.zip"), "書庫への直接のリンク")
    parts += _row(Link("S05_Grid.htm?print=1", "S05_Grid 印刷用"), "問い合わせ付き")
    parts += _row(Link("t12x.htm", "t12x"), "小文字の頭文字")
    parts += _row(Link("about:blank", "空白ページ"), "about: のリンク")
    parts += [
        "</table>",
        ("<p>", Link("mailto:webmaster@example.com", "ご意見はこちら"), "</p>"),
    ]
    parts += _nav(nav, "p")
    parts += ["</body>", "</html>"]
    return parts


def vexori_page(nav):
    """Section index page 2: UTF-8 declared by <meta charset>, LF."""
    parts = ["<!DOCTYPE html>"] + _head("ヴェクソリ 画像処理サンプル", META_UTF8)
    parts += [
        "<body>",
        "<h1>ヴェクソリ 画像処理サンプル</h1>",
        "<p>画像の読み込み・回転・色の扱いを集めました。</p>",
        "<ul>",
        ("<li>", Link("056_Bitmap.htm", "056 ビットマップ"), "</li>"),
        ("<li>", Link("G21_Palette.htm", "G21 パレット"), "</li>"),
        ("<li>", Link("S00_Index.htm", "S00 索引"), "</li>"),
        ("<li>", Link("X10_Other.htm", "X10 その他"), "</li>"),
        ("<li>", Link("05_Short.htm", "05 短い番号"), "</li>"),
        ("<li>", Link("R40_Rotate.htm", "R40 回転"), "</li>"),
        ("<li>", Link("/Tarvo/vexori/078_Root.htm", "078 (ルートからのリンク)"), "</li>"),
        ("<li>", Link("//www.example.com/090_Proto.htm", "090 (スキーム省略)"), "</li>"),
        ("<li>", Link("imgkit.htm", "imgkit 本体"), "</li>"),
        ("<li>", Link("javascript:void(0)", "スクリプト"), "</li>"),
        # The link rules drop "about:" in any case before they look at a link.
        ("<li>", Link("ABOUT:045_Blank.htm", "045 about: 付き"), "</li>"),
        "<li><a>リンクのない要素</a></li>",
        "</ul>",
    ]
    parts += _nav(nav, "p")
    parts += ["</body>", "</html>"]
    return parts


def trundal_page(nav):
    """Section index page 3: no declaration (read as ISO-8859-1), a Latin-1 byte."""
    parts = _head("Trundal - panels and docking", None)
    parts += [
        "<BODY>",
        "<H1>Trundal</H1>",
        "<P>Panels, splitters and docking. \u00a9 2024 Sorvane sample site.</P>",
        "<DL>",
        ("<DT>", Link("R000_Flexpane.htm", "R000 Flexpane page"), "</DT><DD>the page of the lead archive</DD>"),
        ("<DT>", Link("R001_Splitter.htm", "R001 Splitter"), "</DT><DD>splitter bars</DD>"),
        ("<DT>", Link("S00_Trundal.htm", "S00 contents"), "</DT><DD>contents</DD>"),
        ("<DT>", Link("101_Docking.htm", "101 Docking"), "</DT><DD>docking panels</DD>"),
        ("<DT>", Link("T99_Last.htm.bak", "T99 (backup)"), "</DT><DD>old copy</DD>"),
        ("<DT>", Link("x.html", "x.html"), "</DT><DD>not a sample page</DD>"),
        "</DL>",
    ]
    parts += _nav(nav, "P")
    parts += ["</BODY>", "</HTML>"]
    return parts


SECTION_PAGES = [
    (prelna_page, "shift_jis", "\r\n"),
    (vexori_page, "utf-8", "\n"),
    (trundal_page, "iso-8859-1", "\n"),
]


def olvaro_page(nav):
    """The misc index page: sample pages, one in a subfolder, one linked twice."""
    parts = _head("オルヴァロ その他のサンプル", META_UTF8_EQUIV)
    parts += [
        "<body>",
        '<a name="top"></a>',
        "<h1>オルヴァロ その他のサンプル</h1>",
        "<p>各ページに書庫へのリンクがあります。</p>",
        "<ol>",
        ("<li>", Link("Flexgrid.htm", "Flexgrid 表計算風グリッド"), "</li>"),
        ("<li>", Link("Toolbars.htm", "Toolbars ツールバー"), "</li>"),
        ("<li>", Link("sub/Panels.htm", "Panels (サブフォルダ)"), "</li>"),
        ("<li>", Link("Flexgrid.htm#usage", "Flexgrid の使い方"), "</li>"),
        ("<li>", Link("Notes.html", "Notes (HTML 版)"), "</li>"),
        ("<li>", Link("../prelna/x.htm", "別のセクション"), "</li>"),
        ("<li>", Link("Widgets.HTM", "Widgets (大文字の拡張子)"), "</li>"),
        ("<li>", Link("Empty.htm", "Empty (リンクのないページ)"), "</li>"),
        ("<li>", Link("mailto:webmaster@example.com", "連絡先"), "</li>"),
        ("<li>", Link("Toolbars.htm", "Toolbars (もう一度)"), "</li>"),
        "<li><a name=\"end\">おわり</a></li>",
        "</ol>",
    ]
    parts += _nav(nav, "p")
    parts += ["</body>", "</html>"]
    return parts


def _sample(title, meta, body):
    return _head(title, meta) + ["<body>", f"<h1>{title}</h1>"] + body + ["</body>", "</html>"]


# Sample pages by their link on the misc index page: (parts, charset, newline).
# Archive links are "../zip/..." and name archives directly in the zip folder
# (Tarvo/zip/X.zip), also from sub/Panels.htm: the program maps "../zip/" to
# "Tarvo\zip\" whatever the page's folder. No link names a folder below zip/:
# such an entry's local folder is never created and its download would fail.
SAMPLE_PAGES = {
    "Flexgrid.htm": (_sample("Flexgrid", META_UTF8, [
        "<p>表計算風のグリッド。</p>",
        ("<p>", Link("../zip/Flexgrid.zip", "Flexgrid.zip"), "</p>"),
        ("<p>", Link("../zip/FlexgridData.zip", "サンプルデータ"), "</p>"),
        ("<p>", Link("zip/Tool.zip", "zip/Tool.zip"), " ",
         Link("/zip/Tool.zip", "/zip/Tool.zip"), " ",
         Link("../zip/Tool.zip?x=1", "問い合わせ付き"), " ",
         Link("../zip/readme.txt", "readme.txt"), " ",
         Link("../zip/", "zip フォルダ"), "</p>"),
        ('<p id="usage">', Link("#top", "先頭へ"), " ", Link("olvaroIndex.htm", "一覧へ"), "</p>"),
    ]), "utf-8", "\n"),
    "Toolbars.htm": (_sample("ツールバーのサンプル ― ソース付き", META_SJIS, [
        "<p>ツールバーとボタンの表示。</p>",
        ("<p>", Link("../zip/Toolbars.zip", "Toolbars.zip"), "</p>"),
        ("<p>", Link("../ZIP/Kelpie.ZIP", "Kelpie.ZIP (大文字)"), "</p>"),
        ("<p>", Link("http://www.example.com/zip/Far.zip", "外部の書庫"), " ",
         Link("../zip/Toolbars.zip#dl", "位置付き"), "</p>"),
    ]), "shift_jis", "\r\n"),
    "sub/Panels.htm": (_sample("Panels", None, [
        "<p>Panels in a subfolder.</p>",
        ("<p>", Link("../zip/Panels.zip", "Panels.zip"), "</p>"),
        ("<p>", Link("../olvaroIndex.htm", "back"), "</p>"),
    ]), "iso-8859-1", "\n"),
    "Widgets.HTM": (_sample("Widgets", META_UTF8, [
        ("<p>", Link("../zip/Widgets.zip", "Widgets.zip"), "</p>"),
        ("<p>", Link("../zip/WidgetsExtra.zip", "おまけ"), "</p>"),
    ]), "utf-8", "\n"),
    "Empty.htm": (_sample("Empty", None, ["<p>No links on this page.</p>"]), "iso-8859-1", "\n"),
}


class _AnchorCollector(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            attrs = dict(attrs)
            if "href" in attrs:
                self.hrefs.append(attrs["href"])


class Page:
    def __init__(self, path, parts, charset, newline):
        self.path = path
        # parts: one page line each, a string, a Link or a tuple of both.
        lines = [p if isinstance(p, tuple) else (p,) for p in parts]
        self.links = [item.href for line in lines for item in line if isinstance(item, Link)]
        text = newline.join(
            "".join(item.html if isinstance(item, Link) else item for item in line) for line in lines) + newline
        self.data = text.encode(charset)
        # Check that an HTML parser finds exactly the links listed, in order.
        collector = _AnchorCollector()
        collector.feed(self.data.decode(charset))
        collector.close()
        if collector.hrefs != self.links:
            raise SystemExit(f"{path}: parsed links {collector.hrefs} differ from {self.links}")


def nav_links(layout, from_path):
    folder = posixpath.dirname(from_path)
    pages = [p for p, _ in layout.sections] + [layout.misc]
    return [(posixpath.relpath(p, folder), posixpath.basename(p)) for p in pages if p != from_path]


# --------------------------------------------------------------------------
# Archives
# --------------------------------------------------------------------------

SIZE_CYCLE = [300, 2_500, 18 * KIB, 700, 64 * KIB, 5_000, 240 * KIB, 1_200, 30 * KIB, 9_000]


def _zip_time(timestamp):
    return time.gmtime(timestamp)[:6]


def make_archive(site_path, target_size, timestamp):
    """A valid stored zip with README.txt, a source file and seeded filler."""
    name = posixpath.basename(site_path)
    stem = name.rsplit(".", 1)[0]
    date_time = _zip_time(timestamp)

    def member(arcname):
        info = zipfile.ZipInfo(arcname, date_time=date_time)
        info.create_system = 3
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_STORED
        return info

    readme = (
        f"{name}\r\n"
        f"Sample archive of the Sorvane demo site, served at {site_path}.\r\n"
        f"Sorvane のサンプルサイト用の書庫です。\r\n"
    ).encode("utf-8")
    source = (
        f"// {stem}: a sample program of the demo site.\n"
        "#include <cstdio>\n\n"
        f"int main()\n{{\n    std::puts(\"{stem}\");\n    return 0;\n}}\n"
    ).encode("ascii")

    def build(filler):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr(member("README.txt"), readme)
            z.writestr(member(f"src/{stem}.cpp"), source)
            if filler:
                z.writestr(member(f"data/{stem}.bin"), filler)
        return buf.getvalue()

    data = build(b"")
    missing = target_size - len(data) - 2 * (30 + len(f"data/{stem}.bin")) - 16
    if missing > 0:
        data = build(random.Random(site_path).randbytes(missing))
    return data


# --------------------------------------------------------------------------
# The site
# --------------------------------------------------------------------------


def entry_site_path(entry):
    return entry.replace("\\", "/")


def generate(layout, out):
    prefix = layout.entry_prefix
    pages = []
    rows = []
    first_sample_archive = None

    for (path, lead), (builder, charset, newline) in zip(layout.sections, SECTION_PAGES):
        page = Page(path, builder(nav_links(layout, path)), charset, newline)
        pages.append(page)
        rows.append(lead)
        for href in page.links:
            entry = section_entry(clean_link(href), prefix)
            if entry is not None:
                rows.append(entry)

    misc = Page(layout.misc, olvaro_page(nav_links(layout, layout.misc)), "utf-8", "\n")
    samples = {link: Page(layout.sample_folder + link, *page_def) for link, page_def in SAMPLE_PAGES.items()}
    pages += [misc, *samples.values()]
    for href in misc.links:
        link = clean_link(href)
        if not is_misc_sample_link(link):
            continue
        if link not in samples:
            raise SystemExit(f"the misc index page links {link}, which is not generated")
        for sample_href in samples[link].links:
            entry = page_entry(clean_link(sample_href), prefix)
            if entry is not None:
                rows.append(entry)
                first_sample_archive = first_sample_archive or entry_site_path(entry)

    rows += layout.fixed

    # Distinct archives in order of first appearance, and the redirect.
    site_paths = list(dict.fromkeys(entry_site_path(r) for r in rows))
    redirected = layout.sections[1][1]
    redirects = {redirected: posixpath.join(posixpath.dirname(redirected), "moved",
                                            posixpath.basename(redirected))}
    big = {
        site_paths[0]: 3 * MIB,
        redirected: 5 * MIB // 4,
        first_sample_archive: 2 * MIB,
        layout.fixed[4]: 3 * MIB + 300 * KIB,
        layout.fixed[-3]: 3 * MIB // 2,
    }

    for i, page in enumerate(pages):
        write_file(out, page.path, page.data, PAGE_TIME_BASE + i * HOUR)

    files = []
    for i, site_path in enumerate(site_paths):
        disk_path = redirects.get(site_path, site_path)
        size = big.get(site_path, SIZE_CYCLE[i % len(SIZE_CYCLE)])
        timestamp = ARCHIVE_TIME_BASE + i * HOUR
        write_file(out, disk_path, make_archive(site_path, size, timestamp), timestamp)
        files.append(f"{site_path} {disk_path}")

    write_text(out, "expected-catalogue.txt", rows)
    write_text(out, "expected-files.txt", files)
    write_text(out, "redirects.txt", [f"{src} 302 {dst}" for src, dst in redirects.items()])
    write_text(out, MARKER, ["Generated by demo/generate_site.py; replaced on every run."])
    return rows, files


def write_file(out, site_path, data, timestamp):
    path = os.path.join(out, *site_path.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        raise SystemExit(f"{site_path} would be written twice")
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (timestamp, timestamp))


def write_text(out, name, lines):
    with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as f:
        f.writelines(line + "\n" for line in lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--layout", required=True, help="output of sorvane_print_layout ('-' for stdin)")
    parser.add_argument("--out", required=True, help="folder to (re)create with the site")
    args = parser.parse_args()

    layout = read_layout(args.layout)
    out = os.path.abspath(args.out)
    if os.path.exists(out) and os.listdir(out) and not os.path.exists(os.path.join(out, MARKER)):
        raise SystemExit(f"{out} exists and was not made by this script; not replacing it")

    # Build beside the target, then swap, so a half-written site never stays.
    staging = out + ".tmp"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    try:
        rows, files = generate(layout, staging)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    shutil.rmtree(out, ignore_errors=True)
    os.rename(staging, out)
    total = sum(os.path.getsize(os.path.join(out, *f.split()[1].split("/"))) for f in files)
    print(f"sample site in {out}: {len(rows)} catalogue rows, {len(files)} archives, {total / MIB:.1f} MiB")


if __name__ == "__main__":
    main()
