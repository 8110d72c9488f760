#!/usr/bin/env python3
"""Compiles the product's sources with clang's -Wthread-safety analysis.

Usage: thread_safety_check.py SOURCE_DIR BUILD_DIR

Reads BUILD_DIR/compile_commands.json and runs clang++ -fsyntax-only with
the same flags, keeping only the thread-safety warnings, as errors: a member
read or written without the mutex it is GUARDED_BY, or a function called
without the mutex it REQUIRES (src/base/mutex.h). Prints clang's messages
and exits 1 when there is any.

Compiling every file would take minutes, so only the translation units of
src/ and tools/ that can break an annotation are checked:
  - those whose own text annotates or takes an annotated lock;
  - those that include an annotated header and name one of its classes
    with "::" (they define its members, where the guarded members are used,
    like Location's in derived_figures.cpp) or call one of the functions it
    declares REQUIRES (they must hold the mutex);
  - for an annotated header that none of these includes, the first file
    that does, so that its inline bodies are checked once.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import time

CHECK_FLAGS = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]
ANNOTATIONS = ("GUARDED_BY(", "REQUIRES(", "REQUIRES_SHARED(", "ACQUIRE(", "ACQUIRE_SHARED(", "EXCLUDES(",
               "RETURN_CAPABILITY(")
LOCKS = re.compile(r"\b(MutexLock|WriterLock|ReaderLock)\b")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# A class or struct with a body (not an enum class, not a declaration).
CLASS = re.compile(r"(?<!enum )\b(?:class|struct)\s+(?:[A-Z_]+(?:\([^)]*\))?\s+)*(\w+)\s*(?:final\s*)?(?::[^;{()]*)?\{")
REQUIRING = re.compile(r"(\w+)\s*\([^;{]*\)\s*(?:const\s*)?(?:override\s*)?REQUIRES(?:_SHARED)?\(")

# clang 14 lacks the builtin behind libstdc++'s std::source_location, so the
# analysis (which never runs the code) gets a stand-in of the same shape.
SOURCE_LOCATION_STANDIN = """
#include <version>
namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
  constexpr unsigned line() const noexcept { return 0; }
  constexpr unsigned column() const noexcept { return 0; }
};
}
"""


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def annotates(text):
    return any(a in text for a in ANNOTATIONS)


def chosen(root, files):
    """The files of `files` (absolute paths of translation units) to check."""
    headers = {}  # include name ("store/status.h") -> (classes, REQUIRES functions)
    for top in ("src", "tools"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for n in names:
                path = os.path.join(dirpath, n)
                if not n.endswith(".h") or path == os.path.join(root, "src", "base", "mutex.h"):
                    continue
                text = read(path)
                if annotates(text):
                    name = os.path.relpath(path, os.path.join(root, top)).replace(os.sep, "/")
                    headers[name] = (set(CLASS.findall(text)), set(REQUIRING.findall(text)))

    picked, includers = [], {}
    for f in files:
        text = read(f)
        own = os.path.relpath(f, root).replace(os.sep, "/").split("/", 1)[1]
        included = [h for h in INCLUDE.findall(text) if h in headers]
        included += [h for h in headers if os.path.splitext(h)[0] == os.path.splitext(own)[0]]
        for h in included:
            includers.setdefault(h, []).append(f)
        uses = any(re.search(rf"\b{c}::", text) for h in included for c in headers[h][0]) or any(
            re.search(rf"\b{fn}\s*\(", text) for h in included for fn in headers[h][1])
        if annotates(text) or LOCKS.search(text) or uses:
            picked.append(f)
    seen = set(picked)
    for h, users in sorted(includers.items()):
        if not seen.intersection(users):
            picked.append(sorted(users)[0])
            seen.add(picked[-1])
    return picked


def clang_command(entry, standin):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = a == "-o"
            continue
        out.append(a)
    return out + CHECK_FLAGS + ["-include", standin]


def check(entry, standin):
    began = time.monotonic()
    # At a low priority: the check runs beside the tests, whose timings matter more.
    r = subprocess.run(clang_command(entry, standin), cwd=entry["directory"], capture_output=True, text=True,
                       preexec_fn=lambda: os.nice(10))
    return r.returncode, r.stderr, time.monotonic() - began


def main():
    root, build = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    tops = tuple(os.path.join(root, t) + os.sep for t in ("src", "tools"))
    ours = {}
    for e in entries:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        if path.startswith(tops):
            ours[path] = e
    picked = chosen(root, sorted(ours))
    standin = os.path.join(os.path.abspath(build), "source_location_standin.h")
    with open(standin, "w", encoding="utf-8") as f:
        f.write(SOURCE_LOCATION_STANDIN)
    # The slowest files of the last run go first, so that the run ends when
    # its longest file does rather than after it.
    times_file = os.path.join(build, "thread_safety_times.json")
    try:
        with open(times_file, encoding="utf-8") as f:
            last = json.load(f)
    except (OSError, ValueError):
        last = {}
    picked.sort(key=lambda p: -last.get(p, 0))
    failed, times = 0, {}
    workers = max(1, min(8, (os.cpu_count() or 2) // 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for path, (rc, err, took) in zip(picked, pool.map(lambda p: check(ours[p], standin), picked)):
            times[path] = took
            if rc != 0:
                failed += 1
                print(err, end="")
    with open(times_file, "w", encoding="utf-8") as f:
        json.dump(times, f)
    print(f"thread-safety check: {len(picked)} of {len(ours)} files, {failed} with errors")
    return 1 if failed or not picked else 0


if __name__ == "__main__":
    sys.exit(main())
