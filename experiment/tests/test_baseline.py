"""The run before as the baseline: the comparison judged from two recorded
runs (improved, regressed, no change detected, settings that don't match),
and what --out keeps across runs (the second keeps the first as baseline/,
the third replaces it with the second, an interrupted run and a run of
other settings leave it alone, --no-baseline leaves it out)."""
import copy
import dataclasses
import json
import os
import shutil
import unittest
import unittest.mock
from pathlib import Path

from bitcount_experiment import baseline, judged, outfolder, recorded, render, report
from bitcount_experiment.report.render_markdown import render_markdown
from bitcount_experiment.report.render_text import render_text
from tests.support import FIXTURES, SMALL, built_bitcount, run_experiment, scratch

RUNS = FIXTURES / "runs"
BITCOUNT = built_bitcount()


def doc_of(name: str) -> dict:
    return json.loads((RUNS / name / "results.json").read_text())


def scaled(doc: dict, order: str, factor: float, file_only: bool = False) -> dict:
    """A copy of a record with every timed run of one order `factor` times
    as long."""
    doc = copy.deepcopy(doc)
    for cell in doc["cells"]:
        if file_only and cell.get("file") is None:
            continue
        for run in cell["orders"][order]["runs"]:
            run["ms"] *= factor
    return doc


def verdicts(a: baseline.Against) -> dict:
    return {(r.strings, r.ratio): r.verdict for r in a.rows}


