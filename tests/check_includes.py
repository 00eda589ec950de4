#!/usr/bin/env python3
"""Checks that the include lines follow the project's layers.

- src/core/<folder>/ includes its own folder and the core folders below it in CORE_ORDER,
  Qt Core, Qt Network, libcurl ("curl/..."), the standard library and the few system headers
  in PLATFORM_HEADERS; nothing else. A Qt header counts by the module that provides it,
  however it is spelt: <QLineEdit>, <QtWidgets/QLineEdit>, <QtWidgets>, "QLineEdit" all come
  from Qt Widgets. A project header counts by the folder it resolves to, however it is
  spelt: "transfer/inet.h", <transfer/inet.h> and "../transfer/inet.h" all name transfer/.
- src/gui/ includes gui/, the core folders, and any Qt module but Qt SQL.
- Qt SQL only in the folders of SQL_FOLDERS: downloads/ keeps the archive of stored pictures
  in SQLite; nothing else talks to a database.
Folder order is strict, so there can be no include cycle between folders.

Usage: check_includes.py SOURCE_ROOT [--qt-include DIRS] [--plant FILE LINE]...
--qt-include: Qt's include folders (separated by the path separator, as CMake's Qt6::Core
  target names them); without it qtpaths6 is asked.
--plant adds LINE to the lines read from FILE (relative to SOURCE_ROOT), to show that the
  check catches it; may be given more than once.
Exits 1 and lists every offending line when anything is out of order, 2 on a usage error.
"""
import os
import re
import subprocess
import sys

CORE_ORDER = ["util", "settings", "session", "info", "extract", "downloads", "transfer"]
CORE_QT_MODULES = {"QtCore", "QtNetwork"}
SQL_MODULE = "QtSql"
SQL_FOLDERS = {"downloads"}
SOURCE_SUFFIXES = (".h", ".cpp", ".h.in", ".inc")

# The C++ standard library, with the C library's headers in both spellings.
_C_LIBRARY = ("assert complex ctype errno fenv float inttypes iso646 limits locale math setjmp "
              "signal stdalign stdarg stdbool stddef stdint stdio stdlib string tgmath time "
              "uchar wchar wctype").split()
STD_HEADERS = set(
    ("algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex "
     "concepts condition_variable coroutine deque exception execution expected filesystem "
     "format forward_list fstream functional future initializer_list iomanip ios iosfwd "
     "iostream istream iterator latch limits list locale map memory memory_resource mutex "
     "new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator "
     "semaphore set shared_mutex source_location span sstream stack stdexcept stop_token "
     "streambuf string string_view syncstream system_error thread tuple type_traits typeindex "
     "typeinfo unordered_map unordered_set utility valarray variant vector version").split()
) | {"c" + name for name in _C_LIBRARY} | {name + ".h" for name in _C_LIBRARY}
# What the core needs of the operating system and the processor.
PLATFORM_HEADERS = {"unistd.h", "fcntl.h", "windows.h", "emmintrin.h"}
PLATFORM_PREFIXES = ("sys/",)
LIBCURL_PREFIX = "curl/"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_MODULE = re.compile(r"^Qt[A-Z][A-Za-z0-9]*$")


def qt_header_root(qt_include):
    """The folder that holds Qt's module folders (QtCore, QtGui, ...)."""
    candidates = [p for p in (qt_include or "").split(os.pathsep) if p]
    if not candidates:
        for tool in ("qtpaths6", "qtpaths"):
            try:
                out = subprocess.run([tool, "--query", "QT_INSTALL_HEADERS"],
                                     capture_output=True, text=True, check=True).stdout
            except (OSError, subprocess.CalledProcessError):
                continue
            candidates.append(out.strip())
            break
    for path in candidates:
        if os.path.isdir(os.path.join(path, "QtCore")):
            return path
        if os.path.basename(os.path.normpath(path)) == "QtCore":
            return os.path.dirname(os.path.normpath(path))
    return None


