"""What the figures were measured on: machine, load and date."""
from __future__ import annotations

import os
import platform
from datetime import datetime, timezone

UNKNOWN = "unknown"
# /proc/cpuinfo's fields and the names the context records them under.
# Family, model and stepping tell apart processors that share a name. The
# clock is a snapshot taken when the file is read, not the core's during
# the run; on a virtual machine it is the figure the hypervisor hands on,
# not the core's at all.
CPU_FIELDS = {"model name": "cpu", "cpu family": "cpu_family", "model": "cpu_model_number",
              "stepping": "cpu_stepping", "cpu MHz": "cpu_mhz"}


def cpu_info(text: str) -> dict[str, str]:
    """The first processor's model name, family, model number, stepping and
    clock from /proc/cpuinfo text, under the context's names; a field it
    lacks (an ARM processor names none of them) says "unknown"."""
    fields: dict[str, str] = {}
    for line in text.splitlines():
        key, colon, value = line.partition(":")
        if colon:
            # The first processor's, where the others' clocks differ.
            fields.setdefault(key.strip(), value.strip())
    return {name: fields.get(field) or UNKNOWN for field, name in CPU_FIELDS.items()}


def cpu() -> dict[str, str]:
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            info = cpu_info(f.read())
    except OSError:
        info = cpu_info("")
    if info["cpu"] == UNKNOWN:
        info["cpu"] = platform.processor() or UNKNOWN
    return info


def cpu_line(context: dict) -> str:
    """The processor as the report names it: "AMD EPYC (family 26, model 2,
    stepping 1; 2596 MHz reported)", leaving out what isn't known."""
    details = ", ".join(f"{word} {context[key]}" for word, key in
                        (("family", "cpu_family"), ("model", "cpu_model_number"),
                         ("stepping", "cpu_stepping"))
                        if context.get(key, UNKNOWN) != UNKNOWN)
    try:
        clock = f"{float(context['cpu_mhz']):.0f} MHz reported"
    except (KeyError, ValueError):
        clock = ""
    details = "; ".join(filter(None, (details, clock)))
    name = context.get("cpu", UNKNOWN)
    return f"{name} ({details})" if details else name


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


def cpu_list(cpus) -> str:
    """CPU numbers as taskset -c takes them: runs of three or more as ranges,
    "0-3,6"."""
    ordered = sorted(cpus)
    runs: list[list[int]] = []
    for c in ordered:
        if runs and c == runs[-1][-1] + 1:
            runs[-1].append(c)
        else:
            runs.append([c])
    return ",".join(f"{r[0]}-{r[-1]}" if len(r) > 2 else ",".join(map(str, r)) for r in runs)


def pinning() -> list[str]:
    """The prefix that runs a command again on the CPUs this process was
    given, ["taskset", "-c", "0,1"], when they are fewer than the machine's;
    else none."""
    try:
        allowed = os.sched_getaffinity(0)
    except (AttributeError, OSError):
        return []
    # Only online CPUs can be in the affinity, and cpu_count counts those.
    if not allowed or len(allowed) >= (os.cpu_count() or 0):
        return []
    return ["taskset", "-c", cpu_list(allowed)]


def context() -> dict:
    return {"date": datetime.now(timezone.utc).isoformat(timespec="seconds"),
            "host": platform.node(), "arch": platform.machine(), **cpu(),
            "cpus": os.cpu_count(), "usable_cpus": usable_cpus(),
            "system": platform.platform(), "python": platform.python_version()}
