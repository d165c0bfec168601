"""Each exit status a manual page documents is the status its program gives:
the statuses of the page's EXIT STATUS section are exactly the rows of the
table below for that program, and each row's run ends with its status.
    exit_statuses_test.py MAN_DIR EXAMPLES_DIR CORRSUM CORRSUM_D2 [CORRSUM_COUNT]"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

MAN, EXAMPLES, CORRSUM, D2 = sys.argv[1:5]
COUNT = sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else None
SIGNALLED = "128 + n"  # a run ended by signal n: SIGTERM's is checked


def documented(page):
    """The statuses of the page's EXIT STATUS section: the tags of its .TP
    entries ("0", "2", "128 + n")."""
    text = open(os.path.join(MAN, page + ".1")).read()
    section = re.search(r'^\.SH "?EXIT STATUS"?\n(.*?)(?=^\.SH )', text, re.M | re.S)
    assert section, f"{page}.1 has no EXIT STATUS section"
    return set(re.findall(r"^\.TP\n\.B (.+)$", section.group(1), re.M))


def run(args, stdin=b"", stdout=subprocess.DEVNULL):
    return subprocess.run(args, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          timeout=120, check=False).returncode


def killed(args):
    """args blocks on a FIFO nobody writes; SIGTERM ends it."""
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    process.send_signal(signal.SIGTERM)
    status = process.wait(timeout=60)
    return 128 - status if status < 0 else status


def main():
    work = tempfile.mkdtemp(prefix="exit-statuses.")
    os.chdir(work)
    os.symlink(os.path.join(EXAMPLES, "henon.dat"), "henon.dat")
    with open("huge.dat", "w") as f:  # squared norms beyond binary32
        f.writelines(f"{v:.8e}\n" for v in [1e30, -1e30] * 10)
    os.mkfifo("fifo")
    assert run([CORRSUM], b"henon.dat\n1\n1 2\n") == 0, "corrsum could not make henon.M"
    with open("/dev/full", "wb") as full:
        table = {
            "corrsum": {
                "0": lambda: run([CORRSUM], b"henon.dat\n1\n1 2\n"),
                "1": lambda: run([CORRSUM], b"missing.dat\n"),
                "132": lambda: run([CORRSUM], b"huge.dat\n1\n1 2\n"),
            },
            "corrsum-d2": {
                "0": lambda: run([D2, "henon.M"]),
                "1": lambda: run([D2, "henon.M", "--svg", "no/such/dir/f.svg"]),
                "2": lambda: run([D2, "--bogus"]),
                "3": lambda: run([D2, "henon.M"], stdout=full),
                SIGNALLED: lambda: killed([D2, "fifo"]),
            },
        }
        if COUNT:
            table["corrsum-count"] = {
                "0": lambda: run([COUNT, "henon.dat", "-m", "1", "1"]),
                "2": lambda: run([COUNT, "--bogus"]),
                SIGNALLED: lambda: killed([COUNT, "fifo"]),
            }
        failed = False
        for page, rows in table.items():
            if documented(page) != set(rows):
                print(f"FAIL: {page}.1 documents {sorted(documented(page))}, "
                      f"the program gives {sorted(rows)}")
                failed = True
            for status, make in rows.items():
                expected = 128 + signal.SIGTERM if status == SIGNALLED else int(status)
                got = make()
                if got != expected:
                    print(f"FAIL: {page}: status {got} where its page documents {status}")
                    failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
