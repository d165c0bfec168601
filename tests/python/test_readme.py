"""The README's Python session works as printed."""

import doctest
import re

import pytest

from conftest import ROOT


def python_section():
    text = (ROOT / "README.md").read_text()
    return text.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]


def run_session():
    blocks = re.findall(r"```pycon\n(.*?)```", python_section(), re.S)
    assert blocks, "no session in the README's Python section"
    test = doctest.DocTestParser().get_doctest(blocks[0], {}, "README", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test, clear_globs=False)  # the plot below uses the names
    assert runner.failures == 0
    return test.globs


def test_readme_session(monkeypatch):
    monkeypatch.chdir(ROOT)  # the session runs from the repository root
    run_session()


def test_readme_plot(monkeypatch, tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    plot = re.findall(r"```python\n(import matplotlib.*?)```", python_section(), re.S)
    assert plot
    monkeypatch.chdir(ROOT)
    names = run_session()
    monkeypatch.chdir(tmp_path)
    exec(plot[0], names)
    assert (tmp_path / "henon-sums.png").stat().st_size > 0
