"""Builds corrsum._engine: the engine, the estimator library and the
surrogate library are built by the project's own CMake rules (so their
per-file flags and processor dispatch stay as the project defines them) and
linked statically into the extension.

Environment:
  CORRSUM_PYTHON_BUILD  directory for every build product (default: build/
                        next to this file)
  CMAKE                 the cmake program (default: cmake)
"""

import os
import pathlib
import subprocess

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = pathlib.Path(os.environ.get("CORRSUM_PYTHON_BUILD", HERE / "build")).resolve()
ENGINE_BUILD = BUILD / "engine"
# Static libraries of the project, each before the ones it uses.
LIBRARIES = ["corrsum_estimate", "corrsum_embedding", "corrsum_surrogate_counts", "corrsum_surrogates",
             "corrsum_engine", "corrsum_input", "corrsum_units", "corrsum_io",
             "corrsum_text", "corrsum_json"]
LIBRARY_FILES = [ENGINE_BUILD / f"lib{name}.a" for name in LIBRARIES]


def project_version():
    for line in (ROOT / "CMakeLists.txt").read_text().splitlines():
        if line.startswith("project(corrsum VERSION "):
            return line.split()[2]
    raise RuntimeError("no project version in CMakeLists.txt")


class BuildWithEngine(build_ext):
    def run(self):
        cmake = os.environ.get("CMAKE", "cmake")
        subprocess.check_call([
            cmake, "-S", str(ROOT), "-B", str(ENGINE_BUILD),
            "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
        ], stdout=subprocess.DEVNULL)
        subprocess.check_call([
            cmake, "--build", str(ENGINE_BUILD), "--target", *LIBRARIES,
            "-j", os.environ.get("CORRSUM_JOBS", "6"),
        ], stdout=subprocess.DEVNULL)
        super().run()


engine = Pybind11Extension(
    "corrsum._engine",
    sources=["src/binding.cpp", "src/estimate_binding.cpp", "src/read_binding.cpp",
             "src/surrogate_binding.cpp", "src/surrogate_test_binding.cpp",
             "src/embedding_binding.cpp"],
    include_dirs=[str(ROOT / "src"), str(HERE / "src")],
    extra_objects=[str(f) for f in LIBRARY_FILES],
    # {fmt} is the one shared library the estimator uses (Debian libfmt-dev).
    libraries=["fmt"],
    depends=[*map(str, LIBRARY_FILES), str(HERE / "setup.py"), str(HERE / "src/bindings.h"),
             *(str(ROOT / "src" / h) for h in (
                 "engine/scale.h", "engine/engine.h", "engine/grid.h",
                 "estimate/estimate.h", "estimate/report.h",
                 "estimate/entropy.h", "estimate/noise.h",
                 "estimate/results_reader.h", "estimate/count_json.h", "text/series_reader.h",
                 "estimate/theiler.h", "estimate/findings.h",
                 "estimate/surrogate_test.h", "embedding/embedding.h", "embedding/stp.h",
                 "surrogates/surrogates.h", "surrogates/surrogate_counts.h",
                 "surrogates/halves.h", "surrogates/persistence.h",
                 "surrogates/rank_test.h"))],
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra",
                        "-Werror"],
    extra_link_args=["-pthread"],
    cxx_std=20,
)

setup(
    name="corrsum",
    version=project_version(),
    description="Exact pair counts for the correlation dimension of a time series",
    packages=["corrsum"],
    ext_modules=[engine],
    cmdclass={"build_ext": BuildWithEngine},
    options={"build": {"build_base": str(BUILD / "setuptools")}},
    python_requires=">=3.9",
    install_requires=["numpy"],
)
