#!/usr/bin/env python3
"""Every repository path that README.md and docs/*.md name in backticks exists.

    check_paths.py SOURCE_DIR

A word in an inline `code` span or a fenced code block is a repository path
when its first component is a top-level entry of the source tree (core/,
scripts/, README.md, ...); <placeholders> and * match any name. A bare source
file name in an inline span (WindowDriver.cpp) must be some file's name in the
tree. Build folders (build*) are no part of the tree. Exits 1 naming each
path that is missing, and also when no path was found at all (a check that
reads nothing holds nothing).
"""
import glob
import os
import re
import sys

SOURCE_EXTENSIONS = (".cpp", ".h", ".sh", ".py", ".cmake")
FENCE = re.compile(r"^\s*```")
INLINE = re.compile(r"`([^`\n]+)`")


def tree_entries(root):
    """Top-level names of the source tree, and every file name below it."""
    top = {name for name in os.listdir(root) if not name.startswith("build") and name != ".git"}
    names = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".git" and not (folder == root and d.startswith("build"))]
        names.update(files)
    return top, names


def spans(text):
    """(inline, text) of every inline code span and every line of a fenced block."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if inside:
            yield False, line
        else:
            for span in INLINE.findall(line):
                yield True, span


def candidates(span):
    for word in span.split():
        word = word.strip("\"'(),;:")
        if not word or "=" in word or "$" in word or "://" in word or word.startswith(("-", "~", "/")):
            continue
        if re.fullmatch(r"\.[A-Za-z0-9]+", word):  # an extension (".h"), no name
            continue
        yield word


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    top, names = tree_entries(root)
    documents = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    checked = 0
    missing = []
    for document in documents:
        with open(document, encoding="utf-8") as f:
            text = f.read()
        for inline, span in spans(text):
            for word in candidates(span):
                first = word.split("/", 1)[0]
                pattern = re.sub(r"<[^>]*>", "*", word)
                if first in top:
                    checked += 1
                    if not glob.glob(os.path.join(root, pattern)):
                        missing.append((os.path.relpath(document, root), word))
                elif inline and "/" not in word and "*" not in pattern and word.endswith(SOURCE_EXTENSIONS):
                    checked += 1
                    if word not in names:
                        missing.append((os.path.relpath(document, root), word))
    for document, word in missing:
        print(f"{document}: `{word}` names no file or folder of the source tree")
    if checked == 0:
        print("no repository path found in README.md and docs/: the check reads nothing")
        return 1
    print(f"{checked} paths named, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
