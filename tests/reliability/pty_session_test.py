#!/usr/bin/env python3
"""Terminal sessions: corrsum with standard input and output on one
pseudo-terminal (the shared console unit), typed at like a user would.

usage: pty_session_test.py CORRSUM_BINARY EXAMPLES_DIR TEST_DATA_DIR

The terminal echoes what is typed and edits lines as usual, with two
settings changed: output is passed on unprocessed, so the program's own
bytes reach the test exactly as written, and the suspend key is off, so a
typed Ctrl-Z reaches the program instead of stopping it.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

BINARY = EXAMPLES = TEST_DATA = None

CTRL_D = b"\x04"
CTRL_Z = b"\x1a"
SERIES = b"1.\n2.\n3.\n4.\n5.\n"
NAME_PROMPT = b"Name of file containing data:\r\n"
LAG_PROMPT = b"Enter the lag for embedding:\r\n"
DIMS_PROMPT = b"Enter the min and max embedding dimensions:\r\n"
BLANK_PROMPT = b"File name missing or blank - please enter file name\r\nUNIT 11? "
END_OF_INPUT = b"\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"
TIMEOUT = 60.0


class Session:
    """One run of the program on a fresh pseudo-terminal."""

    def __init__(self, cwd, args=()):
        self.master, slave = os.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        attrs[6][termios.VSUSP] = b"\x00"  # disabled
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.proc = subprocess.Popen(
            [BINARY, *args], cwd=cwd, stdin=slave, stdout=slave,
            stderr=subprocess.PIPE, start_new_session=True)
        os.close(slave)
        self.seen = b""  # everything the terminal showed so far
        self.taken = 0   # how much of it expect() has matched

    def _read_some(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([self.master], [], [], left)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # EIO: the program has closed the terminal
            chunk = b""
        if not chunk:
            return False
        self.seen += chunk
        return True

    def expect(self, text, timeout=TIMEOUT):
        """Waits until `text` has been shown after the last match."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.seen.find(text, self.taken)
            if at >= 0:
                self.taken = at + len(text)
                return
            if not self._read_some(deadline):
                raise AssertionError(
                    f"not shown: {text!r}; the terminal shows {self.seen[-300:]!r}")

    def type(self, keys):
        os.write(self.master, keys)

    def finish(self, timeout=TIMEOUT):
        """Waits for the end; returns (status, terminal output, stderr)."""
        deadline = time.monotonic() + timeout
        while self._read_some(deadline):
            pass
        try:
            self.proc.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end")
        err = self.proc.stderr.read()
        self.close()
        return self.proc.returncode, self.seen, err

    def kill(self):
        self.proc.kill()
        self.proc.wait()
        self.close()

    def close(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1
        self.proc.stderr.close()


class TerminalSessions(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="corrsum_pty_")
        with open(os.path.join(self.dir, "small.dat"), "wb") as f:
            f.write(SERIES)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def start(self, args=()):
        return Session(self.dir, args)

    def start_at_lag_prompt(self):
        """A session that has opened small.dat and waits for the lag."""
        s = self.start()
        s.expect(NAME_PROMPT)
        s.type(b"small.dat\n")
        s.expect(LAG_PROMPT)
        return s

    def golden(self, name):
        with open(os.path.join(TEST_DATA, name), "rb") as f:
            return f.read()

    def results(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def test_prompts_and_answers(self):
        # Each answer is typed at the start of the line below its prompt,
        # and the next record follows the echoed line with no empty line.
        s = self.start_at_lag_prompt()
        s.type(b"1\n")
        s.expect(DIMS_PROMPT)
        s.type(b"1 2\n")
        status, shown, err = s.finish()
        self.assertEqual((status, err), (0, b""))
        expected = self.golden("driver_small_terminal.txt")
        for prompt, answer in ((NAME_PROMPT, b"small.dat\n"),
                               (LAG_PROMPT, b"1\n"), (DIMS_PROMPT, b"1 2\n")):
            expected = expected.replace(prompt, prompt + answer, 1)
        self.assertEqual(shown, expected)
        self.assertIn(b"\r\nsmall.dat\nnp =           5\r\n", shown)
        self.assertEqual(self.results("small.M"), self.golden("driver_small.M"))

    def test_line_longer_than_130_characters(self):
        s = self.start_at_lag_prompt()
        s.type(b" " * 129 + b"1\n")  # 130 characters: fine
        s.expect(DIMS_PROMPT)
        s.type(b"1" + b" " * 129 + b"2\n")
        status, shown, err = s.finish()
        self.assertEqual(status, 1)
        self.assertEqual(
            err, b"\r\nrun-time error F6407: READ(CON)\r\n"
                 b"- console line longer than 130 characters\r\n")
        self.assertNotIn(b"levels are:", shown)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "small.M")))

    def test_terminal_line_lengths(self):
        # A line of the dimensions, 130 characters or longer, ended by Enter
        # or handed over by Ctrl-D without a line end (a second Ctrl-D ends
        # the input): the limit is the same either way.
        too_long = (b"\r\nrun-time error F6407: READ(CON)\r\n"
                    b"- console line longer than 130 characters\r\n")
        for length in (130, 131, 132):
            for label, end in (("Enter", b"\n"), ("Ctrl-D", CTRL_D + CTRL_D)):
                with self.subTest(length=length, end=label):
                    results = os.path.join(self.dir, "small.M")
                    if os.path.exists(results):
                        os.remove(results)
                    s = self.start_at_lag_prompt()
                    s.type(b"1\n")
                    s.expect(DIMS_PROMPT)
                    s.type(b"1" + b" " * (length - 2) + b"2" + end)
                    status, shown, err = s.finish()
                    if length <= 130:
                        self.assertEqual((status, err), (0, b""))
                        self.assertEqual(self.results("small.M"),
                                         self.golden("driver_small.M"))
                    else:
                        self.assertEqual((status, err), (1, too_long))
                        self.assertNotIn(b"levels are:", shown)
                        self.assertFalse(os.path.exists(results))

    def test_ends_of_the_input(self):
        # Typed at the lag prompt; each ends the input there.
        cases = (
            ("Ctrl-Z line", CTRL_Z + b"\n"),
            ("Ctrl-Z after text", b"12" + CTRL_Z + b"\n"),
            ("Ctrl-D at the start of a line", CTRL_D),
        )
        for label, keys in cases:
            with self.subTest(label):
                s = self.start_at_lag_prompt()
                s.type(keys)
                status, shown, err = s.finish()
                self.assertEqual((status, err), (1, END_OF_INPUT))
                self.assertNotIn(b"levels are:", shown)
                self.assertTrue(shown.endswith(b"\r\n"))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "small.M")))

    def test_ctrl_d_completes_a_last_line(self):
        # Ctrl-D after text hands the line over without a line end; a second
        # one ends the input, and that last line counts as a whole line. The
        # terminal keeps the two apart even when both wait to be read.
        s = self.start_at_lag_prompt()
        s.type(b"1\n")
        s.expect(DIMS_PROMPT)
        s.type(b"1 2" + CTRL_D + CTRL_D)
        status, shown, err = s.finish()
        self.assertEqual((status, err), (0, b""))
        self.assertIn(b"Saved file small.M", shown)
        self.assertEqual(self.results("small.M"), self.golden("driver_small.M"))

    def test_blank_name_prompt_repeats(self):
        s = self.start()
        s.expect(NAME_PROMPT)
        s.type(b"\n")
        s.expect(b"\n" + BLANK_PROMPT)
        s.type(b"   \n")
        s.expect(b"   \n" + BLANK_PROMPT)
        s.type(b"  small.dat  \n")
        s.expect(LAG_PROMPT)
        s.type(b"1\n")
        s.expect(DIMS_PROMPT)
        s.type(b"1 1\n")
        status, shown, err = s.finish()
        self.assertEqual((status, err), (0, b""))
        self.assertTrue(shown.startswith(
            NAME_PROMPT + b"\n" + BLANK_PROMPT + b"   \n" + BLANK_PROMPT +
            b"  small.dat  \nnp =           5\r\n"), shown[:300])
        # Named after the reply, as if it had been typed.
        self.assertTrue(shown.endswith(b"Saved file small.M                 \r\n"))

    def test_blank_name_prompt_when_the_input_ends(self):
        s = self.start()
        s.expect(NAME_PROMPT)
        s.type(b"\n")
        s.expect(BLANK_PROMPT)
        s.type(CTRL_D)
        status, shown, err = s.finish()
        self.assertEqual((status, err), (1, END_OF_INPUT))
        self.assertEqual(shown, NAME_PROMPT + b"\n" + BLANK_PROMPT)

    def test_reports_come_before_the_counting_ends(self):
        # The reports of dimension 1 reach the terminal while the program is
        # still counting (ten dimensions of 5000 values take a while).
        shutil.copy(os.path.join(EXAMPLES, "henon.dat"), self.dir)
        s = self.start()
        try:
            s.expect(NAME_PROMPT)
            s.type(b"henon.dat\n")
            s.expect(LAG_PROMPT)
            s.type(b"1\n")
            s.expect(DIMS_PROMPT)
            s.type(b"1 10\n")
            s.expect(b"Main loop: dim =           1\r\n")
            s.expect(b"istp =           1    zmaxz =")
            s.expect(b"nj =        4999")
            self.assertIsNone(s.proc.poll(), "the run ended before its reports were read")
            self.assertNotIn(b"Saved file", s.seen)
            self.assertFalse(os.path.exists(os.path.join(self.dir, "henon.M")))
        finally:
            s.kill()


def main():
    global BINARY, EXAMPLES, TEST_DATA
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    BINARY, EXAMPLES, TEST_DATA = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)


if __name__ == "__main__":
    main()
