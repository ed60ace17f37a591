#!/usr/bin/env python3
"""Every quoted #include must be backed by a link.

Usage: layers_test.py SOURCE_DIR WORK_DIR [CMAKE_ARG...]
       layers_test.py --fixture FIXTURE_DIR WORK_DIR

Configures SOURCE_DIR afresh in WORK_DIR with CMake's file API (which target compiles which
source, with which include folders) and its link graph (--graphviz). A header belongs to the
libraries that compile sources in its folder. A file may include a header of its own folder,
of a folder its target compiles sources in, or of a folder whose library its target links,
directly or through other libraries. Anything else builds today only because the header
happens to be on the include path, and breaks the link when the header's code moves into a
.cpp. Headers are held to the libraries of their own folder. The links themselves may not
run in a circle.

With --fixture, the check runs on a small project and must report exactly the findings
listed in its EXPECTED file.
"""

import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY"}
NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def configure(source, work, cmake_args):
    build = work / "build"
    shutil.rmtree(work, ignore_errors=True)
    query = build / ".cmake" / "api" / "v1" / "query" / "client-layers"
    query.mkdir(parents=True)
    (query / "query.json").write_text('{"requests": [{"kind": "codemodel", "version": 2}]}')
    graph = work / "links.dot"
    result = subprocess.run(
        ["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja", f"--graphviz={graph}", *cmake_args],
        capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"FAIL: configuring {source} failed:\n{result.stdout[-3000:]}{result.stderr[-3000:]}")
    return build, graph


def read_links(graph):
    """Target name -> names it links directly, from the whole graph's graphviz file."""
    names, links = {}, {}
    for line in graph.read_text().splitlines():
        if node := NODE.match(line):
            names[node.group(1)] = node.group(2)
        elif edge := EDGE.match(line):
            # A target's own post-build steps show as an edge to itself.
            if edge.group(1) != edge.group(2):
                links.setdefault(names[edge.group(1)], set()).add(names[edge.group(2)])
    return links


def read_targets(build):
    reply = build / ".cmake" / "api" / "v1" / "reply"
    index = json.loads(next(reply.glob("index-*.json")).read_text())
    codemodel = index["reply"]["client-layers"]["query.json"]["responses"][0]
    model = json.loads((reply / codemodel["jsonFile"]).read_text())
    source_root = Path(model["paths"]["source"])
    targets = []
    for entry in model["configurations"][0]["targets"]:
        target = json.loads((reply / entry["jsonFile"]).read_text())
        includes = []
        for group in target.get("compileGroups", []):
            includes += [Path(i["path"]) for i in group.get("includes", [])]
        sources = []
        for source in target.get("sources", []):
            if "compileGroupIndex" not in source:
                continue
            path = Path(source["path"])
            path = path if path.is_absolute() else source_root / path
            sources.append(path)
        targets.append({"name": target["name"], "type": target["type"], "sources": sources,
                        "includes": includes})
    return source_root, targets


def reachable(name, links):
    seen, todo = set(), [name]
    while todo:
        for linked in links.get(todo.pop(), ()):
            if linked not in seen:
                seen.add(linked)
                todo.append(linked)
    return seen


def ours(path, source_root, build):
    """In the source tree, and not made by the build (the scratch tree may lie inside it)."""
    return source_root in path.parents and build not in path.parents


def circles(links):
    """Each circle of links, once: libraries stand in layers only if there is none."""
    found, done = [], set()

    def visit(name, path):
        if name in path:
            found.append(path[path.index(name):] + [name])
            return
        if name in done:
            return
        for linked in sorted(links.get(name, ())):
            visit(linked, path + [name])
        done.add(name)

    for name in sorted(links):
        visit(name, [])
    return found


def resolve(include, including_file, include_dirs, source_root, build):
    for folder in [including_file.parent, *include_dirs]:
        candidate = (folder / include).resolve()
        if candidate.is_file():
            return candidate if ours(candidate, source_root, build) else None
    return None


def findings(source, work, cmake_args):
    build, graph = configure(source, work, cmake_args)
    links = read_links(graph)
    source_root, targets = read_targets(build)
    source_root, build = source_root.resolve(), build.resolve()

    # Which targets compile sources in each folder; libraries alone can back another's include.
    compiled_in, libraries_in = {}, {}
    for target in targets:
        for path in target["sources"]:
            folder = path.resolve().parent
            compiled_in.setdefault(folder, set()).add(target["name"])
            if target["type"] in LIBRARY_TYPES:
                libraries_in.setdefault(folder, set()).add(target["name"])

    # Each file with the targets it is checked for: a source for the target that compiles it,
    # a header of a library's folder for that library.
    checked = {}
    for target in targets:
        for path in target["sources"]:
            if ours(path.resolve(), source_root, build):
                checked.setdefault(path.resolve(), []).append(target)
    for folder, owners in libraries_in.items():
        if not ours(folder / "x", source_root, build):
            continue
        for header in sorted(folder.glob("*.h")):
            checked.setdefault(header, []).extend(t for t in targets if t["name"] in owners)

    found = [f"the libraries link in a circle: {' -> '.join(circle)}" for circle in circles(links)]
    for path, users in sorted(checked.items()):
        lines = path.read_text(errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            failed = []
            for target in users:
                header = resolve(match.group(1), path, target["includes"], source_root, build)
                if header is None or header.parent == path.parent:
                    continue
                if target["name"] in compiled_in.get(header.parent, ()):
                    continue
                owners = libraries_in.get(header.parent, set())
                if not owners or owners & reachable(target["name"], links):
                    continue
                failed.append((target["name"], header, owners))
            # A header shared by several libraries of one folder needs only one of them to link.
            if failed and len(failed) == len(users):
                name, header, owners = failed[0]
                found.append(f"{path.relative_to(source_root)}:{number} includes "
                             f"{header.relative_to(source_root)} ({', '.join(sorted(owners))}), "
                             f"which {name} does not link")
    return found


def main(argv):
    if len(argv) >= 3 and argv[0] == "--fixture":
        fixture, work = Path(argv[1]).resolve(), Path(argv[2])
        expected = [line for line in (fixture / "EXPECTED").read_text().splitlines() if line]
        got = findings(fixture, work, [])
        for line in got:
            print(("found:      " if line in expected else "UNEXPECTED: ") + line)
        for line in expected:
            if line not in got:
                print("MISSED:     " + line)
        return 0 if sorted(got) == sorted(expected) else 1
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    got = findings(Path(argv[0]).resolve(), Path(argv[1]), argv[2:])
    for line in got:
        print("FAIL: " + line)
    if not got:
        print("layers: every include is backed by a link")
    return 1 if got else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
