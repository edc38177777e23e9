"""What the run records of its machine: the processor from /proc/cpuinfo,
how its CPUs were pinned, and when the machine counts as busy."""
import unittest
from unittest import mock

from bitcount_experiment import machine

# A virtual machine's first two processors, cut after the clock; the
# second's clock differs from the first's on purpose.
AMD = """processor\t: 0
vendor_id\t: AuthenticAMD
cpu family\t: 26
model\t\t: 2
model name\t: AMD EPYC
stepping\t: 1
microcode\t: 0x1000065
cpu MHz\t\t: 2596.120
cache size\t: 1024 KB

processor\t: 1
vendor_id\t: AuthenticAMD
cpu family\t: 26
model\t\t: 2
model name\t: AMD EPYC
stepping\t: 1
cpu MHz\t\t: 3700.000

"""
# As a desktop's reads, with the model number before the model name.
INTEL = """
processor\t: 0
vendor_id\t: GenuineIntel
cpu family\t: 6
model\t\t: 158
model name\t: Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz
stepping\t: 10
microcode\t: 0xf4
cpu MHz\t\t: 800.031
flags\t\t: fpu vme de pse tsc msr pae mce
"""
# An ARM processor names none of these fields.
ARM = """processor\t: 0
BogoMIPS\t: 48.00
Features\t: fp asimd evtstrm aes pmull sha1 sha2 crc32 cpuid
CPU implementer\t: 0x41
CPU architecture: 8
CPU part\t: 0xd0c
"""
# Some hypervisors leave fields empty.
EMPTY = "processor\t: 0\nmodel name\t: QEMU Virtual CPU\nstepping\t:\ncpu family\t: 6\nmodel\n"
UNKNOWN = "unknown"


class CpuInfo(unittest.TestCase):
    def test_fields_of_the_first_processor(self):
        cases = [
            ("amd", AMD, ("AMD EPYC", "26", "2", "1", "2596.120")),
            ("intel", INTEL, ("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "6", "158", "10",
                              "800.031")),
            ("arm", ARM, (UNKNOWN,) * 5),
            ("empty values", EMPTY, ("QEMU Virtual CPU", "6", UNKNOWN, UNKNOWN, UNKNOWN)),
            ("nothing", "", (UNKNOWN,) * 5),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                info = machine.cpu_info(text)
                self.assertEqual(
                    [info[k] for k in ("cpu", "cpu_family", "cpu_model_number", "cpu_stepping",
                                       "cpu_mhz")], list(expected))

    def test_the_context_records_the_processor_whatever_cpuinfo_holds(self):
        cases = [("amd", AMD, "AMD EPYC", "26"),
                 # Without a model name, Python's own guess.
                 ("arm", ARM, "aarch64", UNKNOWN)]
        for name, text, cpu, family in cases:
            with self.subTest(name), \
                    mock.patch("builtins.open", mock.mock_open(read_data=text)), \
                    mock.patch("platform.processor", return_value="aarch64"):
                context = machine.context()
                self.assertEqual((context["cpu"], context["cpu_family"]), (cpu, family))
        with self.subTest("no /proc/cpuinfo"), \
                mock.patch("builtins.open", side_effect=FileNotFoundError), \
                mock.patch("platform.processor", return_value=""):
            context = machine.context()
            self.assertEqual([context[k] for k in ("cpu", "cpu_family", "cpu_mhz")],
                             [UNKNOWN] * 3)

    def test_the_report_line_leaves_out_what_isnt_known(self):
        cases = [
            (machine.cpu_info(AMD), "AMD EPYC (family 26, model 2, stepping 1; 2596 MHz reported)"),
            (machine.cpu_info(EMPTY), "QEMU Virtual CPU (family 6)"),
            (machine.cpu_info(ARM), UNKNOWN),
            (dict(machine.cpu_info(ARM), cpu_mhz="1800.5"), "unknown (1800 MHz reported)"),
            # The context of an earlier version had the name alone.
            ({"cpu": "AMD EPYC"}, "AMD EPYC"),
        ]
        for context, expected in cases:
            with self.subTest(expected):
                self.assertEqual(machine.cpu_line(context), expected)


class Pinning(unittest.TestCase):
    def test_a_subset_of_the_cpus_is_pinned_again(self):
        cases = [(8, set(range(8)), []),
                 (8, {0, 1}, ["taskset", "-c", "0,1"]),
                 (8, {0, 1, 2, 3, 6}, ["taskset", "-c", "0-3,6"]),
                 (8, {1, 2, 3, 5, 6, 7}, ["taskset", "-c", "1-3,5-7"]),
                 (16, {6, 0, 4, 2}, ["taskset", "-c", "0,2,4,6"]),
                 # A set of these iterates 17 first.
                 (32, {17, 2, 3}, ["taskset", "-c", "2,3,17"]),
                 (8, {5}, ["taskset", "-c", "5"]),
                 # CPUs 4 to 7 offline: the four left are the whole machine.
                 (4, {0, 1, 2, 3}, []),
                 (None, {0}, [])]
        for cpus, allowed, expected in cases:
            with self.subTest(cpus=cpus, allowed=allowed), \
                    mock.patch("os.cpu_count", return_value=cpus), \
                    mock.patch("os.sched_getaffinity", return_value=allowed, create=True):
                self.assertEqual(machine.pinning(), expected)

    def test_no_affinity_to_read_pins_nothing(self):
        for error in (AttributeError, OSError):
            with self.subTest(error.__name__), mock.patch("os.cpu_count", return_value=8), \
                    mock.patch("os.sched_getaffinity", side_effect=error, create=True):
                self.assertEqual(machine.pinning(), [])


class Busy(unittest.TestCase):
    def test_cases(self):
        cases = [(2, [1.5, 1.0, 1.0], 0.0, True), (2, [0.9, 1.0, 1.0], 0.0, False),
                 # The experiment's own timing process isn't someone else's load.
                 (2, [1.9, 1.0, 1.0], 1.0, False), (2, [2.5, 1.0, 1.0], 1.0, True),
                 (16, [7.0, 1.0, 1.0], 0.0, False), (16, [9.0, 1.0, 1.0], 0.0, True),
                 (2, None, 0.0, False)]
        for cpus, load, own, expected in cases:
            with self.subTest(cpus=cpus, load=load, own=own), \
                    mock.patch("os.cpu_count", return_value=cpus):
                self.assertIs(machine.busy(load, own=own), expected)


if __name__ == "__main__":
    unittest.main()
