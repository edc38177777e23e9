"""What bench/'s scripts share: the order experiment's modules, found from
this file's place (experiment/ beside bench/) wherever a script is run
from, and one way to end on a program that failed or was interrupted."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "experiment"))
from bitcount_experiment import runner  # noqa: E402


def run(name, body):
    """Runs body(); a program it ran that failed ends the script with
    `name: why` and status 1, an interrupt with status 130."""
    try:
        body()
    except runner.ProgramFailed as e:
        sys.exit(f"{name}: {e}")
    except runner.Interrupted:
        sys.exit(130)
