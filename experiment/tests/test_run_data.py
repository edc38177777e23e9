"""Labels that tell builds apart."""
import unittest
from pathlib import Path

from bitcount_experiment.run_data import Build, tell_apart


class TellApart(unittest.TestCase):
    def test_only_builds_that_share_a_label_get_a_tag(self):
        def build(path, build_type, form="branch per bit"):
            return Build(Path(path), compiler="gcc 12.2.0", form=form, build_type=build_type)

        cases = [
            ("forms differ", [build("/a", "Release"), build("/b", "Release", "branch-free")],
             ["gcc 12.2.0, branch per bit", "gcc 12.2.0, branch-free"]),
            ("build types differ", [build("/a", "Release"), build("/b", "Debug")],
             ["gcc 12.2.0, branch per bit (Release)", "gcc 12.2.0, branch per bit (Debug)"]),
            ("build types agree", [build("/a", "Release"), build("/b", "Release")],
             ["gcc 12.2.0, branch per bit (/a)", "gcc 12.2.0, branch per bit (/b)"]),
            ("one type of three is its own",
             [build("/a", "Release"), build("/b", "Debug"), build("/c", "Release")],
             ["gcc 12.2.0, branch per bit (/a)", "gcc 12.2.0, branch per bit (Debug)",
              "gcc 12.2.0, branch per bit (/c)"]),
        ]
        for name, builds, labels in cases:
            with self.subTest(name):
                tell_apart(builds)
                self.assertEqual([b.label for b in builds], labels)


if __name__ == "__main__":
    unittest.main()
