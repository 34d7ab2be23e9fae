"""Builds splinescan._engine with CMake, from the project in the folder above
this one: its target _engine (python/CMakeLists.txt), which compiles the
sources of the libraries numfmt, pp, analysis, output and driver as their
targets list them, with the floating-point flags their target
splinescan_flags carries (no fused multiply-adds, no fast-math, no
instructions chosen for the build machine).  The module is built for the
interpreter that runs this file.  The version is the first line of the
project's file VERSION.  pip builds a local folder in place, so the folders
beside this one are there; a copy of python/ alone cannot be built.
"""

import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext as _build_ext
from setuptools.command.build_py import build_py as _build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
os.chdir(HERE)  # setuptools takes the paths below from here


def _missing(path):
    raise SystemExit(f"splinescan: {path} is missing: build the Python package from "
                     f"the python/ folder of a whole source tree "
                     f"(pip install --no-build-isolation --no-index ./python)")


def _version():
    path = os.path.join(ROOT, "VERSION")
    try:
        with open(path, encoding="ascii") as f:
            return f.readline().strip()
    except FileNotFoundError:
        _missing(path)


class build_ext(_build_ext):
    """The engine: CMake configures the project in a folder of the build and
    builds its target _engine, whose module is then copied where setuptools
    puts the package's extension.  Six compilers at a time at most
    (SPLINESCAN_BUILD_JOBS sets another count)."""

    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise SystemExit("splinescan: cmake is needed to build the engine (apt-get install cmake)")
        if not os.path.exists(os.path.join(ROOT, "CMakeLists.txt")):
            _missing(os.path.join(ROOT, "CMakeLists.txt"))
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("SPLINESCAN_BUILD_JOBS", "6")
        subprocess.check_call([cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DBUILD_TESTING=OFF", f"-DSPLINESCAN_PYTHON3={sys.executable}"])
        if subprocess.call([cmake, "--build", build, "--target", "_engine", "-j", jobs]) != 0:
            raise SystemExit("splinescan: CMake could not build the target _engine (it needs pybind11: "
                             "apt-get install pybind11-dev python3-pybind11)")
        folder = os.path.join(build, "python", "splinescan")
        built = [name for name in os.listdir(folder) if name.startswith("_engine.") and name.endswith(".so")]
        if len(built) != 1:
            raise SystemExit(f"splinescan: CMake built no single engine in {folder}: {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(folder, built[0]), target)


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
            if not os.path.exists(source):
                _missing(source)
            shutil.copyfile(source, os.path.join(target, name))


setup(
    version=_version(),
    packages=["splinescan"],
    package_data={"splinescan": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("splinescan._engine", sources=[])],
    cmdclass={"build_ext": build_ext, "build_py": build_py},
    zip_safe=False,
)
