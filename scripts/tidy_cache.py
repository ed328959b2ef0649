#!/usr/bin/env python3
"""Remembers which translation units clang-tidy found clean, so that the lint
runs clang-tidy only where something it reads has changed.

    tidy_cache.py changed BUILD_FOLDER PREFIX   prints the files under PREFIX,
                                                one a line, that need a run,
                                                and how many on standard error
    tidy_cache.py clean BUILD_FOLDER FILE...    notes that FILE... are clean

A unit's key is the SHA-256 of the clang-tidy version, .clang-tidy, the unit's
compile command and its preprocessed text (every header it includes, as
included), so any change that could change a finding makes a new key; the
source and build folders stand in it as placeholders, so a fresh clone of
the same files finds the same keys. The
keys live in $XDG_CACHE_HOME/kestrun/clang-tidy (default ~/.cache/...), one
empty file a key; only clean units are noted.
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "kestrun", "clang-tidy")


def tool_key():
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    with open(".clang-tidy", "rb") as config:
        return hashlib.sha256(version + config.read()).hexdigest()


def units(build):
    with open(os.path.join(build, "compile_commands.json")) as db:
        return {os.path.normpath(os.path.join(u["directory"], u["file"])): u for u in json.load(db)}


def preprocess_command(unit):
    """The unit's compile command with its output replaced by the
    preprocessed text on standard output."""
    args = unit["arguments"] if "arguments" in unit else shlex.split(unit["command"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg not in ("-c", "-MD", "-MMD") and not arg.startswith(("-MF", "-MT", "-MQ")):
            out.append(arg)
    return out + ["-E", "-P", "-o", "-"]


def unit_key(tool, unit, folders):
    """The key, with the build and source folders written as placeholders:
    the same in every clone of the same files."""
    def portable(data):
        for folder, placeholder in folders:
            data = data.replace(folder.encode(), placeholder)
        return data

    text = subprocess.run(preprocess_command(unit), cwd=unit["directory"], capture_output=True, check=True).stdout
    digest = hashlib.sha256(tool.encode())
    digest.update(portable(json.dumps(unit.get("arguments") or unit["command"]).encode()))
    digest.update(portable(text))
    return digest.hexdigest()


def keys(build, files):
    tool = tool_key()
    all_units = units(build)
    # The longer path first: the build folder may lie inside the sources.
    folders = sorted([(os.path.abspath(build), b"<build>"), (os.getcwd(), b"<source>")], key=lambda f: -len(f[0]))
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        return dict(zip(files, pool.map(lambda f: unit_key(tool, all_units[f], folders), files)))


def main():
    command, build = sys.argv[1], sys.argv[2]
    folder = cache_folder()
    if command == "changed":
        prefix = os.path.normpath(sys.argv[3])
        files = sorted(f for f in units(build) if f.startswith(prefix + os.sep))
        changed = [path for path, key in keys(build, files).items() if not os.path.exists(os.path.join(folder, key))]
        print(f"lint: clang-tidy on {len(changed)} of the {len(files)} units under {prefix}"
              " (the others are as they were when last found clean)", file=sys.stderr)
        print("\n".join(changed))
    elif command == "clean":
        os.makedirs(folder, exist_ok=True)
        files = [os.path.normpath(os.path.abspath(f)) for f in sys.argv[3:]]
        for key in keys(build, files).values():
            open(os.path.join(folder, key), "w").close()
    else:
        raise SystemExit(f"unknown command: {command}")


if __name__ == "__main__":
    main()
