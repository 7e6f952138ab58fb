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
    """What the example says it found: the spectrum read, the elements and,
    for each, the families its lines were found in; then the labels of the
    lines that follow (traces, artefacts, unexplained peaks). Numbers and the
    single lines are left out: refinements of the fit move them."""
    lines = output.splitlines()
    spectrum = re.sub(r"\d+\.\d+", "#", lines[0])
    elements = next(l for l in lines if l.startswith("elements:"))
    families = [
        (m.group(1), m.group(2), tuple(re.findall(r"(?:^|; )([KLM]):", m.group(3))))
        for m in (re.match(r"  (\w+)\s+Z (\d+)\s+confidence \S+\s+(.*)", l) for l in lines)
        if m
    ]
    after = [l.split(":")[0] for l in lines[lines.index(elements) + 1 + len(families):]]
    return spectrum, elements, families, after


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
