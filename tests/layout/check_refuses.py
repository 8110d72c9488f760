#!/usr/bin/env python3
"""Runs one of the layout checks on a fixture tree that breaks its rule and
passes only when the check fails and names the violation.

Usage: check_refuses.py includes|thread-safety SOURCE_DIR

  includes       floor_jump/: src/low includes from src/high, above it
  thread-safety  unguarded_read/: Counter::Report, defined in a file with no
                 annotation of its own, reads the guarded count without the
                 mutex, and Tally calls a function that requires it
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command):
    r = subprocess.run(command, capture_output=True, text=True)
    print(r.stdout + r.stderr, end="")
    return r.returncode, r.stdout + r.stderr


def includes(scripts, _):
    fixture = os.path.join(HERE, "floor_jump")
    rc, out = run([sys.executable, os.path.join(scripts, "check_includes.py"), fixture,
                   os.path.join(fixture, "include_rules.txt")])
    return rc, out, ['src/low/low.h:4: fixture_low includes "high/high.h", which names a module it does not depend on']


def thread_safety(scripts, source_dir):
    fixture = os.path.join(HERE, "unguarded_read")
    with tempfile.TemporaryDirectory() as build:
        entries = []
        for name in sorted(os.listdir(os.path.join(fixture, "src", "counter"))):
            if name.endswith(".cpp"):
                f = os.path.join(fixture, "src", "counter", name)
                entries.append({"directory": build, "file": f,
                                "arguments": ["c++", "-std=c++20", "-I", os.path.join(fixture, "src"),
                                              "-I", os.path.join(source_dir, "src"), "-c", f, "-o", name + ".o"]})
        with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump(entries, f)
        rc, out = run([sys.executable, os.path.join(scripts, "thread_safety_check.py"), fixture, build])
    return rc, out, ["report.cpp:7:", "reading variable 'count_' requires holding mutex 'mu_'",
                     "tally.cpp:6:", "calling function 'AddLocked' requires holding mutex 'c.mu_' exclusively",
                     "thread-safety check: 3 of 3 files, 2 with errors"]


def main():
    kind, source_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    scripts = os.path.join(source_dir, "scripts", "lib")
    rc, out, expected = {"includes": includes, "thread-safety": thread_safety}[kind](scripts, source_dir)
    missing = [e for e in expected if e not in out]
    if rc != 1 or missing:
        print(f"check_refuses: expected exit 1 naming {missing or expected}; got exit {rc}")
        return 1
    print(f"check_refuses: the {kind} check refused the fixture, as it must")
    return 0


if __name__ == "__main__":
    sys.exit(main())
