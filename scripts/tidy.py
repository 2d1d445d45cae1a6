#!/usr/bin/env python3
"""clang-tidy over a build folder's compile database, remembering what already passed.

A translation unit is checked again only when something it reads has changed: its command,
the .clang-tidy files that apply to it, clang-tidy itself, or any file it includes (from
ninja's dependency log, so run it after a build). Passes are kept in a cache outside the
checkout, ${XDG_CACHE_HOME:-~/.cache}/orvalisk/tidy/, shared by every clone on the machine;
findings are printed and never cached.

usage: tidy.py BUILD_DIR [FILE...]   (FILE: only those sources; default: every project source)
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Generated units (in a build folder), precompiled headers and third-party code are not ours
# to check.
SKIP = ("build", "ThirdParty/")
SOURCES = (".c", ".cc", ".cpp")


def ninja_deps(build):
    """object path -> the files it read, from ninja's dependency log."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif line.strip() and current is not None:
            deps[current].append(line.strip())
    return deps


_digests = {}


def digest_of(path):
    """A project file by its bytes, anything else (system headers) by its size and time."""
    if path not in _digests:
        try:
            if path.startswith(ROOT + "/"):
                with open(path, "rb") as f:
                    _digests[path] = hashlib.sha256(f.read()).hexdigest()
            else:
                st = os.stat(path)
                _digests[path] = f"{st.st_size}:{st.st_mtime_ns}"
        except OSError:
            _digests[path] = "missing"
    return _digests[path]


def tidy_configs(source):
    """The .clang-tidy files from the source's folder up to the root, nearest first."""
    found, folder = [], os.path.dirname(source)
    while folder.startswith(ROOT):
        candidate = os.path.join(folder, ".clang-tidy")
        if os.path.exists(candidate):
            found.append(candidate)
        if folder == ROOT:
            break
        folder = os.path.dirname(folder)
    return found


def words_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def object_of(entry):
    words = words_of(entry)
    if "-o" not in words:
        return None
    path = words[words.index("-o") + 1]
    return os.path.relpath(os.path.join(entry["directory"], path), entry["build"])


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    wanted = {os.path.abspath(f) for f in sys.argv[2:]}
    database = os.path.join(build, "compile_commands.json")
    if not os.path.exists(database):
        print(f"tidy: {database} is missing (configure and build first)", file=sys.stderr)
        return 2
    with open(database) as f:
        entries = json.load(f)
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True, check=True).stdout
    deps = ninja_deps(build)
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "orvalisk", "tidy")
    os.makedirs(cache, exist_ok=True)

    todo, seen = [], set()
    for entry in entries:
        source = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if not source.startswith(ROOT + "/") or source[len(ROOT) + 1 :].startswith(SKIP):
            continue
        if not source.endswith(SOURCES) or (wanted and source not in wanted):
            continue
        entry["build"] = build

        # Paths as the checkout and build folder name them, so that another clone of the
        # same commit (CI's) finds the passes of this one.
        def portable(text):
            return text.replace(build, "<build>").replace(ROOT, "<root>")

        key = hashlib.sha256()
        key.update(version.encode())
        key.update(portable(" ".join(words_of(entry))).encode())
        for config in tidy_configs(source):
            key.update(portable(config).encode() + digest_of(config).encode())
        read = deps.get(object_of(entry) or "", []) or [source]
        for path in read:
            key.update(portable(path).encode() + digest_of(path).encode())
        stamp = os.path.join(cache, key.hexdigest())
        # clang-tidy reads a source with the first command the database gives it.
        if source in seen:
            continue
        seen.add(source)
        if not os.path.exists(stamp):
            todo.append((source, stamp))

    def check(item):
        source, stamp = item
        run = subprocess.run(["clang-tidy", "-p", build, "--quiet", source], capture_output=True, text=True)
        findings = "\n".join(
            line for line in run.stdout.splitlines() if line.strip() and not line.endswith("warnings generated.")
        )
        if run.returncode == 0 and "warning:" not in findings and "error:" not in findings:
            open(stamp, "w").close()
            return source, None
        return source, findings or run.stderr.strip()

    checked = len(seen)
    failed = 0
    jobs = int(os.environ.get("ORVALISK_LINT_JOBS", "5"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, findings in pool.map(check, todo):
            if findings is not None:
                failed += 1
                print(findings)
    print(f"tidy: {checked} units, {len(todo)} checked now ({checked - len(todo)} unchanged since a pass), "
          f"{failed} with findings", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
