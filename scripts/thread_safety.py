#!/usr/bin/env python3
"""Clang's thread-safety check over every production source of a build tree.

Reads <build>/compile_commands.json, keeps the sources of the products (not
tests, benchmarks, tools or fuzz targets), and runs each compile command again
under clang++ with -fsyntax-only -Wthread-safety -Werror=thread-safety: no
object is built, so it costs a parse of each file. Exits non-zero when any
file has a finding (or does not parse under clang).

Usage: thread_safety.py BUILD_DIR [JOBS]
"""
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

PRODUCTION = ("platform/", "common/", "settings/", "media/", "http/", "driver/", "camera_plugin/",
              "config_control/")
CHECK = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety",
         "-Wno-unknown-warning-option"]


def production(source, root, build):
    if source.startswith(build + os.sep):
        return False  # generated (Qt's moc and the like)
    relative = os.path.relpath(source, root)
    return relative.startswith(PRODUCTION) and relative.endswith((".cpp", ".cc", ".c"))


def clang_command(entry):
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    while words and os.path.basename(words[0]) in ("ccache", "sccache"):
        words.pop(0)
    compiler = "clang" if entry["file"].endswith(".c") else "clang++"
    out = [compiler]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = word != "-c"
            continue
        # The build's own warnings are GCC's business; only this check counts here.
        if word.startswith("-W") and not word.startswith(("-Wl,", "-Wa,", "-Wp,")):
            continue
        if word in ("-MD", "-MMD") or word == entry["file"]:
            continue
        out.append(word)
    return out + CHECK + [entry["file"]]


def check(entry):
    result = subprocess.run(clang_command(entry), cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    seen = set()
    sources = []
    for entry in entries:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if source in seen or not production(source, root, build):
            continue
        seen.add(source)
        sources.append(dict(entry, file=source))
    if not sources:
        print(f"thread-safety: no production sources in {build}/compile_commands.json", file=sys.stderr)
        return 2
    failed = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, code, text in pool.map(check, sources):
            if text:
                sys.stdout.write(text)
            if code != 0:
                failed.append(os.path.relpath(source, root))
    if failed:
        print(f"thread-safety: {len(failed)} of {len(sources)} files have findings:", *failed, sep="\n  ")
        return 1
    print(f"thread-safety: {len(sources)} files, no findings")
    return 0


if __name__ == "__main__":
    sys.exit(main())
