#!/usr/bin/python3
"""Walks the real program as a screen reader meets it, through AT-SPI: the
windows' roles and names, then a conversion by keyboard (Tab, Down, Enter)
and the notice's OK, with every event the program sends on the way.
Run on a desktop session:  desktop_session.sh screen_reader_walk.py BLEVOX"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

TITLE = "BLEVOX - Converts FSFS/AF99 MDLs for BMP Textures"
DONE = "Texture reference names have been changed to the following form:"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def role(acc):
    return acc.getRoleName()


def window_of(acc):
    """The top-level window an object is in, found by its parents."""
    while acc is not None:
        parent = acc.parent
        if parent is None or role(parent) == "application":
            return acc
        acc = parent
    return None


def find_app(timeout):
    end = time.time() + timeout
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "blevox" and app.childCount:
                return app
        time.sleep(0.2)
    return None


def windows(app):
    return {(role(w), w.name): w for w in app if w is not None}


def describe(acc):
    return "%s %r" % (role(acc), acc.name)


def main():
    blevox = os.path.realpath(sys.argv[1])
    work = tempfile.mkdtemp()
    try:
        with open(os.path.join(work, "a.mdl"), "w") as f:
            f.write("head filename.0AF tail")
        app_process = subprocess.Popen([blevox], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            walk(app_process)
        finally:
            app_process.kill()
            app_process.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("0 passed, 1 failed")
        return 1
    print("screen reader walk: roles, names, the alert and the focus path as heard")
    print("1 passed, 0 failed")
    return 0


def walk(app_process):
    app = find_app(30)
    if app is None:
        check(False, "blevox never appeared to assistive technology")
        return

    # The main window and its controls, as they are read.
    frame = windows(app).get(("frame", TITLE))
    check(frame is not None, "no frame named %r among %s" % (TITLE, list(windows(app))))
    if frame is None:
        return
    controls = {role(c): c for c in frame if c is not None and role(c) != "label"}
    for r, name in [("list", "Folders"), ("list", "MDL files"), ("push button", "Exit")]:
        found = [c for c in frame if c is not None and role(c) == r and c.name == name]
        check(len(found) == 1, "no %s %r in the main window" % (r, name))
    drive = controls.get("combo box")
    check(drive is not None, "no drive box")
    if drive is not None:
        labels = [t.name for r in drive.getRelationSet()
                  if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for t in (r.getTarget(i) for i in range(r.getNTargets()))]
        check(labels == ["Drive"], "the drive box is labelled by %r" % labels)
        # Its name is the volume shown, where screen readers read its value.
        check(drive.name.startswith("/"), "the drive box's value (its name) is %r" % drive.name)

    # A conversion by keyboard, every event heard on the way.
    events = []
    lock = threading.Lock()
    focused_ok = threading.Event()
    back_in_list = threading.Event()

    def heard(event):
        try:
            source = event.source
            entry = (event.type, event.detail1, role(source), source.name, describe(window_of(source)))
        except Exception:  # an object gone by the time it is looked at
            return
        with lock:
            events.append(entry)
        if event.type == "object:state-changed:focused" and event.detail1 == 1:
            if entry[2] == "push button" and entry[3] == "OK":
                focused_ok.set()
            if entry[4] == describe(frame) and "MDL files" in (entry[3], source.parent.name if source.parent else ""):
                back_in_list.set()

    for kind in ["object:state-changed", "window"]:
        pyatspi.Registry.registerEventListener(heard, kind)

    def act():
        try:
            env = dict(os.environ)
            main_window = subprocess.run(
                ["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(app_process.pid), "--name", "^BLEVOX - Converts"],
                capture_output=True, text=True, timeout=20, env=env).stdout.split()
            if main_window:
                subprocess.run(["xdotool", "windowactivate", "--sync", main_window[0]], timeout=10, env=env)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "--delay", "200", "Tab", "Down", "Return"], timeout=20, env=env)
            if focused_ok.wait(20):
                time.sleep(0.5)  # whatever else the window manager has to say
                with lock:
                    events.append(("-- OK pressed",))
                subprocess.run(["xdotool", "key", "Return"], timeout=20, env=env)
                back_in_list.wait(20)
                time.sleep(0.3)
        finally:
            pyatspi.Registry.stop()

    threading.Thread(target=act, daemon=True).start()
    pyatspi.Registry.start()

    with lock:
        heard_events = list(events)
    log = "\n".join("  " + " ".join(str(x) for x in e) for e in heard_events)

    # The wait notice shows as an alert with its words.
    wait_shown = [i for i, e in enumerate(heard_events)
                  if e[:4] == ("object:state-changed:showing", 1, "alert", "PLEASE WAIT")]
    check(len(wait_shown) == 1, "the wait notice did not show once as an alert named 'PLEASE WAIT'")
    # From there the next stop is the outcome notice's OK: nothing in the
    # main window takes the focus, nor does the main window come forward.
    ok = [i for i, e in enumerate(heard_events)
          if e[:4] == ("object:state-changed:focused", 1, "push button", "OK")]
    check(len(ok) >= 1, "the notice's OK never got the focus")
    if wait_shown and ok:
        between = heard_events[wait_shown[0]:ok[0]]
        stops = [e for e in between if e[0] == "object:state-changed:focused" and e[1] == 1]
        check(not stops, "focus stops before the notice's OK: %s" % stops)
        forward = [e for e in between if e[0] == "window:activate" and e[2] == "frame"]
        check(not forward, "the main window came forward while the notices took its place")
        check(heard_events[ok[0]][4] == "dialog %r" % DONE,
              "the OK that got the focus is in %s" % heard_events[ok[0]][4])
    # OK hands the focus back to the file list.
    check(back_in_list.is_set(), "after OK the focus did not return to the file list")

    # Every notice that showed is a window of the role it should have.
    shown = windows(app)
    check(("alert", "PLEASE WAIT") in shown, "the wait notice is not an alert: %s" % list(shown))
    check(("dialog", DONE) in shown, "the done notice is not a dialog: %s" % list(shown))
    check(not [w for w in shown if w[0] == "filler"], "a window reads as a filler: %s" % list(shown))
    if failures:
        print("--- events heard\n" + log)


if __name__ == "__main__":
    sys.exit(main())