class QtHeaders:
    """Which Qt modules provide a header name."""

    def __init__(self, root):
        self.modules = {}
        for module in os.listdir(root):
            folder = os.path.join(root, module)
            if QT_MODULE.match(module) and os.path.isdir(folder):
                for name in os.listdir(folder):
                    self.modules.setdefault(name, set()).add(module)

    def providers(self, target):
        """The modules a Qt include names, or None when it does not name a Qt header."""
        first, _, rest = target.partition("/")
        if rest and QT_MODULE.match(first):
            return {first}
        if QT_MODULE.match(target):
            return {target}
        if target in self.modules:
            return self.modules[target]
        if re.match(r"^Q[A-Z]\w*$", target):
            return set()  # looks like Qt, but no installed module has it
        return None


def project_folder(target, including_file, src):
    """The source folder (core folder name or "gui") a project include resolves to."""
    core = os.path.join(src, "core")
    for base in (os.path.dirname(including_file), core, src):
        path = os.path.normpath(os.path.join(base, target))
        if not (os.path.isfile(path) or os.path.isfile(path + ".in")):
            continue
        rel = os.path.relpath(path, src).split(os.sep)
        if rel[0] == "core" and len(rel) > 2:
            return rel[1]
        if rel[0] == "gui":
            return "gui"
        if rel[0] != "..":
            return rel[0]
    return None


def sql_outside(target, shown, folder, qt):
    """Why this folder may not include this header of Qt SQL, or None."""
    modules = qt.providers(target)
    if modules and SQL_MODULE in modules and folder not in SQL_FOLDERS:
        return f"{folder}/ includes {shown} from QtSql; only downloads/ talks to a database"
    return None


def core_external(target, shown, folder, qt):
    """Why the core may not include this non-project header, or None when it may."""
    modules = qt.providers(target)
    if modules is not None:
        if modules & CORE_QT_MODULES:
            return None
        if SQL_MODULE in modules and folder in SQL_FOLDERS:
            return None
        if not modules:
            return f"the core includes {shown}, which is no Qt Core or Qt Network header"
        return (f"the core includes {shown} from {', '.join(sorted(modules))}; "
                f"the core may use Qt Core and Qt Network only")
    if (target in STD_HEADERS or target in PLATFORM_HEADERS
            or target.startswith(PLATFORM_PREFIXES) or target.startswith(LIBCURL_PREFIX)):
        return None
    return (f"the core includes {shown}, which is not Qt Core, Qt Network, libcurl or the "
            f"standard library")


def problems(root, planted, qt):
    found = []
    src = os.path.join(root, "src")
    core = os.path.join(src, "core")
    gui = os.path.join(src, "gui")
    for base, _dirs, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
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
                shown = f"<{target}>" if quote == "<" else f'"{target}"'
                target = target.strip().replace("\\", "/")
                if target.endswith(".moc"):
                    continue
                top = project_folder(target, path, src)
                if top is None:
                    why = sql_outside(target, shown, folder, qt)
                    if not why and folder != "gui":
                        why = core_external(target, shown, folder, qt)
                    if why:
                        found.append(f"{rel}:{no}: {why}")
                    continue
                if top in allowed:
                    continue
                if top == "gui":
                    found.append(f"{rel}:{no}: the core includes {shown}, a window header (gui/)")
                elif top in CORE_ORDER:
                    found.append(f"{rel}:{no}: {folder}/ includes {shown} from {top}/, "
                                 f"which stands above it")
                else:
                    found.append(f"{rel}:{no}: {folder}/ includes {shown} from {top}/")
    return found


def main(argv):
    args = argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__)
        return 2
    root = args.pop(0)
    planted = {}
    qt_include = None
    while args:
        option = args.pop(0)
        if option == "--plant" and len(args) >= 2:
            planted.setdefault(os.path.normpath(args.pop(0)), []).append(args.pop(0))
        elif option == "--qt-include" and args:
            qt_include = args.pop(0)
        else:
            print(__doc__)
            return 2
    qt_root = qt_header_root(qt_include)
    if not qt_root:
        print("include order: Qt's headers not found (give --qt-include)")
        return 2
    found = problems(root, planted, QtHeaders(qt_root))
    for p in found:
        print(p)
    print(f"include order: {len(found)} problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
