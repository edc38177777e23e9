"""One route from a run's record to every file it shows: results.json read
back (recorded) and drawn again (render, and the report command) gives the
files the run wrote, byte for byte, on recorded runs: a quick run, one
interrupted in its timings, and one of a user's files. The recorded runs
are made again by fixtures/runs/make after a change to what a run records
or shows."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from unittest import mock

from bitcount_experiment import exports, plots, recorded, render
from bitcount_experiment.judged import judge

RUNS = Path(__file__).resolve().parent / "fixtures" / "runs"
ENTRY = Path(__file__).resolve().parent.parent / "bitcount-experiment"
RECORDED = ("quick", "partial", "files")


def _text_files(folder: Path) -> dict[str, bytes]:
    """The run's text files; the page's pictures, which are another
    version of gnuplot's to draw, each left as an empty <svg>."""
    files = {p.name: p.read_bytes() for p in sorted(folder.iterdir())
             if p.is_file() and p.suffix in (".csv", ".json", ".md", ".html")}
    if "results.html" in files:
        files["results.html"] = re.sub(rb"<svg .*?</svg>", b"<svg></svg>",
                                       files["results.html"], flags=re.S)
    return files


def _json(doc) -> object:
    return json.loads(json.dumps(doc, default=str))


class Rebuilt(unittest.TestCase):
    def test_every_file_drawn_again_is_the_one_the_run_wrote(self):
        for name in RECORDED:
            with self.subTest(name), tempfile.TemporaryDirectory() as out:
                done = render.rebuild(RUNS / name, Path(out), self.fail)
                self.assertEqual(done.problems, [])
                want, got = _text_files(RUNS / name), _text_files(Path(out))
                self.assertEqual(sorted(got), sorted(want))
                for file in want:
                    self.assertEqual(got[file].decode(), want[file].decode(), file)

    def test_the_record_reads_back_to_itself(self):
        # Every field read is the one written: a field the reader drops,
        # renames or swaps differs here, however the report uses it.
        for name in RECORDED:
            with self.subTest(name):
                doc = json.loads((RUNS / name / "results.json").read_text())
                again = _json(exports.document(judge(recorded.experiment(doc))))
                self.assertEqual(again, doc)

    def test_the_record_is_judged_again_not_read(self):
        # C(W) comes from the pairs: a judged figure changed in the file
        # doesn't reach what is drawn from it.
        doc = json.loads((RUNS / "quick" / "results.json").read_text())
        cap = next(iter(doc["memorisation"].values()))["capacities"][0]
        truth = dict(cap["crossing"])
        cap["crossing"]["value"], cap["settled"] = 1.0, not cap["settled"]
        again = _json(exports.document(judge(recorded.experiment(doc))))
        mine = next(iter(again["memorisation"].values()))["capacities"][0]
        self.assertEqual((mine["crossing"], mine["settled"]), (truth, not cap["settled"]))

    def test_a_recorded_warning_is_not_given_twice(self):
        # The plots give the warning the run recorded and one of their own,
        # whatever this machine's gnuplot: only the new one is said and added.
        old = "gnuplot couldn't draw models.png: a recorded reason"
        new = "gnuplot couldn't draw file_sites.png: a new reason"

        def draw(j, out, warn, sites_explained, shown=None, fail=None):
            warn(old)
            warn(new)
            return []
        with tempfile.TemporaryDirectory() as d:
            source = Path(d, "run")
            shutil.copytree(RUNS / "files", source)
            doc = json.loads((source / "results.json").read_text())
            doc["warnings"].append(old)
            (source / "results.json").write_text(json.dumps(doc, indent=1) + "\n")
            said = []
            with mock.patch.object(plots, "draw", side_effect=draw):
                done = render.rebuild(source, source, said.append)
            again = json.loads((source / "results.json").read_text())
            self.assertEqual((said, again["warnings"]), ([new], doc["warnings"] + [new]))
            self.assertEqual(done.problems, [])


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot isn't installed")
class Pictures(unittest.TestCase):
    def test_the_pictures_drawn_twice_are_the_same(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            first = render.rebuild(RUNS / "quick", Path(a), self.fail).pictures
            second = render.rebuild(RUNS / "quick", Path(b), self.fail).pictures
            self.assertTrue(first)
            self.assertEqual([p.name for p in first], [p.name for p in second])
            for p, q in zip(first, second):
                self.assertEqual(p.read_bytes(), q.read_bytes(), p.name)
            # And so is the page, its pictures and all.
            page = Path(a, "results.html").read_bytes()
            self.assertEqual(page, Path(b, "results.html").read_bytes())
            self.assertEqual(page.count(b"<svg "), len(first))


class Command(unittest.TestCase):
    def run_report(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, str(ENTRY), "report", *args],
                              capture_output=True, text=True, timeout=120)

    def test_the_report_is_shown_and_the_files_written(self):
        with tempfile.TemporaryDirectory() as d:
            r = self.run_report(str(RUNS / "files"), "--out", d)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertIn(f"wrote in {d}: results.csv", r.stdout)
            self.assertEqual(_text_files(Path(d)), _text_files(RUNS / "files"))

    def test_the_report_is_shown_at_the_width_columns_gives(self):
        # Off a terminal COLUMNS says; the folder, longer than a line, is
        # named in the last line by its end.
        with tempfile.TemporaryDirectory() as d:
            out = Path(d, *[f"a-folder-of-the-runs-{i}" for i in range(5)], "the-run")
            for columns, width in (("80", 80), ("132", 132), ("50", 80)):
                with self.subTest(columns):
                    r = subprocess.run([sys.executable, str(ENTRY), "report", str(RUNS / "files"),
                                        "--out", str(out)], capture_output=True, text=True,
                                       timeout=120, env=dict(os.environ, COLUMNS=columns))
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    lines = r.stdout.splitlines()
                    self.assertEqual([line for line in lines if len(line) > width], [])
                    self.assertIn("The whole report, with the terms it uses explained: "
                                  "results.md; the page: results.html, in",
                                  " ".join(" ".join(lines[-3:]).split()))
                    self.assertTrue(lines[-1].endswith("/the-run."), lines[-1])
                    self.assertIn(len(max(lines, key=len)), range(width - 10, width + 1))

    def test_drawn_again_in_its_own_folder_twice(self):
        # In place, as a run puts its files: switched in whole, the earlier
        # drawing's folder gone.
        with tempfile.TemporaryDirectory() as d:
            folder = Path(d, "run")
            shutil.copytree(RUNS / "partial", folder)
            for _ in range(2):
                r = self.run_report(str(folder))
                self.assertEqual((r.returncode, r.stderr), (0, ""))
            self.assertEqual(_text_files(folder), _text_files(RUNS / "partial"))
            runs = [p.name for p in folder.iterdir() if p.is_dir() and not p.is_symlink()]
            self.assertEqual(len(runs), 1, runs)

    def test_a_folder_it_cant_draw_from(self):
        with tempfile.TemporaryDirectory() as d:
            Path(d, "results.json").write_text('{"schema_version": 2}\n')
            cases = [(str(Path(d, "none")), "no results.json here"),
                     (d, "not a record this version reads")]
            for folder, said in cases:
                with self.subTest(said):
                    r = self.run_report(folder, "--out", str(Path(d, "out")))
                    self.assertEqual((r.returncode, r.stdout), (2, ""))
                    self.assertIn(said, r.stderr)
                    self.assertEqual(len(r.stderr.splitlines()), 1)


if __name__ == "__main__":
    unittest.main()
