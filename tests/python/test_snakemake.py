"""examples/Snakefile on a folder of splines with --cores 4: each folder of
outputs is what a run made alone gives, and the table holds every summary."""

import csv
import json
import os
import shutil
import subprocess

import pytest

TOOL = os.environ.get("SPLINESCAN")
SNAKEFILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "Snakefile")
PEAK = os.path.join(os.path.dirname(SNAKEFILE), "peak.spl")
SPLINES = {
    "peak": open(PEAK).read(),
    "line": "2 1\n0 1\n0.5 2.5\n",
    "bumps": "4 4\n0 1 2 3 4\n0 2 -1 3 -2 1 0\n",
}


@pytest.mark.skipif(not TOOL or shutil.which("snakemake") is None, reason="needs SPLINESCAN and snakemake")
def test_snakefile_runs_every_spline_as_alone(tmp_path):
    (tmp_path / "in").mkdir()
    for name, text in SPLINES.items():
        (tmp_path / "in" / f"{name}.spl").write_text(text)
    flags = "-h -a -i -F 0 1 0.25"
    run = subprocess.run(["snakemake", "-s", SNAKEFILE, "--cores", "4", "--quiet",
                          "--directory", str(tmp_path), "--config", "input=in", "output=out",
                          f"flags={flags}", f"splinescan={TOOL}"], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    with open(tmp_path / "out" / "summaries.tsv") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    assert [r["name"] for r in rows] == sorted(SPLINES)
    (tmp_path / "alone").mkdir()
    for row in rows:
        name = row["name"]
        alone = tmp_path / "alone" / name
        done = subprocess.run([TOOL, *flags.split(), "--output-dir", str(alone), "--json", "summary.json",
                               f"in/{name}.spl"], cwd=tmp_path, capture_output=True, text=True)
        got = tmp_path / "out" / name
        assert (got / "report.txt").read_text() == done.stdout
        for f in ("evlres", "evlsum", "evlfour", "summary.json"):
            assert (got / f).read_text() == (alone / f).read_text(), (name, f)
        summary = json.loads((alone / "summary.json").read_text())
        assert row["order"] == str(summary["input"]["order"])
        assert row["points"] == str(summary["grid"]["points"])
        assert float(row["area"]) == summary["area"]["A"]
        width = (summary.get("fwhm") or {}).get("width")
        assert row["fwhm"] == ("" if width is None else repr(width) if isinstance(width, float) else str(width))
