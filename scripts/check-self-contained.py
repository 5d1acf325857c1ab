#!/usr/bin/env python3
"""Checks that every C++ source of the project compiles on its own.

The sanitizer trees compile each target's sources in unity batches, where a
source that forgets an include still builds because a neighbour of the batch
included the header first; the default configuration (no unity build) then
fails on it. This check takes the compile commands of a tree configured
without unity builds and runs sources alone through the compiler's front end
(-fsyntax-only: no code generation), with the flags the default build gives
them on the tree's compiler, the tests' shared precompiled header included.

    scripts/check-self-contained.py <tree> [jobs] [unity-tree] [other-tree@target]

<tree> is a build folder configured with -DKRV_UNITY=OFF. With <unity-tree>,
a unity tree that builds anyway (configured, not yet built), only the sources
that tree cannot show are checked: those it compiles behind another source of
their batch, and those it does not compile at all. A source that opens a
batch, or is compiled alone there, already compiles on its own when that tree
builds. <other-tree@target> names one more configured tree and the target it
builds: the sources that building the target compiles alone, or first in a
batch, are shown too. A source compiled by several targets is checked once.
Prints each source that fails with the compiler's first errors and the CPU
seconds spent, and exits 1 when any source fails.
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))


def syntax_only(args):
    """The compile command with its output dropped and only the front end run."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def opening(path):
    """The source a unit compiles on its own: itself, or a unity batch's first."""
    if re.search(r"/Unity/unity_[0-9]+_cxx\.cxx$", path):
        with open(path) as batch:
            members = re.findall(r'#include "([^"]+)"', batch.read())
        return os.path.realpath(members[0]) if members else None
    return path


def shown_by(unity_tree):
    """Sources the unity tree compiles first in a batch or alone; None without one."""
    if not unity_tree:
        return None
    with open(os.path.join(unity_tree, "compile_commands.json")) as f:
        entries = json.load(f)
    return {opening(os.path.realpath(os.path.join(e["directory"], e["file"]))) for e in entries} - {None}


def shown_by_target(spec):
    """Sources compiled alone or first in a batch on the way to a tree's target."""
    if not spec:
        return set()
    tree, target = spec.rsplit("@", 1)
    commands = subprocess.run(["ninja", "-C", tree, "-t", "commands", target], check=True,
                              capture_output=True, text=True).stdout
    shown = set()
    for line in commands.splitlines():
        args = shlex.split(line)
        if "-c" in args:
            shown.add(opening(os.path.realpath(os.path.join(tree, args[args.index("-c") + 1]))))
    return shown - {None}


def main():
    tree = os.path.realpath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    shown = shown_by(sys.argv[3] if len(sys.argv) > 3 else None)
    if shown is not None:
        shown |= shown_by_target(sys.argv[4] if len(sys.argv) > 4 else None)
    with open(os.path.join(tree, "compile_commands.json")) as f:
        entries = json.load(f)

    pch, sources, seen = [], [], set()
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if path.startswith(tree + os.sep):
            # The tests' shared precompiled header: built first, as in the build.
            if path.endswith("cmake_pch.hxx.cxx"):
                pch.append((e["directory"], args))
            continue
        if path in seen:
            continue
        seen.add(path)
        if shown is not None and path in shown:
            continue
        sources.append((path, e["directory"], syntax_only(args)))

    cpu = []

    def run(directory, args):
        with subprocess.Popen(args, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True) as p:
            output = p.stdout.read()
            _, status, usage = os.wait4(p.pid, 0)
            p.returncode = os.waitstatus_to_exitcode(status)
        cpu.append(usage.ru_utime + usage.ru_stime)
        return p.returncode, output

    for directory, args in pch:
        rc, output = run(directory, args)
        if rc != 0:
            print(output)
            return 2

    def check(item):
        path, directory, args = item
        rc, output = run(directory, args)
        return path, rc, output

    failed = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, rc, output in pool.map(check, sources):
            if rc != 0:
                failed.append(path)
                errors = [l for l in output.splitlines() if "error" in l][:5]
                print(f"NOT SELF-CONTAINED: {os.path.relpath(path, ROOT)}", flush=True)
                for line in errors:
                    print(f"    {line}", flush=True)

    print(f"{len(sources)} of {len(seen)} sources checked in {sum(cpu):.0f} CPU seconds, "
          f"{len(failed)} do not compile on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
