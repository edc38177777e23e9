"""The four orders of one set of strings, as orders.make writes them."""
import subprocess
import unittest
from pathlib import Path

from bitcount_experiment import orders
from bitcount_experiment.model import Dataset
from tests.support import built_bitcount, scratch

BITCOUNT = built_bitcount()


def make(directory: str, lo: int, hi: int, strings: int, seed: int) -> Dataset:
    d = Dataset(lo, hi, strings)
    orders.make(BITCOUNT, d, Path(directory), seed)
    return d


@unittest.skipIf(BITCOUNT is None, "no built bitcount (set BITCOUNT)")
class Orders(unittest.TestCase):
    def test_the_four_orders_hold_the_same_lines(self):
        # 1-1 repeats strings many times over; 3-7 has lengths off 1.
        for lo, hi, strings in ((1, 1, 500), (3, 7, 1500)):
            with self.subTest(f"{lo}-{hi}, {strings}"), scratch() as tmp:
                d = make(tmp, lo, hi, strings, seed=5)
                data = {o: p.read_bytes() for o, p in d.files.items()}
                generated = subprocess.run(
                    [str(BITCOUNT), "generate", str(strings), str(lo), str(hi)],
                    capture_output=True, check=True).stdout
                self.assertEqual(data["generated"], generated)
                lines = generated.splitlines()
                self.assertEqual(len(lines), strings)
                # Python orders bytes as strcmp does: unsigned, a prefix first.
                by_bytes = sorted(lines)
                self.assertEqual(data["sorted"], b"".join(x + b"\n" for x in by_bytes))
                self.assertEqual(data["reversed"],
                                 b"".join(x + b"\n" for x in reversed(by_bytes)))
                shuffled = data["shuffled"].splitlines()
                self.assertTrue(data["shuffled"].endswith(b"\n"))
                self.assertEqual(sorted(shuffled), by_bytes)
                self.assertNotEqual(shuffled, lines)
                self.assertNotEqual(shuffled, by_bytes)
                self.assertNotEqual(shuffled, by_bytes[::-1])
                self.assertEqual(d.bytes, len(generated))
                self.assertEqual(d.counted_bytes, len(generated) - strings)
                self.assertEqual(d.counted_bytes, sum(len(x) for x in lines))
                for o, p in d.files.items():
                    self.assertEqual(p.stat().st_size, d.bytes, o)

    def test_the_shuffled_order_follows_its_seed(self):
        with scratch() as a, scratch() as b, scratch() as c:
            first = make(a, 1, 5, 1000, seed=7).files["shuffled"].read_bytes()
            again = make(b, 1, 5, 1000, seed=7).files["shuffled"].read_bytes()
            other = make(c, 1, 5, 1000, seed=8).files["shuffled"].read_bytes()
        self.assertEqual(first, again)
        self.assertNotEqual(first, other)


if __name__ == "__main__":
    unittest.main()
