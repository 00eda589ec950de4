#!/usr/bin/env python3
"""Checks that the include lines follow the project's layers.

- src/core/<folder>/: includes only its own folder and the core folders below it in
  CORE_ORDER; never a window header ("gui/...") and never Qt Widgets or Qt Gui.
- src/gui/: includes gui/ and the core folders.
- Qt SQL (<QSql...>, <QtSql>) only in the folders of SQL_FOLDERS: downloads/ keeps the
  archive of stored pictures in SQLite; nothing else talks to a database.
Folder order is strict, so there can be no include cycle between folders.

Usage: check_includes.py SOURCE_ROOT [--plant FILE LINE]
--plant adds LINE to the lines read from FILE (relative to SOURCE_ROOT), to show that the
check catches it. Exits 1 and lists every offending line when anything is out of order.
"""
import os
import re
import sys

CORE_ORDER = ["util", "session", "settings", "info", "extract", "downloads", "transfer"]
WIDGET_MODULES = re.compile(r"^(QtWidgets|QtGui|QWidget|QApplication|QPainter|QPixmap|QImage|QIcon|"
                            r"QLabel|QDialog|QMainWindow|QPushButton|QMessageBox|QClipboard)\b")
SQL_MODULES = re.compile(r"^(QtSql|QSql\w*)\b")
SQL_FOLDERS = {"downloads"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def problems(root, planted):
    found = []
    core = os.path.join(root, "src", "core")
    gui = os.path.join(root, "src", "gui")
    for base, _dirs, files in os.walk(os.path.join(root, "src")):
        for name in files:
            if not name.endswith((".h", ".cpp", ".h.in")):
                continue
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            lines += planted.get(rel, [])
            if path.startswith(core + os.sep):
                folder = os.path.relpath(path, core).split(os.sep)[0]
                if folder not in CORE_ORDER:
                    found.append(f"{rel}: folder '{folder}' is not in the core's order")
                    continue
                allowed = set(CORE_ORDER[: CORE_ORDER.index(folder) + 1])
            elif path.startswith(gui + os.sep):
                folder = "gui"
                allowed = set(CORE_ORDER) | {"gui"}
            else:
                continue
            for no, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, target = m.groups()
                if quote == "<":
                    if folder != "gui" and WIDGET_MODULES.match(target):
                        found.append(f"{rel}:{no}: the core includes <{target}>")
                    if folder not in SQL_FOLDERS and SQL_MODULES.match(target.split("/")[-1]):
                        found.append(f"{rel}:{no}: {folder}/ includes <{target}> (Qt SQL)")
                    continue
                if target.endswith(".moc") or "/" not in target:
                    continue
                top = target.split("/")[0]
                if top not in allowed:
                    found.append(f"{rel}:{no}: {folder}/ includes \"{target}\"")
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = argv[1]
    planted = {}
    if len(argv) == 5 and argv[2] == "--plant":
        planted[argv[3]] = [argv[4]]
    found = problems(root, planted)
    for p in found:
        print(p)
    print(f"include order: {len(found)} problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
