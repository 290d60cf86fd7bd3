# SPDX-License-Identifier: GPL-3.0-or-later
"""The station's page in a real browser (Chromium driven by Selenium) on a headless run of
SIM600R with a 1,000 ms interval: the bars appear and grow, 600 CPM, the alarm in red with a low
threshold, a recording downloaded equal to the file, and a phone's width without sideways
scrolling. Exits 77 (skipped) only when the browser cannot be had."""
import os
import shutil
import sys
import tempfile
import time
import unittest

from station_program import FIXTURE, FIXTURE_NAME, StationProgram

PROGRAM = sys.argv.pop(1)
SKIPPED = 77

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(SKIPPED)
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("skipped: chromium and chromium-driver are not installed")
    sys.exit(SKIPPED)


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            last = predicate()
            if last:
                return last
        except Exception as error:  # the page may be between two states
            last = f"{type(error).__name__}: {error}"
        time.sleep(0.1)
    raise AssertionError(f"not within {seconds} s: {what} (last: {last!r})")


def browser(profile, downloads, width, height):
    options = Options()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


# Red pixels of the bars on the canvas.
RED_PIXELS = """
const c = document.getElementById('chart');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
let n = 0;
for (let i = 0; i < d.length; i += 4) if (d[i] > 150 && d[i + 1] < 60 && d[i + 2] < 80) ++n;
return n;"""


class InTheBrowser(unittest.TestCase):
    def setUp(self):
        # J305: 600 CPM is about 4.4 µSv/h, far above the threshold.
        self.station = StationProgram(PROGRAM, ["/HTTP=127.0.0.1:0"], threshold=0.5)
        self.station.wait_for_port()
        self.scratch = tempfile.mkdtemp(prefix="vadrel-browser-")
        self.downloads = os.path.join(self.scratch, "downloads")
        os.makedirs(self.downloads)

    def tearDown(self):
        self.station.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def open(self, width, height):
        driver = browser(os.path.join(self.scratch, f"profile-{width}"), self.downloads, width, height)
        self.addCleanup(driver.quit)
        driver.set_page_load_timeout(30)
        driver.get(self.station.url("/"))
        return driver

    def test_live_page(self):
        d = self.open(1200, 900)
        bars = lambda: int(d.find_element(By.ID, "chart").get_attribute("data-bars"))
        first = wait_until(lambda: bars() >= 1 and bars(), 30, "a first bar")
        first_red = wait_until(lambda: d.execute_script(RED_PIXELS), 10, "a bar drawn")
        wait_until(lambda: bars() >= first + 2, 20, "more bars without reloading")
        self.assertGreater(d.execute_script(RED_PIXELS), first_red, "the bars grew on the canvas")
        self.assertEqual(d.execute_script("return performance.getEntriesByType('navigation').length"), 1)

        wait_until(lambda: d.find_element(By.ID, "cpm-mean").text == "600", 20, "600 CPM")
        # One interval's count over its own length: 10 pulses in about a second.
        self.assertAlmostEqual(int(d.find_element(By.ID, "cpm").text), 600, delta=60)
        self.assertEqual(d.find_element(By.ID, "port").text, "SIM600R")
        self.assertEqual(d.find_element(By.ID, "interval").text, "1 s")
        self.assertEqual(d.find_element(By.ID, "tube").text, "J305")

        alarm = d.find_element(By.ID, "alarm")
        wait_until(lambda: "raised" in alarm.get_attribute("class"), 30, "the alarm raised")
        self.assertEqual(alarm.text, "Alarm")
        self.assertEqual(alarm.value_of_css_property("background-color"), "rgba(200, 16, 46, 1)")
        watchdog = d.find_element(By.ID, "watchdog")
        self.assertNotIn("raised", watchdog.get_attribute("class"))

        # Nothing came from anywhere but this server.
        origin = self.station.url("")
        resources = d.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertTrue(all(r.startswith(origin) for r in resources), resources)

        link = wait_until(lambda: d.find_element(By.LINK_TEXT, FIXTURE_NAME), 20, "the recording listed")
        link.click()
        target = os.path.join(self.downloads, FIXTURE_NAME)
        wait_until(lambda: os.path.exists(target) and not os.path.exists(target + ".crdownload")
                   and os.path.getsize(target) == len(FIXTURE), 20, "the download")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), FIXTURE)
        with open(os.path.join(self.station.recordings, FIXTURE_NAME), "rb") as f:
            self.assertEqual(f.read(), FIXTURE, "the file on disk")

    def test_phone_width(self):
        d = self.open(390, 844)
        wait_until(lambda: d.find_element(By.ID, "cpm").text not in ("", "–"), 20, "a value")
        width = d.execute_script("return document.documentElement.scrollWidth")
        viewport = d.execute_script("return window.innerWidth")
        self.assertLessEqual(width, viewport, "no sideways scrolling on a phone")
        chart = d.find_element(By.ID, "chart")
        self.assertGreater(chart.size["width"], 300)


if __name__ == "__main__":
    unittest.main(verbosity=2)
