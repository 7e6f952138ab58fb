"""The README's install command, run as a user runs it: in a copy of the
checkout, offline, into a new venv; then `import velmarin` there and the
README's Python session, checked as a doctest against the installed package."""

import os
import re
import shutil
import subprocess


def readme_python_section(source_dir):
    text = (source_dir / "README.md").read_text()
    match = re.search(r"^## Python\n(.*?)(?=^## )", text, re.S | re.M)
    assert match, "README.md has no '## Python' section"
    return match.group(1)


def install_commands(section):
    blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
    commands = [b for b in blocks if "pip install" in b]
    assert commands, "the README's Python section shows no pip install"
    return commands[0]


def checkout_files(source_dir):
    """The files a clone holds (and new ones not yet committed), or, outside
    git, the tree without build products."""
    try:
        listed = subprocess.run(
            ["git", "-C", str(source_dir), "ls-files", "-z", "-co", "--exclude-standard"],
            capture_output=True, check=True,
        ).stdout.decode().split("\0")
        return [f for f in listed if f and (source_dir / f).is_file()]
    except (OSError, subprocess.CalledProcessError):
        skip = {"build", ".venv", ".git", "__pycache__"}
        return [
            str(p.relative_to(source_dir))
            for p in source_dir.rglob("*")
            if p.is_file() and not skip & set(p.relative_to(source_dir).parts)
        ]


def velmarin_project_version(source_dir):
    return re.search(r"project\(velmarin VERSION ([0-9.]+)", (source_dir / "CMakeLists.txt").read_text()).group(1)


def test_readme_install_and_session(tmp_path, source_dir):
    checkout = tmp_path / "velmarin"
    for name in checkout_files(source_dir):
        (checkout / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source_dir / name, checkout / name)

    section = readme_python_section(source_dir)
    env = dict(os.environ, PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    env.pop("PYTHONPATH", None)  # nothing of the build tree
    done = subprocess.run(["bash", "-euc", install_commands(section)], cwd=checkout, env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-4000:]

    python = checkout / ".venv" / "bin" / "python"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    where = subprocess.run([python, "-c", "import velmarin; print(velmarin.__file__)"], cwd=elsewhere, env=env,
                           capture_output=True, text=True, check=True).stdout
    assert where.startswith(str(checkout / ".venv")), where
    # The installed distribution carries the project's one version.
    versions = subprocess.run([python, "-c", "import importlib.metadata as m, velmarin; "
                               "print(m.version('velmarin'), velmarin.__version__)"], cwd=elsewhere, env=env,
                              capture_output=True, text=True, check=True).stdout.split()
    assert versions == [velmarin_project_version(source_dir)] * 2, versions

    # The session, run in the installed package with the README's spectrum path.
    session = "\n".join(re.findall(r"```pycon\n(.*?)```", section, re.S))
    assert ">>> import velmarin" in session
    check = (
        "import doctest, sys\n"
        "test = doctest.DocTestParser().get_doctest(sys.stdin.read(), {}, 'README', 'README.md', 0)\n"
        "runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)\n"
        "runner.run(test)\n"
        "sys.exit(1 if runner.failures or not runner.tries else 0)\n"
    )
    done = subprocess.run([python, "-c", check], cwd=checkout, env=env, input=session, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
