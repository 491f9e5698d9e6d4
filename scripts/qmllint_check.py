#!/usr/bin/env python3
"""Runs qmllint over every QML file of ui/ and fails on any warning, except unqualified access
to the objects that start-up sets on the root context (qmllint cannot see them): their names
are read from src/startup/context_objects.cpp, the one list of them.

Usage: qmllint_check.py <qmllint> <source root>
"""
import json
import pathlib
import re
import subprocess
import sys


def context_object_names(root: pathlib.Path) -> set:
    text = (root / "src/startup/context_objects.cpp").read_text(encoding="utf-8")
    return set(re.findall(r'\{QStringLiteral\("(\w+)"\), o\.\w+\}', text))


def main() -> int:
    qmllint, root = sys.argv[1], pathlib.Path(sys.argv[2]).resolve()
    ui = root / "ui"
    names = context_object_names(root)
    if not names:
        print("qmllint_check: no context objects found in src/startup/context_objects.cpp")
        return 1
    files = sorted(str(p) for p in ui.rglob("*.qml"))
    # The C++ types registered for QML are described in tools/qmllint/ for qmllint alone.
    extra = root / "tools" / "qmllint"
    run = subprocess.run([qmllint, "-I", str(ui), "-I", str(extra), "--json", "-", *files], capture_output=True, text=True)
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError:
        print(run.stdout + run.stderr)
        return 1
    failures = []
    for f in report.get("files", []):
        path = pathlib.Path(f["filename"])
        lines = path.read_text(encoding="utf-8").split("\n") if path.exists() else []
        for w in f.get("warnings", []):
            if w.get("type") not in ("warning", "critical"):
                continue
            line, col, length = w.get("line", 0), w.get("column", 0), w.get("length", 0)
            # qmllint counts columns in UTF-16 units; these files hold no characters outside the BMP.
            word = lines[line - 1][col - 1:col - 1 + length] if 0 < line <= len(lines) else ""
            if w.get("message") == "Unqualified access" and word in names:
                continue
            rel = path.relative_to(root) if path.is_relative_to(root) else path
            failures.append(f"{rel}:{line}:{col}: {w.get('message')} [{word}]")
    for line in failures:
        print(line)
    print(f"qmllint_check: {len(files)} files, {len(failures)} warnings")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
