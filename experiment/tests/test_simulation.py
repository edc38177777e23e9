"""Running the simulations: an interrupted batch keeps the ones that finished."""
import threading
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import callgrind, simulation
from bitcount_experiment.model import Build, Simulation


class Interrupted(unittest.TestCase):
    def test_the_finished_simulations_are_kept(self):
        build = Build(Path("/b/bitcount"))
        files = [Path(f"/f/{i}.txt") for i in range(4)]
        first_done = threading.Event()

        def one(_build, file, _scratch):
            # The first file finishes; the valgrind of the second is stopped
            # by Ctrl-C once it has.
            if file == files[0]:
                first_done.set()
                return Simulation(10, 1, [])
            first_done.wait(10)
            raise callgrind.SimulationInterrupted()

        results = {}
        with mock.patch.object(simulation, "simulate_one", one):
            with self.assertRaises(KeyboardInterrupt):
                simulation.simulate_all([(build, f) for f in files], Path("/s"), 1,
                                        lambda _: None, results)
        self.assertEqual(results, {(build.path, files[0]): Simulation(10, 1, [])})


if __name__ == "__main__":
    unittest.main()
