"""A headless Chromium driven over its DevTools pipe, standard library
alone: a page opened at a given viewport width (a phone's is narrower than
headless Chromium's smallest window), a script of the test's evaluated in
it, and a screenshot of the whole page. The page itself runs no script.

    python3 -m tests.browser PAGE.html WIDTH OUT.png [HEIGHT]

takes a screenshot of its top HEIGHT pixels, or all of it (the README's
picture of a run's page)."""
from __future__ import annotations

import base64
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SECONDS = 60


def chromium() -> str | None:
    return shutil.which("chromium") or shutil.which("chromium-browser")


class BrowserError(Exception):
    pass


class Browser:
    """One Chromium; each command answered in turn, its events kept aside."""

    def __init__(self):
        exe = chromium()
        if exe is None:
            raise BrowserError("chromium isn't installed")
        self.profile = tempfile.TemporaryDirectory(prefix="bitcount-chromium-")
        to_child, self._to = os.pipe()
        self._from, from_child = os.pipe()

        def fds():
            # Chromium reads commands on fd 3 and answers on fd 4; the
            # pipes' own may be those numbers, so each is moved up first.
            up = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_child, from_child)]
            os.dup2(up[0], 3)
            os.dup2(up[1], 4)
        self.proc = subprocess.Popen(
            [exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
             "--hide-scrollbars", "--no-first-run", "--remote-debugging-pipe",
             f"--user-data-dir={self.profile.name}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=fds, close_fds=False)
        os.close(to_child)
        os.close(from_child)
        self._reader = os.fdopen(self._from, "rb")
        self._buffer = b""
        self._id = 0
        self.events: list[dict] = []

    def close(self) -> None:
        try:
            self.send("Browser.close")
        except (BrowserError, OSError):
            pass
        for fd_close in (lambda: os.close(self._to), self._reader.close):
            try:
                fd_close()
            except OSError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.profile.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _message(self) -> dict:
        while b"\0" not in self._buffer:
            # A Chromium that hangs fails the test instead of stalling it.
            if not select.select([self._from], [], [], SECONDS)[0]:
                raise BrowserError(f"chromium said nothing for {SECONDS} s")
            chunk = os.read(self._from, 1 << 16)
            if not chunk:
                raise BrowserError("chromium closed its DevTools pipe")
            self._buffer += chunk
        raw, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(raw)

    def send(self, method: str, session: str | None = None, **params) -> dict:
        self._id += 1
        msg = {"id": self._id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        os.write(self._to, json.dumps(msg).encode() + b"\0")
        while True:
            got = self._message()
            if got.get("id") == self._id:
                if "error" in got:
                    raise BrowserError(f"{method}: {got['error'].get('message')}")
                return got.get("result", {})
            self.events.append(got)

    def wait_for(self, method: str, session: str) -> dict:
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and e.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._message())

    def open(self, page: Path, width: int, height: int = 900) -> "Tab":
        """page loaded in a new tab whose viewport is width CSS pixels wide;
        a phone's width is laid out as a phone lays it out (its viewport
        tag honoured)."""
        target = self.send("Target.createTarget", url="about:blank")["targetId"]
        session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.send("Emulation.setDeviceMetricsOverride", session, width=width, height=height,
                  deviceScaleFactor=1, mobile=width < 500)
        self.send("Page.enable", session)
        self.send("Page.navigate", session, url=page.resolve().as_uri())
        self.wait_for("Page.loadEventFired", session)
        return Tab(self, session, width)


class Tab:
    def __init__(self, browser: Browser, session: str, width: int):
        self.browser, self.session, self.width = browser, session, width

    def evaluate(self, expression: str):
        """The value of a script run in the page (JSON-like)."""
        got = self.browser.send("Runtime.evaluate", self.session, expression=expression,
                                returnByValue=True)
        if "exceptionDetails" in got:
            raise BrowserError(f"script failed: {got['exceptionDetails'].get('text')}: "
                               f"{got['exceptionDetails'].get('exception', {}).get('description')}")
        return got["result"].get("value")

    def screenshot(self, top: int = 0, height: int | None = None) -> bytes:
        """The page as PNG from top down, height pixels of it (default all)."""
        whole = self.evaluate("document.documentElement.scrollHeight")
        height = whole - top if height is None else min(height, whole - top)
        shot = self.browser.send("Page.captureScreenshot", self.session, format="png",
                                 captureBeyondViewport=True,
                                 clip={"x": 0, "y": top, "width": self.width, "height": height,
                                       "scale": 1})
        return base64.b64decode(shot["data"])


def main(argv: list[str]) -> int:
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    page, width, out = Path(argv[0]), int(argv[1]), Path(argv[2])
    height = int(argv[3]) if len(argv) == 4 else None
    with Browser() as b:
        out.write_bytes(b.open(page, width).screenshot(height=height))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
