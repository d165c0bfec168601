"""Every shell session of the README, run as printed in a copy of a fresh
clone (its examples/, tools/ and tests/data/, the build's programs as
build/): each command's output must match the lines the README shows under
it. A line "..." or "…" (alone, or inside a line: "  ...  ") stands for
what the README leaves out; typed answers of corrsum's dialogue (the line
after each of its prompts) are its standard input. Sessions that take
minutes (10^6 values) are left to the benchmark machine.
    readme_outputs_test.py SOURCE_DIR BUILD_DIR"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

PROMPTS = ("Name of file containing data:", "Enter the lag for embedding:",
           "Enter the min and max embedding dimensions:")
# Sessions too long for every test run: the first command of each.
LONG = ("python3 tools/make_series.py henon 1000000",)
GAP = re.compile(r"^\s*(\.\.\.|…)\s*$")


def sessions(text):
    """(line number, [(command, [expected lines])]) of each block of the
    README that holds "$ " lines."""
    out = []
    block = None
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            if block is not None:
                if block[1]:
                    out.append(block)
                block = None
            else:
                block = (number, [])
            continue
        if block is None:
            continue
        if line.startswith("$ "):
            block[1].append((line[2:], []))
        elif block[1]:
            block[1][-1][1].append(line)
    return out


def pattern(expected):
    """A regular expression for the whole output of one command."""
    parts = []
    for line in expected:
        if GAP.match(line):
            parts.append(r"(?:[^\n]*\n)*?")
            continue
        pieces = re.split(r"\s*(?:\.\.\.|…)\s*", line)
        parts.append(r"\s*.*?\s*".join(re.escape(p) for p in pieces) + r"[ \t]*\n")
    # A listing that ends in "..." (a line of its own, or a line cut short)
    # goes on.
    goes_on = expected and re.search(r"(\.\.\.|…)\s*$", expected[-1])
    return re.compile("".join(parts) + (r"(?:[^\n]*\n)*" if goes_on else ""))


def dialogue(expected):
    """The typed answers and the printed lines of a session of corrsum."""
    typed, printed = [], []
    after_prompt = False
    for line in expected:
        if after_prompt:
            typed.append(line)
            after_prompt = False
            continue
        printed.append(line)
        after_prompt = line.strip() in PROMPTS
    return "".join(t + "\n" for t in typed), printed


def main():
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]).resolve()
    text = (source / "README.md").read_text()
    faults = []
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        for folder in ("examples", "tools", "tests/data"):
            shutil.copytree(source / folder, work / folder)
        os.symlink(build, work / "build")
        env = dict(os.environ, PATH=f"/usr/bin:/bin", CORRSUM_THREADS="2")
        for number, commands in sessions(text):
            if any(c.startswith(LONG) for c, _ in commands):
                continue
            cwd = work
            for command, expected in commands:
                stdin = ""
                if re.search(r"(^|/)corrsum$", command.split("&&")[-1].strip()):
                    stdin, expected = dialogue(expected)
                run = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=cwd,
                                     input=stdin, capture_output=True, text=True, env=env)
                if command.startswith("cd "):
                    cwd = work / command.split()[1]
                # A terminal shows the warnings (standard error) before the
                # output they come with, or after.
                outputs = (run.stderr + run.stdout, run.stdout + run.stderr)
                output = outputs[1]
                if not any(pattern(expected).fullmatch(o) for o in outputs):
                    faults.append(f"README.md:{number}: $ {command}\n  printed:\n"
                                  + "".join(f"    {l}\n" for l in expected)
                                  + "  today:\n"
                                  + "".join(f"    {l}\n" for l in output.splitlines()[-12:]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
