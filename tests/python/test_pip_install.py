"""The package as a user installs it: a fresh clone of the repository, a
virtual environment with the system's packages, and

    pip install --no-build-isolation --no-index ./python

from the clone's root.  The installed engine gives the same run as the
executable.  (The clone holds what is committed.)"""

import json
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.environ.get("SPLINESCAN_SOURCE_DIR")
TOOL = os.environ.get("SPLINESCAN")


@pytest.mark.skipif(not SOURCE or not TOOL or shutil.which("git") is None,
                    reason="needs SPLINESCAN_SOURCE_DIR, SPLINESCAN and git")
def test_pip_install_from_a_fresh_clone(tmp_path):
    clone, venv = tmp_path / "clone", tmp_path / "venv"
    subprocess.run(["git", "clone", "-q", SOURCE, str(clone)], check=True)
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    pip = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                          "./python"], cwd=clone, capture_output=True, text=True)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    spline = clone / "examples" / "peak.spl"
    # The page's files come with the package: its page draws the pp form.
    script = ("import json, sys, splinescan; "
              "r = splinescan.analyse(sys.argv[1], halfwidth=True, area=True); "
              "page = r.html(); "
              "assert page.startswith('<!DOCTYPE html>') and '\"from\":\"pp\"' in page, page[:200]; "
              "print(json.dumps([splinescan.__file__, splinescan.__version__, r.summary]))")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "SPLINESCAN")}
    out = subprocess.run([str(venv / "bin" / "python"), "-c", script, str(spline)], cwd=tmp_path,
                         env=env, capture_output=True, text=True, check=True).stdout
    where, version, summary = json.loads(out)
    assert where.startswith(str(venv))
    assert subprocess.run([TOOL, "--version"], capture_output=True, text=True).stdout == \
        f"splinescan {version}\n"
    subprocess.run([TOOL, "-h", "-a", "--json", "s.json", str(spline)], cwd=tmp_path,
                   capture_output=True, check=True)
    run = json.loads((tmp_path / "s.json").read_text())
    run.pop("outputs")  # the fingerprints of the executable's files: the in-process run writes none
    assert summary == run
