#!/usr/bin/env python3
"""Checks that every #include of a module stays within the modules it
declares in CMake.

Usage: check_includes.py SOURCE_DIR RULES_FILE

RULES_FILE is build/include_rules.txt, written by CMake: one line per module,
"NAME PATH: FOLDER FOLDER ...", PATH being the module's folder or a program's
one file, the folders those its code may name in an include ("store" for
"store/mysql.h"). A file belongs to the module with the longest PATH that
holds it. An include without a folder ("branch_registry.h") is the file's
own folder. Every source file under src/ and tools/ must belong to a module.
A test folder (tests/NAME) includes no other test folder's files: what tests
share lives in tests/support.
Prints one line per violation and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE_ENDINGS = (".h", ".cpp", ".cc", ".in")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_rules(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            head, _, folders = line.partition(":")
            if not head.strip():
                continue
            name, module_path = head.split()
            rules.append((name, module_path, set(folders.split())))
    return rules


def files_under(root, rel):
    full = os.path.join(root, rel)
    if os.path.isfile(full):
        return [rel]
    out = []
    for dirpath, _, names in os.walk(full):
        for n in names:
            if n.endswith(SOURCE_ENDINGS):
                out.append(os.path.relpath(os.path.join(dirpath, n), root))
    return out


def folder_includes(root, f):
    """(line number, included path) of each quoted include of `f` that names a folder."""
    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as src:
        for number, line in enumerate(src, 1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(1):
                yield number, m.group(1)


def main():
    root, rules_file = sys.argv[1], sys.argv[2]
    rules = read_rules(rules_file)
    known = set()
    for _, path, _ in rules:
        if not path.endswith(".cpp"):
            known.add(os.path.basename(path))

    owner = {}  # file -> (module, its path, allowed folders); the longest path wins
    for name, path, allowed in rules:
        for f in files_under(root, path):
            if f not in owner or len(path) > len(owner[f][1]):
                owner[f] = (name, path, allowed)

    problems = []
    for top in ("src", "tools"):
        for f in files_under(root, top):
            if f not in owner:
                problems.append(f"{f}: belongs to no module declared in CMakeLists.txt")

    for f, (name, _, allowed) in sorted(owner.items()):
        for number, included in folder_includes(root, f):
            folder = included.split("/")[0]
            if folder in allowed:
                continue
            why = "a module it does not depend on" if folder in known else "no module"
            problems.append(f'{f}:{number}: {name} includes "{included}", which names {why} '
                            f'(it may include from: {" ".join(sorted(allowed))})')

    tests = os.path.join(root, "tests")
    for folder in sorted(os.listdir(tests)) if os.path.isdir(tests) else []:
        if folder == "support" or not os.path.isdir(os.path.join(tests, folder)):
            continue
        for f in sorted(files_under(root, os.path.join("tests", folder))):
            for number, included in folder_includes(root, f):
                other = included.split("/")[0]
                if other not in (folder, "support") and os.path.exists(os.path.join(tests, included)):
                    problems.append(f'{f}:{number}: includes "{included}" from the tests of another '
                                    f"folder (shared test code goes to tests/support)")

    for p in problems:
        print(p)
    print(f"include check: {len(owner)} files, {len(problems)} violations")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
