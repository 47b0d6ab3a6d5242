#!/usr/bin/env python3
"""Runs clang-tidy, as .clang-tidy sets it, over every C++ source a build compiles, and fails on any
finding. A source whose exact input passed before is not checked again: its key is the
preprocessed text (every header it includes, with the clone's path taken out), its compile flags,
the checks and the clang-tidy version. Only passes are kept, in $REELKEEPER_TIDY_CACHE (default
~/.cache/reelkeeper-tidy), so a finding shows on every run until it is mended."""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The layering probe is meant not to compile: it is how the build shows a forbidden include fails.
SOURCES = re.compile(r"^(?!.*/build/)(?!.*/tests/layering/).*/(platform|src|tests|tools|bench)/.*\.cpp$")
# Asio turns its coroutine support on for GCC only; the tree is built with GCC, so it is on here too.
EXTRA_ARGS = ["-Wno-unknown-warning-option", "-DASIO_HAS_CO_AWAIT=1", "-DASIO_HAS_STD_COROUTINE=1"]


def find_tidy() -> str:
    for version in (19, 18, 17, 16):
        found = shutil.which(f"clang-tidy-{version}")
        if found:
            return found
    sys.exit("clang-tidy 16 or later is missing (C++23): apt-get install clang-tidy-19")


def without_root(text: str) -> str:
    return text.replace(str(ROOT), "@ROOT@")


def preprocess_args(command: str) -> list[str]:
    """The compile command, writing its preprocessed text to standard output instead of an object."""
    args = shlex.split(command)
    kept, skip = [], False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c":
            kept.append(arg)
    return kept + ["-E", "-P"]


def key_of(entry: dict, config_key: bytes) -> str:
    args = preprocess_args(entry["command"])
    done = subprocess.run(args, cwd=entry["directory"], capture_output=True, check=False)
    if done.returncode != 0:
        return ""  # checked in full; clang-tidy then reports what does not compile
    digest = hashlib.sha256(config_key)
    digest.update(without_root("\0".join(args)).encode())
    digest.update(done.stdout.replace(str(ROOT).encode(), b"@ROOT@"))
    return digest.hexdigest()


def main() -> int:
    build = ROOT / (sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    database = build / "compile_commands.json"
    if not database.is_file():
        print(f"no {database}: configure and build first (cmake --preset dev)", file=sys.stderr)
        return 2
    tidy = find_tidy()
    cache = Path(os.environ.get("REELKEEPER_TIDY_CACHE", Path.home() / ".cache" / "reelkeeper-tidy"))
    cache.mkdir(parents=True, exist_ok=True)
    version = subprocess.run([tidy, "--version"], capture_output=True, text=True, check=True).stdout
    config_key = "\0".join([version, (ROOT / ".clang-tidy").read_text(), *EXTRA_ARGS]).encode()

    entries = [e for e in json.loads(database.read_text()) if SOURCES.match(e["file"])]
    entries = list({e["file"]: e for e in entries}.values())

    def check(entry: dict) -> tuple[str, str]:
        key = key_of(entry, config_key)
        if key and (cache / key).exists():
            return "cached", ""
        done = subprocess.run([tidy, "-quiet", "-p", str(build), *(f"-extra-arg={a}" for a in EXTRA_ARGS),
                               entry["file"]], capture_output=True, text=True, check=False)
        if done.returncode != 0:
            return "failed", done.stdout + done.stderr
        if key:
            (cache / key).touch()
        return "passed", ""

    counts = {"cached": 0, "passed": 0, "failed": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for outcome, report in pool.map(check, entries):
            counts[outcome] += 1
            if report:
                print(report, end="" if report.endswith("\n") else "\n")
    print(f"clang-tidy: {len(entries)} sources, {counts['passed']} checked and clean, "
          f"{counts['cached']} unchanged since a clean check, {counts['failed']} with findings")
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
