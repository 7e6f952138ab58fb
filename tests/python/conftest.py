"""Shared fixtures of the Python package's tests: the source tree, and the
velmarin tool whose answers the package must give."""

import json
import os
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("VELMARIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))


class Tool:
    """The velmarin command-line tool of the same build."""

    def __init__(self, path):
        self.path = path

    def json(self, *args):
        done = subprocess.run([self.path, *args, "--json"], capture_output=True, text=True, check=True)
        return json.loads(done.stdout)

    def error(self, *args):
        """The message of a refused command, without the tool's prefix."""
        done = subprocess.run([self.path, *args], capture_output=True, text=True)
        assert done.returncode == 2, done
        return done.stderr.strip().removeprefix("velmarin: error: ")


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("VELMARIN_TOOL")
    if not path or not Path(path).exists():
        pytest.skip("the velmarin tool is not built here (VELMARIN_TOOL)")
    return Tool(path)


@pytest.fixture(scope="session")
def identify_tool(tool):
    """The tool, where it has its identify command."""
    done = subprocess.run([tool.path, "--help"], capture_output=True, text=True)
    if "identify" not in done.stdout:
        pytest.skip("the velmarin tool of this build has no identify command")
    return tool


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE_DIR
