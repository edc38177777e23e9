"""The experiment's command line end to end with --target-ci: rounds are
added until every ratio's interval is narrow enough, up to the cap."""
import json
import os
import unittest
from pathlib import Path

from tests.support import SMALL, built_bitcount, fake_bitcount, run_experiment, scratch, table_env

BITCOUNT = built_bitcount()


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class TargetInterval(unittest.TestCase):
    def _run(self, mode, *args):
        with scratch() as d:
            fake = fake_bitcount(Path(d), BITCOUNT)
            env = dict(os.environ, FAKE_MODE=mode)
            r = run_experiment([str(fake), *SMALL, "--simulation", "none", "--out", d, *args],
                               env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r, json.loads(Path(d, "results.json").read_text())

    def test_steady_times_stop_at_the_first_95_percent_interval(self):
        # Three rounds give only a 75% interval, however narrow: six give 95%.
        _, doc = self._run("steady", "--rounds", "3", "--target-ci", "1", "--max-rounds", "10")
        self.assertEqual(doc["stopped_short"], [])
        for c in doc["cells"]:
            self.assertEqual(len(c["orders"]["sorted"]["runs"]), 1 + 6)
            self.assertEqual(c["precision"], {"rounds": 6, "target_pct": 1.0, "reached_pct": 0.0,
                                              "stopped_short": None, "out_of_time": False})
            self.assertEqual(c["orders"]["generated"]["ratio_to_sorted"]["confidence"], 0.95)

    def test_each_dataset_stops_when_every_one_of_its_ratios_is_narrow(self):
        # 1-1 is steady throughout. 1-5's generated/sorted is steady too, but
        # its reversed and shuffled times wander: that dataset, and it alone,
        # goes on to the cap.
        rounds = 7
        steady = {o: [1.0 if o in ("sorted", "reversed") else 2.0] * (1 + rounds)
                  for o in ("generated", "sorted", "reversed", "shuffled")}
        wandering = [1.0 + k % 3 / 10 for k in range(1 + rounds)]
        times = {f"1-1 {o}": t for o, t in steady.items()}
        times |= {"1-5 generated": steady["generated"], "1-5 sorted": steady["sorted"],
                  "1-5 reversed": wandering, "1-5 shuffled": [2 * t for t in wandering]}
        with scratch() as d:
            fake = fake_bitcount(Path(d), BITCOUNT)
            r = run_experiment([str(fake), *SMALL, "--simulation", "none", "--out", d,
                                "--rounds", "3", "--target-ci", "1",
                                "--max-rounds", str(rounds)], env=table_env(Path(d), times))
            self.assertEqual(r.returncode, 0, r.stderr)
            doc = json.loads(Path(d, "results.json").read_text())
        runs = {c["range"]: {o: len(v["runs"]) for o, v in c["orders"].items()}
                for c in doc["cells"]}
        self.assertEqual(runs, {"1-1": dict.fromkeys(steady, 1 + 6),
                                "1-5": dict.fromkeys(steady, 1 + rounds)})
        self.assertEqual(doc["stopped_short"], ["1-5, 2,000 strings"])
        self.assertIn(f"1-5, 2,000 strings: stopped at --max-rounds {rounds}", r.stderr)
        shorts = {c["range"]: (c["precision"]["rounds"], c["precision"]["stopped_short"])
                  for c in doc["cells"]}
        self.assertEqual(shorts, {"1-1": (6, None), "1-5": (rounds, "max rounds")})
        self.assertGreater(doc["cells"][1]["precision"]["reached_pct"], 1.0)
        self.assertNotIn("1-1, 2,000 strings: stopped", r.stderr)

    def test_noisy_times_add_rounds_up_to_the_cap_and_say_so(self):
        # The earlier spellings of --rounds and --max-rounds still work.
        r, doc = self._run("noisy", "--pairs", "3", "--target-ci", "0.5", "--max-pairs", "7")
        self.assertEqual(doc["stopped_short"], ["1-1, 2,000 strings", "1-5, 2,000 strings"])
        for c in doc["cells"]:
            self.assertEqual(len(c["orders"]["sorted"]["runs"]), 1 + 7)
        # --rounds alone fixes the count: no target, nothing short of it.
        _, fixed = self._run("noisy", "--rounds", "3")
        self.assertEqual(fixed["stopped_short"], [])
        for c in fixed["cells"]:
            self.assertEqual(len(c["orders"]["sorted"]["runs"]), 1 + 3)
            self.assertEqual((c["precision"]["target_pct"], c["precision"]["stopped_short"]),
                             (None, None))
        self.assertIn("1-5, 2,000 strings: stopped at --max-rounds 7", r.stderr)


if __name__ == "__main__":
    unittest.main()
