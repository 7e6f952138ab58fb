"""docs/python_example.py runs, gives the output committed beside it, and
without matplotlib skips only the plot."""

import os
import re
import subprocess
import sys

import pytest


def run_example(source_dir, tmp_path, extra_path=None):
    env = dict(os.environ, MPLCONFIGDIR=str(tmp_path / "mpl"))
    if extra_path:
        env["PYTHONPATH"] = os.pathsep.join([str(extra_path), env.get("PYTHONPATH", "")])
    plot = tmp_path / "example.png"
    done = subprocess.run(
        [sys.executable, str(source_dir / "docs" / "python_example.py"), str(source_dir / "tests/fixtures/spectra/nist_k412_glass_20kv.msa"), str(plot)],
        cwd=tmp_path, env=env, capture_output=True, text=True,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout, plot


def found(output):
    """What the example says it found: the spectrum, the elements and their
    lines, as lines with the decimal numbers (counts, confidences, the
    resolution) masked; and the labels of the lines after them (traces,
    artefacts, unexplained peaks), which refinements of the fit may change."""
    lines = output.splitlines()
    elements = next(i for i, l in enumerate(lines) if l.startswith("elements:"))
    end = elements + 1
    while end < len(lines) and lines[end].startswith("  "):
        end += 1
    head = [re.sub(r"\d+\.\d+|\d+ eV", "#", l) for l in lines[:end]]
    return head, [l.split(":")[0] for l in lines[end:]]


def test_example_gives_its_committed_output(source_dir, tmp_path):
    pytest.importorskip("matplotlib", reason="python3-matplotlib is not installed: the plot is not checked")
    output, plot = run_example(source_dir, tmp_path)
    committed = (source_dir / "docs" / "python_example_output.txt").read_text()
    assert found(output) == found(committed)
    assert plot.read_bytes().startswith(b"\x89PNG")


def test_example_without_matplotlib_skips_the_plot(source_dir, tmp_path):
    hidden = tmp_path / "no_matplotlib"
    (hidden / "matplotlib").mkdir(parents=True)
    (hidden / "matplotlib" / "__init__.py").write_text("raise ImportError('hidden for the test')\n")
    output, plot = run_example(source_dir, tmp_path, extra_path=hidden)
    assert "matplotlib is not installed: no plot" in output and "elements:" in output
    assert not plot.exists()
