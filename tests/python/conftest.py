"""Fixtures of the module's tests. Run by ctest (python_module_test), which
installs the module into a virtual environment and sets CORRSUM_BINARY to
corrsum; without it the comparisons with corrsum's own run are skipped."""

import os
import pathlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data"
HENON = ROOT / "examples" / "henon.dat"


@pytest.fixture(scope="session")
def henon():
    """The 5000 Henon values of the example (d2_henon.M is corrsum's run)."""
    return np.loadtxt(HENON)


def binary_from_environment(variable, missing):
    """The program path the build passes in `variable`, or a skip."""
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set{missing}")
    return path


@pytest.fixture(scope="session")
def corrsum_binary():
    return binary_from_environment("CORRSUM_BINARY", "")


@pytest.fixture(scope="session")
def corrsum_count_binary():
    return binary_from_environment("CORRSUM_COUNT_BINARY",
                                   " (no corrsum-count in this build)")


@pytest.fixture(scope="session")
def corrsum_d2_binary():
    return binary_from_environment("CORRSUM_D2_BINARY", "")
