"""durable: files written whole and synced, names opened without following
a link or blocking on a FIFO, renames that replace nothing."""
import contextlib
import errno
import os
import signal
import stat
import unittest
from pathlib import Path
from unittest import mock

from bitcount_experiment import durable
from tests.support import scratch


@contextlib.contextmanager
def no_hang(seconds: int = 5):
    """A call that blocks (a FIFO opened for reading) fails the test
    instead of hanging it."""
    def late(signum, frame):
        raise TimeoutError("it blocked")
    old = signal.signal(signal.SIGALRM, late)
    signal.alarm(seconds)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, old)


class WriteAtomically(unittest.TestCase):
    def test_the_file_and_its_folder_reach_the_disk_before_it_returns(self):
        synced = []
        real = os.fsync

        def fsync(fd):
            synced.append(stat.S_IFMT(os.fstat(fd).st_mode))
            real(fd)
        for name, data in (("bytes", b"one\n"), ("text", "one\n"),
                           ("a writer", lambda p: p.write_bytes(b"one\n"))):
            with self.subTest(name), scratch() as d, mock.patch("os.fsync", fsync):
                synced.clear()
                path = Path(d, "results.csv")
                path.write_text("earlier")
                durable.write_atomically(path, data)
                self.assertEqual(path.read_bytes(), b"one\n")
                self.assertEqual(synced, [stat.S_IFREG, stat.S_IFDIR])
                self.assertEqual(os.listdir(d), ["results.csv"])

    def test_a_failing_writer_leaves_the_earlier_file_and_no_part(self):
        def full(path):
            path.write_text("half")
            raise OSError(errno.ENOSPC, "No space left on device")
        with scratch() as d:
            path = Path(d, "results.json")
            path.write_text("earlier")
            with self.assertRaises(OSError) as e:
                durable.write_atomically(path, full)
            self.assertEqual(e.exception.errno, errno.ENOSPC)
            self.assertEqual(path.read_text(), "earlier")
            self.assertEqual(os.listdir(d), ["results.json"])

    def test_a_link_at_the_name_or_its_part_is_never_written_through(self):
        with scratch() as d:
            victim = Path(d, "victim")
            victim.write_text("someone's")
            # The name itself a link: replaced by the file, the target untouched.
            link = Path(d, "results.md")
            link.symlink_to(victim)
            durable.write_atomically(link, "new")
            self.assertFalse(link.is_symlink())
            self.assertEqual(link.read_text(), "new")
            # The temporary name planted: the write fails, nothing is followed.
            planted = Path(d, f".results.csv.{os.getpid()}.part")
            planted.symlink_to(victim)
            with self.assertRaises(FileExistsError):
                durable.write_atomically(Path(d, "results.csv"), "new")
            self.assertEqual(victim.read_text(), "someone's")
            self.assertFalse(Path(d, "results.csv").exists())


class ReadRegular(unittest.TestCase):
    def test_anything_but_a_regular_file_is_refused_at_once_and_named(self):
        with scratch() as d:
            d = Path(d)
            os.mkfifo(d / "fifo")
            (d / "zero").symlink_to("/dev/zero")
            (d / "folder").mkdir()
            cases = [("a FIFO nobody writes", d / "fifo", "a FIFO"),
                     ("a link to /dev/zero", d / "zero", "a symbolic link"),
                     ("a device", Path("/dev/null"), "a character device"),
                     ("a folder", d / "folder", "a folder")]
            for name, path, said in cases:
                with self.subTest(name), no_hang():
                    with self.assertRaises(durable.NotRegular) as e:
                        durable.read_regular(path, 1 << 20)
                    self.assertEqual(e.exception.strerror, said)

    def test_a_file_past_the_limit_is_refused_and_one_at_it_is_read(self):
        with scratch() as d:
            path = Path(d, "results.json")
            path.write_bytes(b"x" * 10)
            self.assertEqual(durable.read_regular(path, 10), b"x" * 10)
            with self.assertRaises(OSError) as e:
                durable.read_regular(path, 9)
            self.assertEqual(e.exception.errno, errno.EFBIG)


class Renames(unittest.TestCase):
    def test_rename_new_never_replaces_even_an_empty_folder(self):
        for with_renameat2 in (True, False):
            with self.subTest(renameat2=with_renameat2), scratch() as d:
                source, taken = Path(d, "staged"), Path(d, "partial-run-1")
                source.mkdir()
                (source / "results.json").write_text("{}")
                taken.mkdir()
                patch = (contextlib.nullcontext() if with_renameat2 else
                         mock.patch.object(durable, "_renameat2", return_value=False))
                with patch, self.assertRaises(FileExistsError):
                    durable.rename_new(source, taken)
                self.assertEqual(os.listdir(taken), [])
                self.assertTrue((source / "results.json").exists())
                with patch:
                    durable.rename_new(source, Path(d, "partial-run-2"))
                self.assertTrue(Path(d, "partial-run-2", "results.json").exists())

    def test_replace_link_points_the_name_elsewhere_in_one_rename(self):
        with scratch() as d:
            link = Path(d, "current")
            link.symlink_to("run-1")
            renames = []
            real = os.rename
            with mock.patch("os.rename", lambda a, b: (renames.append(b), real(a, b))):
                durable.replace_link(link, "run-2")
            self.assertEqual(os.readlink(link), "run-2")
            self.assertEqual(renames, [link])
            self.assertEqual(os.listdir(d), ["current"])


if __name__ == "__main__":
    unittest.main()
