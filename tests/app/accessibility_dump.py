#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The window as a screen reader sees it over AT-SPI: started under a virtual display with its own
# session bus, its accessible tree dumped with pyatspi and checked for the controls' names and the
# lamps' states. Exit 77 (skipped) when Xvfb, dbus-launch or pyatspi are missing.
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("skipped: python3-pyatspi is not installed")
    sys.exit(77)
for tool in ("Xvfb", "dbus-launch"):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is not installed")
        sys.exit(77)

program = sys.argv[1]
work = tempfile.mkdtemp()
os.chmod(work, 0o700)
display = None
for n in range(150, 250):
    if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
        display = f":{n}"
        break
xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
app = None
bus_pid = None
try:
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
            break
        time.sleep(0.1)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work,
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    bus = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, capture_output=True, text=True,
                         check=True).stdout
    for line in bus.splitlines():
        if line.startswith("DBUS_SESSION_BUS_ADDRESS="):
            env["DBUS_SESSION_BUS_ADDRESS"] = line.split("=", 1)[1].rstrip(";").strip("'")
        if line.startswith("DBUS_SESSION_BUS_PID="):
            bus_pid = int(line.split("=", 1)[1].rstrip(";"))
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
    os.environ["DISPLAY"] = display
    app = subprocess.Popen([program, "/PORT=SIM"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def nodes(node):
        yield node
        for child in node:
            if child is not None:
                yield from nodes(child)

    found = None
    deadline = time.time() + 60
    while time.time() < deadline and found is None:
        time.sleep(0.5)
        try:
            for candidate in pyatspi.Registry.getDesktop(0):
                if candidate is not None and candidate.name == os.path.basename(program):
                    tree = list(nodes(candidate))
                    if any(n.name == "Modemstatus" and n.childCount == 4 for n in tree):
                        found = tree
        except Exception:
            pass
    if found is None:
        print("FAIL: the window did not appear on the accessibility bus within 60 s")
        sys.exit(1)

    def named(name, role=None):
        return [n for n in found if n.name == name and (role is None or n.getRoleName() == role)]

    failures = []
    for name, role in [("Protokoll", "text"), ("Diagramm der Dosisleistung", None),
                       ("Serielle Ports auflisten", "push button"), ("kein Alarm", "label")]:
        if not named(name, role):
            failures.append(f"no {role or 'control'} named {name!r}")
    panel = [n for n in found if n.name == "Modemstatus" and n.childCount == 4][0]
    lamps = {child.name: child.getState().contains(pyatspi.STATE_CHECKED) for child in panel}
    if list(lamps) != ["CTS", "DSR", "Ring", "RLSD"]:
        failures.append(f"the lamps are {list(lamps)}")
    # The simulated tube holds DSR on while the port is open; RI and RLSD are off.
    if lamps.get("DSR") is not True or lamps.get("Ring") or lamps.get("RLSD"):
        failures.append(f"the lamps' states are {lamps}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("ok:", ", ".join(f"{k}={'an' if v else 'aus'}" for k, v in lamps.items()))
    sys.exit(1 if failures else 0)
finally:
    if app:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
    if bus_pid:
        try:
            os.kill(bus_pid, 15)
        except OSError:
            pass
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)