class Judging(unittest.TestCase):
    def test_a_shift_is_judged_against_the_threshold(self):
        quick = doc_of("quick")
        featured = ("1-5, 100,000 strings", "generated/sorted")
        # The baseline's generated order took `factor` times as long as this run's.
        for factor, want in ((1.3, baseline.IMPROVED), (0.7, baseline.REGRESSED),
                             (1.0, baseline.NO_CHANGE),
                             # 2% lies within the quick run's 5% target: no verdict.
                             (1.02, baseline.NO_CHANGE), (0.98, baseline.NO_CHANGE)):
            with self.subTest(factor=factor):
                a = baseline.judge(quick, scaled(quick, "generated", factor))
                self.assertEqual(a.compared, baseline.BEFORE)
                self.assertEqual(a.why_not, [])
                self.assertEqual(verdicts(a), {featured: want})
                self.assertAlmostEqual(a.rows[0].shift.estimate, 1 / factor, places=9)
                self.assertEqual(a.threshold_pct, 5.0)

    def test_a_users_files_two_ratios_each_judged(self):
        files = doc_of("files")
        a = baseline.judge(files, scaled(files, "given", 1.5))
        got = verdicts(a)
        self.assertEqual(len(got), 4, got)  # two files, two ratios each
        for (name, ratio), v in got.items():
            with self.subTest(name=name, ratio=ratio):
                # The given order was slower in the baseline: given/shuffled fell.
                self.assertEqual(v, baseline.IMPROVED if ratio == "given/shuffled"
                                 else baseline.NO_CHANGE)

    def test_settings_that_dont_match_say_which_and_compare_nothing(self):
        quick = doc_of("quick")
        other = copy.deepcopy(quick)
        other["settings"] |= {"quick": False, "rounds": 9}
        # How the command was typed, where it wrote and how many
        # simulations ran at once don't change what is timed.
        same = copy.deepcopy(quick)
        same["settings"] |= {"command": ["x", "--quick"], "out": "elsewhere", "jobs": 3}
        self.assertEqual(baseline.judge(quick, same).compared, baseline.BEFORE)
        a = baseline.judge(quick, other)
        self.assertEqual(a.compared, "")
        self.assertEqual(a.rows, [])
        self.assertEqual(a.why_not, ["rounds: this run 6, the run before 9",
                                     "quick: this run yes, the run before no"])
        # The same build kind, timed from another path.
        moved = json.loads(json.dumps(quick).replace('"build/default/bitcount"',
                                                     '"build/other/bitcount"'))
        self.assertEqual([w.split(":")[0] for w in baseline.judge(quick, moved).why_not],
                         ["builds"])

    def test_the_kept_baseline_where_the_run_before_isnt_one(self):
        quick = doc_of("quick")
        kept = scaled(quick, "generated", 0.7)
        kept["context"]["date"] = "2026-01-01T00:00:00+00:00"
        other = copy.deepcopy(quick)
        other["settings"]["seed"] = 9
        partial = copy.deepcopy(quick)
        partial["partial"] = True
        for before, why in ((other, "seed"), (partial, "interrupted"),
                            ("not JSON", "can't be read"),
                            # JSON of the schema, but no run's record.
                            ({"schema_version": 2}, "can't be read (not a results.json")):
            with self.subTest(why=why):
                a = baseline.judge(quick, before, kept)
                self.assertIn(why, " ".join(a.why_not))
                self.assertEqual((a.compared, a.baseline_date, a.kept_date),
                                 (baseline.KEPT, kept["context"]["date"],
                                  kept["context"]["date"]))
                self.assertEqual(list(verdicts(a).values()), [baseline.REGRESSED])
        # A kept baseline of other settings too is named, not compared.
        a = baseline.judge(quick, other, other)
        self.assertEqual((a.compared, a.rows), ("", []))
        self.assertIsNone(baseline.judge(quick, None, kept))
        a = baseline.judge(quick, other, "not JSON")
        self.assertEqual((a.compared, a.kept_unread), ("", "not JSON"))

    def test_the_record_reads_back_and_renders_the_same(self):
        rec = recorded.read(RUNS / "quick")
        quick = doc_of("quick")
        for before in (scaled(quick, "generated", 1.3), {**quick, "partial": True}):
            a = baseline.judge(quick, before, scaled(quick, "generated", 0.7))
            back = baseline.from_json(baseline.to_json(a))
            self.assertEqual(back, a)
            j = judged.judge(rec)
            once = report.build(dataclasses.replace(j, baseline=a))
            again = report.build(dataclasses.replace(judged.judge(rec), baseline=back))
            self.assertEqual(render_markdown(once), render_markdown(again))
            self.assertEqual(render_text(once), render_text(again))

    def test_a_record_that_cant_be_read_is_said_and_drawn_without(self):
        with scratch() as d:
            source = Path(d) / "run"
            shutil.copytree(RUNS / "quick", source)
            (source / baseline.RECORD).write_text('{"schema_version": 1, "rows": 3}')
            r = run_experiment(["report", str(source), "--out", str(Path(d) / "again")])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("the baseline couldn't be kept", r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertFalse((Path(d) / "again" / baseline.RECORD).exists())

    def test_the_report_says_the_verdict_with_its_threshold(self):
        rec = recorded.read(RUNS / "quick")
        quick = doc_of("quick")
        cases = ((scaled(quick, "generated", 1.3), ["improved", "0.769 (", "1 - 5%"]),
                 (dict(quick, settings=dict(quick["settings"], quick=False)),
                  ["isn't a baseline", "quick: this run yes, the run before no",
                   "baseline/ is kept as it was: there was none"]))
        for before, said in cases:
            r = report.build(dataclasses.replace(judged.judge(rec),
                                                 baseline=baseline.judge(quick, before)))
            # Right after the answer, in every form.
            self.assertTrue(r.sections[1].title.startswith("Against the baseline"))
            for text in (" ".join(render_text(r).split()), render_markdown(r)):
                for words in said:
                    self.assertIn(words, text)
        plain = report.build(judged.judge(rec))
        self.assertNotIn("Against the baseline", render_markdown(plain))
        self.assertEqual(plain.short, report.build(judged.judge(rec)).short)


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Folder(unittest.TestCase):
    def run_into(self, out: Path, *args: str):
        r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none", "--out", str(out),
                            *args])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def record(self, path: Path) -> bytes:
        return path.read_bytes()

    def test_each_run_keeps_the_one_before_and_only_it(self):
        with scratch() as d:
            out = Path(d) / "out"
            self.run_into(out)
            self.assertFalse(os.path.lexists(out / "baseline"))
            first = self.record(out / "results.json")
            r = self.run_into(out)
            self.assertIn("Against the baseline", r.stdout)
            self.assertEqual(self.record(out / "baseline" / "results.json"), first)
            self.assertEqual(os.readlink(out / "baseline"),
                             f"{outfolder.CURRENT}/baseline")
            second = self.record(out / "results.json")
            self.run_into(out)
            self.assertEqual(self.record(out / "baseline" / "results.json"), second)
            # The one before it goes: a baseline keeps no baseline of its own.
            self.assertEqual(sorted(os.listdir(out / "baseline")),
                             sorted(n for n in os.listdir(out / outfolder.current(out))
                                    if not n.startswith(".") and n not in baseline.NAMES))
            # The run in place and its baseline, nothing else.
            runs = [e for e in os.listdir(out) if e.startswith(outfolder.RUN_FOLDER)]
            self.assertEqual(len(runs), 1)

            # Other settings: said, and baseline/ as it was.
            r = self.run_into(out, "--rounds", "4")
            self.assertIn("isn't a baseline", r.stdout)
            self.assertIn("rounds: this run 4, the run before 3", " ".join(r.stdout.split()))
            self.assertEqual(self.record(out / "baseline" / "results.json"), second)

            # Drawn again, the comparison is the same, byte for byte.
            md, record = (out / "results.md").read_bytes(), (out / "baseline.json").read_bytes()
            r = run_experiment(["report", str(out)])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual((out / "results.md").read_bytes(), md)
            self.assertEqual((out / "baseline.json").read_bytes(), record)
            self.assertEqual(self.record(out / "baseline" / "results.json"), second)
            # And elsewhere, with its baseline.
            other = Path(d) / "other"
            r = run_experiment(["report", str(out), "--out", str(other)])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual((other / "results.md").read_bytes(), md)
            self.assertEqual(self.record(other / "baseline" / "results.json"), second)

            r = self.run_into(out, "--no-baseline")
            self.assertNotIn("Against the baseline", r.stdout)
            self.assertNotIn("against the baseline", r.stdout)
            for name in baseline.NAMES:
                self.assertFalse(os.path.lexists(out / name), name)

    def test_a_baseline_the_run_didnt_write_stops_it(self):
        with scratch() as d:
            out = Path(d) / "out"
            (out / "baseline").mkdir(parents=True)
            (out / "baseline" / "mine.txt").write_text("mine")
            r = run_experiment([str(BITCOUNT), *SMALL, "--simulation", "none", "--out",
                                str(out)])
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("holds baseline (a folder), which no earlier run", r.stderr)
            self.assertEqual(os.listdir(out / "baseline"), ["mine.txt"])

    def test_an_interrupted_run_leaves_the_baseline_alone(self):
        with scratch() as d:
            out = Path(d) / "out"
            self.run_into(out)
            self.run_into(out)
            kept = self.record(out / "baseline" / "results.json")
            in_place = self.record(out / "results.json")
            record = recorded.read(out)
            record.partial = True
            claim = outfolder.claim(out, render.OWN)
            try:
                done = render.write_run(record, claim, lambda into, text: None, True)
            finally:
                claim.release()
            self.assertTrue(done.folder.name.startswith(outfolder.PARTIAL), done.folder)
            self.assertEqual(self.record(out / "baseline" / "results.json"), kept)
            self.assertEqual(self.record(out / "results.json"), in_place)

    def test_the_baseline_reaches_the_disk_before_the_switch(self):
        with scratch() as d:
            out = Path(d) / "out"
            self.run_into(out)
            record = recorded.read(out)
            synced, real_sync = [], outfolder.durable.sync_folder
            real_rename = os.rename

            def sync(folder):
                synced.append(Path(folder))
                return real_sync(folder)

            def rename(src, dst, *a, **k):
                if str(dst).endswith(outfolder.CURRENT):
                    synced.append("switch")
                return real_rename(src, dst, *a, **k)
            claim = outfolder.claim(out, render.OWN)
            try:
                with unittest.mock.patch.object(outfolder.durable, "sync_folder", sync), \
                        unittest.mock.patch("os.rename", rename):
                    render.write_run(record, claim, lambda into, text: None, True)
            finally:
                claim.release()
            folders = [p.name for p in synced[:synced.index("switch")]]
            self.assertIn("baseline", folders)

    def test_a_switch_cut_short_keeps_the_run_and_its_baseline_together(self):
        with scratch() as d:
            out = Path(d) / "out"
            self.run_into(out)
            first = self.record(out / "results.json")
            self.run_into(out)
            second = self.record(out / "results.json")
            record = recorded.read(out)
            claim = outfolder.claim(out, render.OWN)
            real = os.rename

            def killed(src, dst, *a, **k):
                # Stopped after the new link is made, before it is renamed.
                if str(dst).endswith(outfolder.CURRENT):
                    raise KeyboardInterrupt
                return real(src, dst, *a, **k)
            try:
                with unittest.mock.patch("os.rename", killed):
                    with self.assertRaises(KeyboardInterrupt):
                        render.write_run(record, claim, lambda into, text: None, True)
                # Until the switch is completed, the earlier run and its baseline.
                self.assertEqual(self.record(out / "baseline" / "results.json"), first)
            finally:
                claim.release()
            claim = outfolder.claim(out, render.OWN)
            claim.release()
            self.assertEqual(len(claim.notes), 1, claim.notes)
            # Completed: the new run, its baseline the run that was in place.
            self.assertEqual(self.record(out / "baseline" / "results.json"), second)


if __name__ == "__main__":
    unittest.main()
