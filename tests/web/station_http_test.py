# SPDX-License-Identifier: GPL-3.0-or-later
"""The headless program's web page over HTTP, as curl and a scraper see it: every endpoint,
promtool on /metrics, the token rule, path tricks, huge headers, idle and slow clients, and the
measurement going on undisturbed while clients flood the server."""
import json
import os
import re
import resource
import socket
import subprocess
import sys
import threading
import time
import unittest

from station_program import FIXTURE, FIXTURE_NAME, StationProgram

PROGRAM = sys.argv.pop(1)


def curl(*args, timeout=20):
    """(status, body) of one curl call; status 0 when curl got no answer."""
    done = subprocess.run(["curl", "-s", "--max-time", "10", "-o", "-", "-w", "\n%{http_code}", *args],
                          capture_output=True, timeout=timeout)
    body, _, code = done.stdout.rpartition(b"\n")
    return int(code or 0), body


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"not within {seconds} s: {what}")


class OverHttp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.station = StationProgram(PROGRAM, ["/HTTP=127.0.0.1:0"])
        cls.station.wait_for_port()
        wait_until(lambda: curl(cls.station.url("/api/state"))[0] == 200, 20, "a first interval")

    @classmethod
    def tearDownClass(cls):
        code = cls.station.stop()
        if code != 0:
            raise AssertionError(f"the program ended with {code} after the load: {cls.station.err}")

    def url(self, path):
        return self.station.url(path)

    def test_every_endpoint(self):
        status, page = curl(self.url("/"))
        self.assertEqual(status, 200)
        self.assertIn("Zählrate".encode(), page)
        status, state = curl(self.url("/api/state"))
        state = json.loads(state)
        self.assertIn(state["pulses"], (9, 10, 11))
        self.assertEqual(state["tube"], "J305")
        self.assertLess(state["usv_h_low"], state["usv_h"])
        self.assertLess(state["usv_h"], state["usv_h_high"])
        everything = wait_until(
            lambda: (found := json.loads(curl(self.url("/api/intervals"))[1])) and len(found) >= 2
            and found, 20, "two intervals")
        self.assertEqual([m["row"] for m in everything], list(range(1, len(everything) + 1)))
        status, later = curl(self.url("/api/intervals?since=" + everything[0]["end"]))
        self.assertEqual(json.loads(later)[0]["row"], 2)
        self.assertEqual(curl(self.url("/api/intervals?since=gestern"))[0], 400)
        station = json.loads(curl(self.url("/api/station"))[1])
        self.assertEqual((station["port"], station["interval_ms"]), ("SIM600R", 1000))
        listed = {r["name"]: r for r in json.loads(curl(self.url("/api/recordings"))[1])}
        self.assertEqual(listed[FIXTURE_NAME]["size"], len(FIXTURE))
        self.assertEqual(listed[FIXTURE_NAME]["length_ms"], 30000)
        self.assertEqual(curl(self.url("/recordings/" + FIXTURE_NAME)), (200, FIXTURE))
        self.assertEqual(curl("-X", "POST", self.url("/api/state"))[0], 405)
        self.assertEqual(curl(self.url("/nirgends"))[0], 404)
        done = subprocess.run(["curl", "-s", "-N", "--max-time", "3", self.url("/events")],
                              capture_output=True, timeout=20)
        self.assertIn(b"event: interval\ndata: {", done.stdout)

    def test_metrics_pass_promtool(self):
        status, text = curl(self.url("/metrics"))
        self.assertEqual(status, 200)
        for name in ("vadrel_pulses_total", "vadrel_cpm", "vadrel_alarm", "vadrel_no_pulses",
                     "vadrel_interval_seconds", "vadrel_recording_ok",
                     "vadrel_dose_rate_usv_per_hour_low", "vadrel_dose_rate_usv_per_hour_high"):
            self.assertIn(f"\n{name}{{station=".encode(), text)
        check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                               timeout=30)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_path_tricks_reach_no_file(self):
        for target, expected in (
                ("/recordings/../config/vadrel-terminal/vadrel-terminal.conf", 404),
                ("/recordings/..%2fconfig%2fvadrel-terminal%2fvadrel-terminal.conf", 404),
                ("/recordings/%2e%2e/%2e%2e/vadrel-terminal.conf", 404),
                ("/recordings/%2F" + FIXTURE_NAME, 404),
                ("/recordings/" + FIXTURE_NAME + "%00", 400),
                ("/recordings/" + FIXTURE_NAME + "/..", 404)):
            status, body = curl("--path-as-is", self.url(target))
            self.assertEqual(status, expected, target)
            self.assertNotIn(b"Statistik", body, target)

    def test_huge_headers_are_refused(self):
        status, _ = curl("-H", "X-Big: " + "a" * 100000, self.url("/api/state"))
        self.assertEqual(status, 413)
        many = [arg for i in range(200) for arg in ("-H", f"X-{i}: 1")]
        self.assertEqual(curl(*many, self.url("/api/state"))[0], 413)
        self.assertEqual(curl(self.url("/api/state"))[0], 200)

    def test_idle_connections_and_a_slow_client_hold_nobody_up(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        idle = []
        try:
            for _ in range(1000):
                idle.append(socket.create_connection(("127.0.0.1", self.station.port), timeout=10))
            slow = socket.create_connection(("127.0.0.1", self.station.port), timeout=30)
            slow.sendall(b"GET /api/st")
            began = time.monotonic()
            self.assertEqual(curl(self.url("/api/state"))[0], 200)
            answer = slow.recv(4096)  # the server ends the slow request itself
            self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 408"), answer)
            self.assertLess(time.monotonic() - began, 25)
            slow.close()
        finally:
            for s in idle:
                s.close()

    def test_the_measurement_goes_on_during_a_flood(self):
        stop = threading.Event()
        answered = [0]

        def hammer():
            while not stop.is_set():
                try:
                    with socket.create_connection(("127.0.0.1", self.station.port), timeout=5) as s:
                        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * 19 +
                                  b"GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n")
                        while s.recv(65536):
                            if stop.is_set():
                                break
                        answered[0] += 20
                except OSError:
                    pass

        before = len(self.station.ticks())
        threads = [threading.Thread(target=hammer) for _ in range(16)]
        for t in threads:
            t.start()
        time.sleep(6)
        stop.set()
        for t in threads:
            t.join(10)
        self.assertGreater(answered[0], 1000, "the flood reached the server")
        during = self.station.ticks()[before:]
        self.assertGreaterEqual(len(during), 4, "ticks kept coming")
        # SIM600R pulses every 100 ms: about 10 an interval, and every pulse counted. The bounds
        # leave room for a slow, busy machine; a tick held up by the server would break them.
        totals = [int(line.split(":")[1].split(" ")[0]) for line in self.station.tick_lines()[before:]]
        self.assertEqual([b - a for a, b in zip(totals, totals[1:])], [p for _, p in during[1:]],
                         "the totals add up")
        for _, pulses in during:
            self.assertGreaterEqual(pulses, 5)
            self.assertLessEqual(pulses, 15)
        gaps = [b[0] - a[0] for a, b in zip(during, during[1:])]
        self.assertLess(max(gaps), 2.5, gaps)


