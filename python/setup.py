"""Builds splinescan._engine from the C++ sources of the executable.

The sources are those of the libraries numfmt, pp, analysis, output and driver (not the
program's entry point), as their CMakeLists.txt list them, in the folders
beside this one; the version is the project's.  They are compiled with the
executable's floating-point flags: no fused multiply-adds, no fast-math, no
instructions chosen for the build machine.  pip builds a local folder in
place, so the folders beside this one are there; a copy of python/ alone
cannot be built.
"""

import os
import re
import shutil

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup
from setuptools.command.build_py import build_py as _build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
os.chdir(HERE)  # the relative paths below start here


def _read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        raise SystemExit(f"splinescan: {path} is missing: build the Python package from "
                         f"the python/ folder of a whole source tree "
                         f"(pip install --no-build-isolation --no-index ./python)") from None


def _sources(folder):
    """The .cpp files of the library that folder/CMakeLists.txt adds."""
    text = _read(os.path.join(ROOT, folder, "CMakeLists.txt"))
    lib = re.search(r"add_library\(\s*\w+\s+STATIC\s+([^)]*)\)", text)
    # Relative to this folder, as setuptools wants the paths of sources.
    return [os.path.join("..", folder, name) for name in lib.group(1).split()
            if name.endswith(".cpp")]


def _version():
    text = _read(os.path.join(ROOT, "CMakeLists.txt"))
    return re.search(r"project\(\s*splinescan\s+VERSION\s+([0-9.]+)", text).group(1)


VERSION = _version()
# Six compilers at a time at most (SPLINESCAN_BUILD_JOBS sets another count).
ParallelCompile("SPLINESCAN_BUILD_JOBS", default=6).install()

engine = Pybind11Extension(
    "splinescan._engine",
    ["engine.cpp"] + _sources("numfmt") + _sources("pp") + _sources("analysis") + _sources("output") + _sources("driver"),
    include_dirs=[".."],
    define_macros=[("SPLINESCAN_VERSION", f'"{VERSION}"')],
    extra_compile_args=["-O2", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra"],
    cxx_std=20,
)

# The HTML page's template, style and script, those of splinescan-plot.
PAGE_FILES = ["page.html", "page.css", "page.js"]


class build_py(_build_py):
    """The package's Python files, and the page's files from plot/ as splinescan/_page/."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "splinescan", "_page")
        os.makedirs(target, exist_ok=True)
        for name in PAGE_FILES:
            source = os.path.join(ROOT, "plot", name)
            _read(source)  # says what is missing
            shutil.copyfile(source, os.path.join(target, name))


setup(
    version=VERSION,
    packages=["splinescan"],
    package_data={"splinescan": ["py.typed", "*.pyi"]},
    ext_modules=[engine],
    cmdclass={"build_ext": build_ext, "build_py": build_py},
    zip_safe=False,
)
