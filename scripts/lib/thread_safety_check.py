#!/usr/bin/env python3
"""Compiles the product's sources with clang's -Wthread-safety analysis.

Usage: thread_safety_check.py SOURCE_DIR BUILD_DIR

Reads BUILD_DIR/compile_commands.json and runs clang++ -fsyntax-only with
the same flags, keeping only the thread-safety warnings, as errors: a member
read or written without the mutex it is GUARDED_BY, or a function called
without the mutex it REQUIRES (src/base/mutex.h). Guarded members are
private, so the translation units checked are those of src/ and tools/ whose
own text or header (same folder and stem) carries an annotation. Prints
clang's messages and exits 1 when there is any.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

CHECK_FLAGS = ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]
ANNOTATIONS = ("GUARDED_BY(", "REQUIRES(", "ACQUIRE(", "EXCLUDES(")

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


def annotated(path):
    stem, _ = os.path.splitext(path)
    for p in (path, stem + ".h"):
        if os.path.exists(p):
            with open(p, encoding="utf-8", errors="replace") as f:
                if any(a in f.read() for a in ANNOTATIONS):
                    return True
    return False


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
    r = subprocess.run(clang_command(entry, standin), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], r.returncode, r.stderr


def main():
    root, build = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    ours = [e for e in entries
            if os.path.abspath(e["file"]).startswith((os.path.join(root, "src") + os.sep,
                                                      os.path.join(root, "tools") + os.sep))
            and annotated(e["file"])]
    standin = os.path.join(os.path.abspath(build), "source_location_standin.h")
    with open(standin, "w", encoding="utf-8") as f:
        f.write(SOURCE_LOCATION_STANDIN)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for path, rc, err in pool.map(lambda e: check(e, standin), ours):
            if rc != 0:
                failed += 1
                print(err, end="")
    print(f"thread-safety check: {len(ours)} files, {failed} with errors")
    return 1 if failed or not ours else 0


if __name__ == "__main__":
    sys.exit(main())
