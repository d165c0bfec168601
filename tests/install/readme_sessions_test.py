"""The README's shell sessions run from a fresh clone as printed: every
command line ("$ ...") that starts one of the programs starts the one the
build made (build/corrsum-count, ../build/corrsum ...), not one on PATH that
only an installation puts there. And the README's block of corrsum-count's
options names the options its --help names.
    readme_sessions_test.py SOURCE_DIR [CORRSUM_COUNT]"""

import pathlib
import re
import subprocess
import sys

PROGRAMS = ("corrsum", "corrsum-count", "corrsum-d2")
# A program named as a command: at the start of the line or after a pipe,
# "&&", ";" or "$(".
COMMAND = re.compile(r"(?:^|\||&&|;|\$\()\s*(\S+)")


def main():
    readme = pathlib.Path(sys.argv[1]) / "README.md"
    faults = []
    in_block = False
    for number, line in enumerate(readme.read_text().splitlines(), 1):
        if line.startswith("```"):
            in_block = not in_block
            continue
        if not in_block or not line.startswith("$ "):
            continue
        for word in COMMAND.findall(line[2:]):
            if word in PROGRAMS:
                faults.append(f"README.md:{number}: {word} by its bare name, which a "
                              f"fresh clone does not have on PATH: {line}")
    if len(sys.argv) > 2 and sys.argv[2]:
        faults += option_faults(readme.read_text(), sys.argv[2])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


def option_faults(text, binary):
    """The long options of the README's block that starts with
    "corrsum-count [OPTIONS] FILE" against those of --help."""
    block = re.search(r"^```\ncorrsum-count \[OPTIONS\] FILE.*?^```", text, re.M | re.S)
    if not block:
        return ["README.md: no block of corrsum-count's options"]
    help_text = subprocess.run([binary, "--help"], capture_output=True, text=True,
                               check=True).stdout
    options = re.compile(r"--[a-z][a-z0-9-]*")
    listed = set(options.findall(block.group(0)))
    helped = set(options.findall(help_text.split("Options:", 1)[1]))
    faults = [f"README.md: corrsum-count's option block lacks {o} of --help"
              for o in sorted(helped - listed)]
    faults += [f"README.md: corrsum-count's option block has {o}, which --help has not"
               for o in sorted(listed - helped)]
    return faults


if __name__ == "__main__":
    sys.exit(main())
