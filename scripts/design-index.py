#!/usr/bin/env python3
"""Writes two tables from the code: the folders with their libraries and layers (from
cmake/Layers.cmake and the folders' CMake files) in docs/ARCHITECTURE.md, and where each name of
the code lives (classes, windows, units) in docs/design-names.md.

Every class or struct defined at the top of a header of the suite (not its tests) whose name is a
suite-style class name (T..., I..., E... followed by a capital) is listed with the header that
defines it, qualified by its namespace where two namespaces define the name;
a class derived from a Qt window class is a window. Each header is a unit. Each table stands
between its two marker lines of its document and is replaced whole.

  scripts/design-index.py          rewrite the two tables
  scripts/design-index.py --check  exit 1 when a table differs from the code
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOC = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
NAMES_DOC = os.path.join(ROOT, "docs", "design-names.md")
BEGIN = "<!-- design-index: begin (scripts/design-index.py writes what follows) -->"
END = "<!-- design-index: end -->"
FOLDERS_BEGIN = "<!-- folder-table: begin (scripts/design-index.py writes what follows) -->"
FOLDERS_END = "<!-- folder-table: end -->"
LAYER = re.compile(r"orv_layer\((\w+)\s+([^)]*)\)", re.S)
LIBRARY = re.compile(r"add_library\(\s*([A-Za-z0-9_]+)\s+(STATIC|SHARED|INTERFACE|MODULE|OBJECT)")
FOLDERS = ["platform", "base", "device", "engine", "label", "project", "burner", "copier", "authoring",
           "driver", "packetwriting", "apps"]
DEFINITION = re.compile(r"^(?:class|struct)\s+(?:\w+\s+)?([TIE][A-Z]\w*)\b(?:\s+final)?\s*(:[^{;]*)?\{?\s*$")
NAMESPACE_OPEN = re.compile(r"^namespace\s+([\w:]+)\s*\{\s*$")
NAMESPACE_CLOSE = re.compile(r"^\}\s*//\s*namespace\b")
WINDOW_BASES = ("QDialog", "QWidget", "QMainWindow", "QFrame", "QWizard", "QLabel", "QTreeWidget", "QGroupBox")


def headers():
    for top in FOLDERS:
        base = os.path.join(ROOT, top)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if d != "tests")
            for name in sorted(files):
                if name.endswith(".h"):
                    yield os.path.relpath(os.path.join(folder, name), ROOT)


def entries():
    found = {}  # name -> {(namespace, path): kind}
    for path in headers():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
        namespaces = []
        for i, line in enumerate(lines):
            opened = NAMESPACE_OPEN.match(line)
            if opened:
                namespaces.append(opened.group(1))
                continue
            if NAMESPACE_CLOSE.match(line) and namespaces:
                namespaces.pop()
                continue
            m = DEFINITION.match(line)
            if not m:
                continue
            # The base list may go on over the next lines, up to the body's brace.
            bases = m.group(2) or ""
            j = i
            while "{" not in lines[j] and j + 1 < len(lines) and j < i + 3:
                j += 1
                bases += lines[j]
            kind = "window" if any(b in bases for b in WINDOW_BASES) else "class"
            found.setdefault(m.group(1), {}).setdefault(("::".join(namespaces), path), kind)
    # A name defined once is listed bare; one that two namespaces or headers define is listed
    # once for each, qualified by its namespace, so that neither hides the other.
    rows = []
    for name, places in found.items():
        for (namespace, path), kind in places.items():
            shown = f"`{name}`"
            if len(places) > 1 and namespace:
                shown += f" (`{namespace}`)"
            rows.append((shown, kind, path))
    rows += [(f"`{os.path.splitext(os.path.basename(p))[0]}`", "unit", p) for p in headers()]
    rows.sort(key=lambda r: (r[0].lower(), r[1], r[2]))
    return rows


def folder_table_text():
    with open(os.path.join(ROOT, "cmake", "Layers.cmake"), encoding="utf-8") as f:
        layers = LAYER.findall(re.sub(r"#.*", "", f.read()))
    out = [FOLDERS_BEGIN, "", "| Layer | Folder | Libraries |", "|---|---|---|"]
    for layer, folders in layers:
        for folder in folders.split():
            base = os.path.join(ROOT, folder)
            libraries = []
            if os.path.isdir(base):
                for name in sorted(os.listdir(base)):
                    if name == "CMakeLists.txt" or name.endswith(".cmake"):
                        with open(os.path.join(base, name), encoding="utf-8") as f:
                            libraries += [m[0] for m in LIBRARY.findall(f.read())]
            shown = ", ".join(f"`{lib}`" for lib in libraries) if libraries else "(programs only)"
            out.append(f"| {layer} | `{folder}/` | {shown} |")
    out += ["", FOLDERS_END]
    return "\n".join(out)


def replace_between(path, doc, begin, end, text):
    if begin not in doc or end not in doc:
        sys.exit(f"{path}: the markers {begin!r} are missing")
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    return head + text + tail


def index_text():
    out = [BEGIN, "", "| Name | Kind | File |", "|---|---|---|"]
    for name, kind, path in entries():
        out.append(f"| {name} | {kind} | `{path}` |")
    out += ["", END]
    return "\n".join(out)


def main():
    stale = False
    for path, begin, end, text in ((DOC, FOLDERS_BEGIN, FOLDERS_END, folder_table_text()),
                                   (NAMES_DOC, BEGIN, END, index_text())):
        with open(path, encoding="utf-8") as f:
            doc = f.read()
        new = replace_between(path, doc, begin, end, text)
        if new == doc:
            continue
        if "--check" in sys.argv[1:]:
            print(f"{os.path.relpath(path, ROOT)}: a generated table is out of date; run scripts/design-index.py",
                  file=sys.stderr)
            stale = True
            continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)
    if stale:
        sys.exit(1)


if __name__ == "__main__":
    main()
