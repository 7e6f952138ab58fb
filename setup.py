"""setup.py - builds the extension velmarin._velmarin with the project's CMake
build (the library, its reference-data image and the spectrum analysis, with
the project's own compiler flags) and puts it into the package beside a copy
of the library and the pulse-pair file the library reads from beside itself.
The metadata is in pyproject.toml."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = Path(__file__).resolve().parent
# The one version of the project: the one its CMake build gives the tool, the
# man page and the extension.
VERSION = re.search(r"project\(velmarin VERSION ([0-9.]+)", (SOURCE_DIR / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(SOURCE_DIR), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVELMARIN_PYTHON=ON",
            "-DVELMARIN_PYTHON_WHEEL=ON",
            "-DVELMARIN_BUILD_TESTS=OFF",
            "-DVELMARIN_BUILD_APPS=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 8))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "velmarin_python", "-j", jobs], check=True)

        extension, library, pulse_pairs = (build_dir / "python" / "package_files.txt").read_text().split()
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extension, target)
        # The extension's run path is $ORIGIN: the library under its run-time name beside it.
        shutil.copyfile(library, target.parent / Path(library).name)
        shutil.copyfile(pulse_pairs, target.parent / Path(pulse_pairs).name)


setup(version=VERSION, ext_modules=[Extension("velmarin._velmarin", sources=[])], cmdclass={"build_ext": CMakeBuild})
