#!/usr/bin/env python3
"""Runs every example in README.md and docs/*.md and checks the output each one shows.

An example is a fenced block with the info string `console`. In it, a line starting with `$ `
is a command (a line ending in a backslash continues on the next); the lines after it, up to the
next command or the end of the block, are what it prints: standard output, then standard error.
A line holding only `...` stands for any number of lines, so the shown lines are an excerpt:
the runs of lines between the markers must appear in that order, each run unbroken, and a run
at the start or the end of the output must be at the start or the end. Without a marker the
output must be exactly the lines shown. A last line `(exit status N)` says the command exits
with N; otherwise it must exit with 0. Trailing blanks are ignored.

Each command runs in bash in a fresh directory where `sadxe` is the built program and
`boards/` and `docs/` are the repository's; the commands of one block share the directory.

A line `$ sadxe ...` in any other fenced block is an example nobody checks, and fails the test.

Usage: docs_examples_test.py SADXE SOURCE_DIR [MARKDOWN...]
"""
import os
import re
import subprocess
import sys
import tempfile

ELLIPSIS = "..."
STATUS = re.compile(r"^\(exit status (\d+)\)$")
FENCE = re.compile(r"^(```+)\s*(\S*)")


def blocks(path):
    """Yields (info string, first line number, lines) of every fenced block of a Markdown file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info, start = m.group(1), m.group(2), i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith(fence):
            body.append(lines[i])
            i += 1
        i += 1
        yield info, start, body


def examples(body, first_line):
    """Splits a console block into (line number, command, shown output lines)."""
    found = []
    i = 0
    while i < len(body):
        if not body[i].startswith("$ "):
            raise ValueError(f"line {first_line + 1 + i}: output before any `$ ` command")
        number = first_line + 1 + i
        command = body[i][2:]
        while command.endswith("\\") and i + 1 < len(body):
            i += 1
            command = command[:-1] + "\n" + body[i]
        i += 1
        shown = []
        while i < len(body) and not body[i].startswith("$ "):
            shown.append(body[i].rstrip())
            i += 1
        found.append((number, command, shown))
    return found


def matches(shown, actual):
    """Whether the actual lines match the shown lines, `...` standing for any lines."""
    if ELLIPSIS not in shown:
        return shown == actual
    runs, run = [], []
    for line in shown:
        if line.strip() == ELLIPSIS:
            runs.append(run)
            run = []
        else:
            run.append(line)
    runs.append(run)
    head, tail, middle = runs[0], runs[-1], runs[1:-1]
    if actual[: len(head)] != head:
        return False
    pos = len(head)
    end = len(actual) - len(tail)
    if end < pos or (tail and actual[end:] != tail):
        return False
    for run in middle:
        if not run:
            continue
        found = next((k for k in range(pos, end - len(run) + 1) if actual[k : k + len(run)] == run),
                     None)
        if found is None:
            return False
        pos = found + len(run)
    return True


# The matcher itself, so a fault that makes it accept anything cannot pass unseen.
MATCHER_CASES = [
    (["a", "b", "c"], True), (["a", "b"], False), (["a", "...", "c"], True),
    (["...", "b", "..."], True), (["...", "c", "b", "..."], False), (["a", "...", "b"], False),
    (["...", "a", "c", "..."], False), (["a", "b", "...", "b", "c"], False), (["...", "c"], True),
]


def run_block(sadxe, source, cases):
    """Runs the commands of one block in one fresh directory; returns the failure texts."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="sadxe-docs-") as work:
        bin_dir = os.path.join(work, ".bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.abspath(sadxe), os.path.join(bin_dir, "sadxe"))
        for name in ("boards", "docs"):
            os.symlink(os.path.join(source, name), os.path.join(work, name))
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        for where, command, shown in cases:
            expected_status = 0
            if shown and STATUS.match(shown[-1]):
                expected_status = int(STATUS.match(shown[-1]).group(1))
                shown = shown[:-1]
            while shown and shown[-1] == "":
                shown = shown[:-1]
            done = subprocess.run(["bash", "-c", "set -o pipefail\n" + command], cwd=work, env=env,
                                  capture_output=True, text=True, timeout=600)
            actual = [line.rstrip() for line in (done.stdout + done.stderr).split("\n")]
            while actual and actual[-1] == "":
                actual.pop()
            problems = []
            if done.returncode != expected_status:
                problems.append(f"exit status {done.returncode}, the example shows "
                                f"{expected_status}")
            if not matches(shown, actual):
                problems.append("the output differs from the example")
            if problems:
                failures.append(f"{where}: $ {command}\n  " + "; ".join(problems) +
                                "\n  shown:\n" + "".join(f"    |{l}\n" for l in shown) +
                                "  printed:\n" + "".join(f"    |{l}\n" for l in actual))
    return failures


def main():
    sadxe, source = sys.argv[1], os.path.abspath(sys.argv[2])
    pages = sys.argv[3:]
    if not pages:
        docs = os.path.join(source, "docs")
        pages = [os.path.join(source, "README.md")] + sorted(
            os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    failures, count = [], 0
    for shown, expected in MATCHER_CASES:
        if matches(shown, ["a", "b", "c"]) != expected:
            failures.append(f"the matcher gives {not expected} for {shown} against a, b, c")
    for page in pages:
        name = os.path.relpath(page, source)
        for info, start, body in blocks(page):
            if info != "console":
                for k, line in enumerate(body):
                    if line.startswith("$ sadxe"):
                        failures.append(f"{name}:{start + 1 + k}: a `$ sadxe` example outside a "
                                        "```console block is never checked")
                continue
            try:
                cases = examples(body, start)
            except ValueError as e:
                failures.append(f"{name}:{e}")
                continue
            if not cases:
                failures.append(f"{name}:{start}: a console block without a command")
            count += len(cases)
            failures += run_block(sadxe, source,
                                  [(f"{name}:{where}", cmd, shown) for where, cmd, shown in cases])
    for failure in failures:
        print("FAIL:", failure)
    if count == 0:
        print("FAIL: no examples found")
        return 1
    print(f"{count} example(s) in {len(pages)} page(s), {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