class WithoutARecording(unittest.TestCase):
    def test_each_tick_reaches_the_page(self):
        station = StationProgram(PROGRAM, ["/HTTP=127.0.0.1:0", "/NOREC"])
        try:
            station.wait_for_port()
            state = wait_until(lambda: (answer := curl(station.url("/api/state")))[0] == 200
                               and json.loads(answer[1]), 20, "an interval")
            self.assertIn(state["pulses"], (9, 10, 11))
            self.assertEqual(state["row"], 1)
            self.assertEqual(json.loads(curl(station.url("/api/recordings"))[1])[0]["name"],
                             FIXTURE_NAME, "only the recording that was there")
        finally:
            station.stop()


class WithABrokerAway(unittest.TestCase):
    def test_metrics_show_the_sinks_backlog(self):
        # Nothing listens on this port: the intervals wait for the broker.
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            broker = unused.getsockname()[1]
        station = StationProgram(PROGRAM, ["/HTTP=127.0.0.1:0", f"/MQTT=mqtt://127.0.0.1:{broker}",
                                           "/STATION=st-web"])
        try:
            station.wait_for_port()
            pattern = re.compile(rb'vadrel_publish_backlog_intervals\{station="st-web",tube="J305",'
                                 rb'sink="[^"]+"\} ([0-9]+)')

            def waiting():
                found = pattern.search(curl(station.url("/metrics"))[1])
                return found and int(found.group(1)) >= 2

            wait_until(waiting, 20, "a backlog of two intervals")
            self.assertEqual(json.loads(curl(station.url("/api/state"))[1])["station"], "st-web")
        finally:
            station.stop()


class WithAToken(unittest.TestCase):
    def test_the_token_rule(self):
        token = "c2VjcmV0LXRva2VuLWZvci10ZXN0cw"
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"vadrel-web-token-{os.getpid()}")
        with open(path, "w") as f:
            f.write(token + "\n")
        try:
            os.chmod(path, 0o644)
            loose = StationProgram(PROGRAM, ["/HTTP=127.0.0.1:0", "/HTTP_TOKEN=" + path])
            self.assertEqual(loose.wait_exit(), 1)
            self.assertIn("chmod 600", loose.err)
            loose.stop()
            everywhere = StationProgram(PROGRAM, ["/HTTP=0.0.0.0:0"])
            self.assertEqual(everywhere.wait_exit(), 1, "no server on all addresses without a token")
            self.assertIn("/HTTP_TOKEN", everywhere.err)
            everywhere.stop()
            os.chmod(path, 0o600)
            station = StationProgram(PROGRAM, ["/HTTP=127.0.0.1:0", "/HTTP_TOKEN=" + path])
            station.wait_for_port()
            try:
                for args, expected in (([], 401),
                                       (["-H", "Authorization: Bearer " + token], 200),
                                       (["-H", "Authorization: Bearer " + token[:-1]], 401),
                                       (["-H", "Authorization: Bearer " + token + "x"], 401)):
                    self.assertEqual(curl(*args, station.url("/metrics"))[0], expected, args)
                self.assertEqual(curl(station.url("/?token=" + token))[0], 200)
                self.assertEqual(curl(station.url("/recordings/" + FIXTURE_NAME))[0], 401)
                self.assertEqual(curl(station.url("/recordings/" + FIXTURE_NAME + "?token=" + token)),
                                 (200, FIXTURE))
                self.assertNotIn(token, station.err)
            finally:
                station.stop()
        finally:
            os.unlink(path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
