"""What the figures were measured on: machine, load and date."""
from __future__ import annotations

import os
import platform
from datetime import datetime, timezone


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def load_average() -> list[float] | None:
    try:
        return [round(x, 2) for x in os.getloadavg()]
    except OSError:
        return None


def usable_cpus() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def busy(load: list[float] | None, own: float = 0.0) -> bool:
    """More runnable work, besides the experiment's own, than half the
    machine's processors: timings suffer. The load average counts the
    whole machine, so it is weighed against all of its processors."""
    cpus = os.cpu_count() or 1
    return load is not None and load[0] - own > max(1.0, cpus / 2)


def context() -> dict:
    return {"date": datetime.now(timezone.utc).isoformat(timespec="seconds"),
            "host": platform.node(), "arch": platform.machine(), "cpu": cpu_model(),
            "cpus": os.cpu_count(), "usable_cpus": usable_cpus(),
            "system": platform.platform(), "python": platform.python_version()}
