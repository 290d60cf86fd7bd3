# SPDX-License-Identifier: GPL-3.0-or-later
"""The program with --headless and its web page, started by a test on 127.0.0.1 with a private
data and settings folder; every wait has a bound."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

FIXTURE_NAME = "2026-12-23_14-45-00.csv"
FIXTURE = (
    "# Vadrel Terminal 1.0 recording\n# port: SIM600R\n# interval_ms: 1000\n"
    "# start: 2026-12-23T14:45:00.000+01:00\n"
    "start_utc,end_utc,interval_ms,pulses,total,usv_h\n"
    + "".join(
        f"2026-12-23T13:45:{i:02d}.000Z,2026-12-23T13:45:{i + 1:02d}.000Z,1000,10,{10 * (i + 1)},0.1\n"
        for i in range(30))
    + "# ended 2026-12-23T13:45:30.100Z\n").encode()


class StationProgram:
    def __init__(self, program, extra=(), threshold=None, port_text="SIM600R"):
        self.home = tempfile.mkdtemp(prefix="vadrel-web-")
        self.recordings = os.path.join(self.home, "vadrel-terminal", "recordings")
        os.makedirs(self.recordings)
        with open(os.path.join(self.recordings, FIXTURE_NAME), "wb") as f:
            f.write(FIXTURE)
        settings = os.path.join(self.home, "config", "vadrel-terminal")
        os.makedirs(settings)
        with open(os.path.join(settings, "vadrel-terminal.conf"), "w") as f:
            f.write("[Statistik]\ntube=J305\n")
            if threshold is not None:
                f.write(f"thresholdMicroSvPerHour={threshold}\n")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["XDG_DATA_HOME"] = self.home
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, "config")
        env["XDG_STATE_HOME"] = os.path.join(self.home, "state")
        self.args = [program, "--headless", f"/PORT={port_text}", "/INTERVAL=1000", *extra]
        self.process = subprocess.Popen(self.args, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = []  # (arrival time, stdout line)
        self.err = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.port = None

    def _read_out(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))

    def _read_err(self):
        for raw in self.process.stderr:
            with self.lock:
                self.err += raw.decode(errors="replace")

    def wait_for_port(self, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                found = re.search(r"Webseite auf Port (\d+)", self.err)
            if found:
                self.port = int(found.group(1))
                return self.port
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"no web page: {self.err}")

    def wait_exit(self, seconds=20):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    # The tick lines ("n:total pulses") with their arrival times.
    def ticks(self):
        with self.lock:
            return [(t, int(line.split(" ")[1])) for t, line in self.lines
                    if re.fullmatch(r"\d+:\d+ \d+", line)]

    def tick_lines(self):
        with self.lock:
            return [line for _, line in self.lines if re.fullmatch(r"\d+:\d+ \d+", line)]

    # Ends the program with SIGTERM; its exit code (killed after 20 s: None).
    def stop(self):
        code = self.process.poll()
        if code is None:
            self.process.send_signal(signal.SIGTERM)
            code = self.wait_exit(20)
            if code is None:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        shutil.rmtree(self.home, ignore_errors=True)
        return code
