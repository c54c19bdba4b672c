#!/usr/bin/python3
"""Drives the GUI program end to end on an X server (started by run-e2e.sh): start-up without
a display, with its icon missing and with a display scaling far too large, the window's title
and size, the log toggle, "Write" with nothing loaded, an empty folder, a load through the stub
folder picker with a look at the tree and preview, the unsaved-document modal, a refused write
that keeps the stack, a write of a bare name with the PSD format checked with psd-tools against
the console program's document, a batch, a second batch of the same folder that asks before it
replaces documents (cancelled, then replaced), a cancelled "Save Log", a layer wider than any texture
at the "Full" preview resolution, an AOV edit on the preferences window saved and read back, a
4K load left at rest (the window stops drawing and costs next to no CPU), a second load started
while a 4K load runs (the window keeps drawing: its frames are watched through X Damage), and
the close through WM_DELETE_WINDOW during a load with the GUI settings it leaves; keys that act
only on the window in use (with a typo in File Extension that keeps the list), the written stack
that takes no edits and the close that asks before edits are lost, the preferences' first; the
close during a batch, "Stop" and the program waiting for the batch (no load, batch or write starts
meanwhile), the progress of a batch's 4K item moving while it is read, and the batch's question going once the batch has ended; then a second start with its own files spoilt and a SIGTERM during a write; then
starts of their own for the layout after the main window shrank and grew and after display
scaling 4, for windows that follow the scaling after a first start at 4, for versioned names written with the format last used (remembered also by a close
during the write), for a write after the depth was switched, and for the keys pressed under
each question the window asks. Every wait polls with a time-out, and every click and key is
held for a few frames.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from PIL import Image

WIDTH, HEIGHT = 1540, 866
TITLE = "Pellora 1.3.0"
# An instrumented build (scripts/sanitize.sh) runs several times slower: every time-out and
# time limit below stretches by PELLORA_TIME_SCALE, as the test's own limit in CTest does.
TIME_SCALE = float(os.environ.get("PELLORA_TIME_SCALE", "1"))
# The software renderer on a small machine is slow: time-outs are generous, waits never fixed.
TIMEOUT = 240 * TIME_SCALE
# The longest the window may go without a new frame while loads start and stop, and the time a
# close during a load may take to end the program.
FRAME_GAP = 0.5 * TIME_SCALE
CLOSE_DURING_LOAD = 10 * TIME_SCALE
# How long the frames are watched at least once a load has replaced a running one.
OBSERVED = 2.0
# At rest after a load: the window is at rest once its last log line has aged off the status bar
# and it has drawn nothing for REST_QUIET seconds; then its CPU time is taken over
# REST_SECONDS and must stay below REST_CORES of one core. A window that kept drawing its 4K
# preview through the software driver used about four cores. An instrumented build draws so
# slowly that the frames of the ageing status line come more than a second apart: the quiet
# stretches with it.
REST_QUIET = 1.0 * TIME_SCALE
# The status bar shows the newest log line while it is at most 3 whole seconds old.
STATUS_LINE_AGES_OFF = 4.0
REST_TIMEOUT = 30 * TIME_SCALE
REST_SECONDS = 3.0
REST_CORES = 0.1
REST_FRAMES = 2

GREY18 = (18, 18, 18)
GREEN_GREY = (39, 55, 41)  # the modal's (and the "Load Folder") buttons
ACCENT = (41, 130, 64)  # status bar
# The display scaling's field on the preferences' GUI page, in its first-use place.
SCALING_FIELD = (1253, 106)
# The Output page's "8-bit" button, in the preferences window's first-use place.
EIGHT_BIT = (1261, 202)


class Failure(Exception):
    pass


def near(a, b, tolerance=3):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def rename_field_open(y, x0, x1):
    """A tree row being renamed: its name shows selected (teal) in the field F2 opened."""
    def check(image):
        for x in range(x0, x1, 2):
            r, g, b = image.getpixel((x, y))[:3]
            if b > r + 40 and g > r + 25:
                return True
        return False
    return check


class Session:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.dialogs = os.path.join(self.work, "dialogs")
        self.stdout_path = os.path.join(self.work, "pellora.log")
        self.stderr_path = os.path.join(self.work, "pellora-stderr.log")
        self.process = None
        self.window = None
        self.shot_count = 0
        self.frames_path = os.path.join(self.work, "frames.log")
        self.frame_watch = None
        self.frame_window = None

    # ---- Waiting -----------------------------------------------------------------------

    def poll(self, what, condition, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            if self.process is not None and self.process.poll() is not None:
                raise Failure(f"the program ended ({self.process.returncode}) while waiting for {what}")
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}")
            time.sleep(0.1)

    def log(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_line(self, text, timeout=TIMEOUT):
        self.poll(f"the line '{text}'", lambda: text in self.log(), timeout)

    # ---- Dialogs -----------------------------------------------------------------------

    def dialog_calls(self):
        path = os.path.join(self.dialogs, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def answer_next_dialog(self, path, name="answer"):
        with open(os.path.join(self.dialogs, name), "w", encoding="utf-8") as f:
            f.write(path + "\n")

    # ---- X ---------------------------------------------------------------------------

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout

    def find_window(self):
        found = subprocess.run(["xdotool", "search", "--name", f"^{re.escape(TITLE)}$"], capture_output=True,
                               text=True)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def geometry(self):
        info = subprocess.run(["xwininfo", "-id", self.window], check=True, capture_output=True, text=True).stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        viewable = "IsViewable" in info
        return width, height, viewable

    def screenshot(self, name=None, timeout=None):
        path = os.path.join(self.work, "screen.png")
        subprocess.run(["import", "-window", self.window, path], check=True, capture_output=True, timeout=timeout)
        image = Image.open(path).convert("RGB")
        if name and self.args.shots:
            os.makedirs(self.args.shots, exist_ok=True)
            self.shot_count += 1
            image.save(os.path.join(self.args.shots, f"{self.shot_count:02d}-{name}.png"))
        return image

    def poll_screen(self, what, check, timeout=TIMEOUT):
        """Screenshots until check(image) holds; returns that image."""
        found = {}

        def condition():
            image = self.screenshot()
            if check(image):
                found["image"] = image
                return True
            return False

        self.poll(what, condition, timeout)
        return found["image"]

    def chord(self, keys, until, what):
        """Holds the keys until `until()` holds: Dear ImGui sees a key only when it is down at a frame."""
        self.xdotool("mousemove", "--window", self.window, "700", "500")
        for key in keys:
            self.xdotool("keydown", key)
        try:
            self.poll(what, until)
        finally:
            for key in reversed(keys):
                self.xdotool("keyup", key)

    def click(self, x, y):
        """Holds the button down for a few frames, then waits for a frame after its release: Dear
        ImGui 1.86 reads the button at a frame only, so a click between two frames is lost, or
        is taken where the pointer went next on a busy machine."""
        self.press_button(x, y)
        self.frames_after("the click")

    def frames_after(self, what):
        """Waits until the window has drawn after an input let go (a program the input ended
        counts as done)."""
        seen = self.frame_count()
        deadline = time.monotonic() + TIMEOUT
        # On a busy machine the frames after the release may all be drawn before they are counted
        # here; a window at rest has taken the release too (a held input keeps it drawing).
        while True:
            if self.process is not None and self.process.poll() is not None:
                return
            times = self.frame_times()
            if self.frame_count() >= seen + 2 or (times and time.monotonic() - times[-1] >= REST_QUIET):
                return
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for frames after {what}")
            time.sleep(0.1)

    def frame_count(self):
        with open(self.frames_path, encoding="utf-8") as f:
            return len(f.read().split()) - 1

    def press(self, key, frames=3):
        """Holds a key for a few frames, then lets it go and waits for a frame without it: Dear ImGui
        reads a key only at a frame. Needs the frame watch."""
        seen = self.frame_count()
        self.xdotool("keydown", key)
        try:
            self.poll(f"frames with {key} down", lambda: self.frame_count() >= seen + frames)
        finally:
            self.xdotool("keyup", key)
        self.frames_after(key)

    def type_text(self, text):
        self.xdotool("type", "--delay", "50", text)
        seen = self.frame_count()
        self.poll("frames after typing", lambda: self.frame_count() >= seen + 2)

    # ---- Frames ----------------------------------------------------------------------

    def watch_frames(self):
        """Records the monotonic time of every frame the window shows, one a line (launch starts
        it; a watch of the window on show goes on)."""
        if self.frame_watch is not None and self.frame_watch.poll() is None and self.frame_window == self.window:
            return
        self.stop_frame_watch()
        self.frame_window = self.window
        self.frame_watch = subprocess.Popen([self.args.frames, self.window], stdout=open(self.frames_path, "w"),
                                            stderr=subprocess.STDOUT)
        self.poll("the frame watch", lambda: "watching" in open(self.frames_path, encoding="utf-8").read())

    def longest_frame_gap(self, start, end):
        """The longest time between frames (or the interval's ends) within [start, end], when
        it began (seconds after start), and the number of frames."""
        with open(self.frames_path, encoding="utf-8") as f:
            times = [float(line) for line in f.read().split()[1:]]
        inside = [t for t in times if start <= t <= end]
        marks = [start] + inside + [end]
        gap, at = max((b - a, a) for a, b in zip(marks, marks[1:]))
        return gap, at - start, len(inside)

    def stop_frame_watch(self):
        if self.frame_watch is not None and self.frame_watch.poll() is None:
            self.frame_watch.kill()
            self.frame_watch.wait()

    # ---- Steps -----------------------------------------------------------------------

    def start_without_display(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        run = subprocess.run([self.args.program], env=env, capture_output=True, text=True, timeout=TIMEOUT)
        if run.returncode != 1:
            raise Failure(f"without a display the program ended with {run.returncode}, expected 1:\n{run.stdout}"
                          f"\n{run.stderr}")
        if not run.stdout.strip() or "terminate" in run.stderr:
            raise Failure("without a display no Error line was logged:\n" + run.stdout)

    def start_with_huge_scaling(self):
        """A scaling no font atlas could hold is read as the largest the GUI takes."""
        folder = os.path.join(self.work, "huge-scaling")
        subprocess.run(["cp", "-r", os.path.dirname(self.args.program), folder], check=True)
        settings = os.path.join(folder, "Preferences", "GUISettings.json")
        with open(settings, "w", encoding="utf-8") as f:
            json.dump({"Resolution": 1920, "Scaling": 1e10, "ShowPreferences": True, "ShowLog": True}, f)
        program = os.path.join(folder, os.path.basename(self.args.program))
        log = os.path.join(self.work, "huge-scaling.log")
        process = subprocess.Popen([program], cwd=self.work, stdout=open(log, "w"), stderr=subprocess.STDOUT)
        self.process = process  # a crash ends the polls at once
        try:
            window = self.poll("the window at a huge scaling", self.find_window)
            self.window = window
            self.poll("a viewable window", lambda: self.geometry()[2])
            # The status bar: frames are drawn with the fonts of the largest scaling.
            self.poll_screen("a frame at a huge scaling", lambda im: near(im.getpixel((5, HEIGHT - 5)), ACCENT))
            self.screenshot("huge-scaling")
            subprocess.run([self.args.closer, window], check=True)
            process.wait(timeout=TIMEOUT)
        finally:
            self.window = None
            self.process = None
            if process.poll() is None:
                process.kill()
                process.wait()
        with open(log, encoding="utf-8", errors="replace") as f:
            output = f.read()
        if process.returncode != 0:
            raise Failure(f"with Scaling 1e10 the program ended with {process.returncode}:\n{output[-5000:]}")
        with open(settings, encoding="utf-8") as f:
            scaling = json.load(f)["Scaling"]
        if scaling != 4.0:
            raise Failure(f"with Scaling 1e10 read, the program wrote Scaling {scaling}, expected 4.0")

    def start_without_icon(self):
        """The icon is checked once the window exists: the program still ends with 1, not a crash."""
        folder = os.path.join(self.work, "no-icon")
        subprocess.run(["cp", "-r", os.path.dirname(self.args.program), folder], check=True)
        os.remove(os.path.join(folder, "PelloraLogo_64.png"))
        program = os.path.join(folder, os.path.basename(self.args.program))
        run = subprocess.run([program], capture_output=True, text=True, timeout=TIMEOUT)
        if run.returncode != 1 or "icon" not in run.stdout or "terminate" in run.stderr:
            raise Failure(f"without its icon the program ended with {run.returncode}, expected 1 after a line "
                          f"about the icon:\n{run.stdout}\n{run.stderr}")

    def make_fixtures(self):
        renders = os.path.join(self.work, "renders", "shot010")
        subprocess.run([self.args.sample_maker, renders], check=True, capture_output=True)
        batch = os.path.join(self.work, "batch")
        for name in ("a", "b"):
            subprocess.run([self.args.sample_maker, os.path.join(batch, name), "--width", "64", "--height", "36",
                            "--objects", "2"], check=True, capture_output=True)
        # Wider than the 16384 pixels a texture of the software driver may have.
        wide = os.path.join(self.work, "renders", "wide")
        subprocess.run([self.args.sample_maker, wide, "--width", "17000", "--height", "16", "--lights", "2",
                        "--objects", "1"], check=True, capture_output=True)
        empty = os.path.join(self.work, "renders", "empty")
        os.makedirs(empty)
        # Long enough to load that a second load and the close happen while it runs.
        big = os.path.join(self.work, "renders", "shot4k")
        subprocess.run([self.args.sample_maker, big, "--width", "3840", "--height", "2160", "--lights", "5",
                        "--objects", "100"], check=True, capture_output=True)
        return renders, batch, wide, empty, big

    def use_full_preview_resolution(self):
        """Previews as large as the layers: "Full" on the GUI page."""
        path = os.path.join(os.path.dirname(self.args.program), "Preferences", "GUISettings.json")
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
        settings["Resolution"] = 2147483647
        with open(path, "w", encoding="utf-8") as f:
            json.dump(settings, f)

    def launch(self, env=None, program=None):
        self.process = subprocess.Popen([program or self.args.program], cwd=self.work,
                                        stdout=open(self.stdout_path, "w"), stderr=open(self.stderr_path, "w"), env=env)
        self.window = self.poll("the main window", self.find_window)
        width, height, viewable = self.poll("a viewable window", lambda: (lambda g: g if g[2] else None)(
            self.geometry()))
        if (width, height) != (WIDTH, HEIGHT):
            raise Failure(f"window is {width} x {height}, expected {WIDTH} x {HEIGHT}")
        # Every click and key is held for frames counted by the watch.
        self.watch_frames()
        # The status bar along the bottom: the first frames are up.
        self.poll_screen("the first frame", lambda im: near(im.getpixel((5, HEIGHT - 5)), ACCENT))

    def log_window_shown(self, image):
        # The log window's first use: the right-hand 38 % of the lower part, its list grey35.
        return near(image.getpixel((1250, 720)), (35, 35, 35), 2)

    def toggle_log(self):
        self.chord(["ctrl", "l"], lambda: self.log_window_shown(self.screenshot()), "the log window")
        self.screenshot("log")

    def write_with_nothing_loaded(self):
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line("Cannot write an empty stack, please load a file first")
        if self.dialog_calls():
            raise Failure("a dialog opened for a write with nothing loaded")

    def load_empty_folder(self, empty):
        """An empty folder is an error that names it, and nothing is loaded."""
        calls = len(self.dialog_calls())
        self.answer_next_dialog(empty)
        self.chord(["ctrl", "o"], lambda: len(self.dialog_calls()) > calls, "the folder picker")
        self.wait_for_line(f"Failed to parse layer stack from '{empty}': No layer could be read from '{empty}'")
        warnings = self.log().count("Cannot write an empty stack")
        self.click(WIDTH - 50, HEIGHT - 20)
        self.poll("the write to refuse an empty stack", lambda: self.log().count("Cannot write an empty stack") > warnings)
        if len(self.dialog_calls()) != calls + 1:
            raise Failure("a save dialog opened after the load of an empty folder")

    def shows_stack(self, image):
        # Preview: the middle of the window shows the beauty's pattern, not the empty background.
        centre = [image.getpixel((x, y)) for x in range(860, 940, 8) for y in range(390, 470, 8)]
        if sum(1 for p in centre if not near(p, GREY18, 4)) < len(centre) * 0.9:
            return False
        if len(set(centre)) < 5:
            return False
        # Tree: rows of text down the layer-stack window, and the selected row in accent green.
        bright = 0
        selected = 0
        for y in range(45, 400, 2):
            for x in range(20, 400, 2):
                p = image.getpixel((x, y))
                if min(p) > 170:
                    bright += 1
                if near(p, (41, 79, 46), 6):
                    selected += 1
        return bright > 100 and selected > 50

    def load(self, renders):
        calls = len(self.dialog_calls())
        self.answer_next_dialog(renders)
        self.chord(["ctrl", "o"], lambda: len(self.dialog_calls()) > calls, "the folder picker")
        if "--directory" not in self.dialog_calls()[-1]:
            raise Failure("Ctrl+O opened no folder picker: " + self.dialog_calls()[-1])
        self.poll_screen("the loaded tree and preview", self.shows_stack)
        self.screenshot("loaded")

    def modal_buttons(self, image, count=3, columns=range(WIDTH // 2 - 300, WIDTH // 2 + 300)):
        """Centres of the modal's buttons (three, or `count`), found by their colour in the middle
        band, in these columns (a wide question puts them left of the middle)."""
        y0 = HEIGHT // 2 - 120
        for y in range(y0, y0 + 240, 2):
            runs = []
            start = None
            for x in columns:
                inside = near(image.getpixel((x, y)), GREEN_GREY, 2)
                if inside and start is None:
                    start = x
                if not inside and start is not None:
                    if x - start > 30:
                        runs.append((start + x) // 2)
                    start = None
            if len(runs) == count:
                return [(x, y) for x in runs]
        return None

    def modal_with_stack_held(self):
        calls = len(self.dialog_calls())
        found = {}

        def modal_open():
            buttons = self.modal_buttons(self.screenshot())
            if buttons:
                found["buttons"] = buttons
            return buttons is not None

        self.chord(["ctrl", "o"], modal_open, "the unsaved-document modal")
        self.screenshot("modal")
        if len(self.dialog_calls()) != calls:
            raise Failure("a load with a stack held opened the picker instead of the modal")
        # "Cancel": the stack stays.
        self.click(*found["buttons"][2])
        self.poll_screen("the modal to close", lambda im: self.modal_buttons(im) is None and self.shows_stack(im))

    def refused_write(self):
        """A name the writer refuses: its reason in the log, and the stack stays for the next write.
        (Any other extension than a document's is asked like a bare name; one in capitals is kept.)"""
        refused = os.path.join(self.work, "out", "doc.PSD")
        os.makedirs(os.path.dirname(refused))
        self.answer_next_dialog(refused)
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line("Unable to deduce header version from extension, expected '.psb' or '.psd' but instead "
                           "got .PSD")
        if os.path.exists(refused) or "Successfully wrote out file" in self.log():
            raise Failure("a refused write reported or left a file")

    def write(self):
        """A bare name with the PSD format picked: the document is a .psd."""
        bare = os.path.join(self.work, "out", "shot010")
        output = bare + ".psd"
        calls = len(self.dialog_calls())
        self.answer_next_dialog(bare)
        self.answer_next_dialog("Photoshop PSD File", "format")
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line(f"Successfully wrote out file: {output}")
        if "--save" not in self.dialog_calls()[calls]:
            raise Failure("'Write' opened no save dialog: " + self.dialog_calls()[calls])
        if not any(call.startswith("--list") for call in self.dialog_calls()[calls:]):
            raise Failure("no format was asked for the bare name")
        return output

    def written_stack_is_used_up(self, output):
        """After a write the tree is drawn disabled (no row in the full selection colour) and "Write"
        says where the stack went instead of opening a dialog."""
        def tree_disabled(image):
            # Where the loaded tree showed its selected row (see shows_stack), nothing in that colour.
            return not any(near(image.getpixel((x, y)), (41, 79, 46), 6) for y in range(45, 400, 2)
                           for x in range(20, 400, 2))

        self.poll_screen("the written tree drawn disabled", tree_disabled)
        self.screenshot("written")
        calls = len(self.dialog_calls())
        line = f"Written to '{output}'; load the folder again to write another document"
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line(line)
        if len(self.dialog_calls()) != calls:
            raise Failure("'Write' after a write opened a dialog")

    def write_during_a_write(self):
        """"Write" while a write runs says that a write runs."""
        calls = len(self.dialog_calls())
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line("A write is running, write again once it has ended")
        if len(self.dialog_calls()) != calls:
            raise Failure("'Write' during a write opened a dialog")

    def batch(self, root):
        calls = len(self.dialog_calls())
        self.answer_next_dialog(root)
        self.chord(["ctrl", "b"], lambda: len(self.dialog_calls()) > calls, "the batch folder picker")
        self.wait_for_line("Successfully finished batch processing")
        for name in ("a", "b"):
            if not os.path.exists(os.path.join(root, name, f"{name}.psb")):
                raise Failure(f"the batch wrote no document for '{name}'")

    def batch_asks_before_replacing(self, root):
        """A second batch of the same folder asks before it replaces the documents of the first:
        "Cancel" leaves an edited document as it is, "Replace" writes them all again."""
        painted = os.path.join(root, "a", "a.psb")
        with open(painted, "wb") as f:
            f.write(b"painted")
        for answer in ("Cancel", "Replace"):
            calls = len(self.dialog_calls())
            found = {}

            def question():
                # The pointer off the question's buttons, which it would light up.
                self.xdotool("mousemove", "--window", self.window, "300", "700")
                found["buttons"] = self.modal_buttons(self.screenshot(), 2)
                return len(self.dialog_calls()) > calls and found["buttons"] is not None

            self.answer_next_dialog(root)
            self.chord(["ctrl", "b"], question, "the question before the batch replaces documents")
            if answer == "Cancel":
                self.screenshot("batch-question")
                self.click(*found["buttons"][1])
                self.wait_for_line(f"The batch of '{root}' did not start: its documents stay as they are")
            else:
                done = self.log().count("Successfully finished batch processing")
                self.click(*found["buttons"][0])
                self.poll("the replacing batch", lambda: self.log().count("Successfully finished batch processing")
                          > done)
            self.poll_screen("the question to close", lambda im: self.modal_buttons(im, 2) is None)
            with open(painted, "rb") as f:
                kept = f.read() == b"painted"
            if kept != (answer == "Cancel"):
                raise Failure(f"after '{answer}' the edited document was {'kept' if kept else 'replaced'}")

    @staticmethod
    def preferences_shown(image):
        return near(image.getpixel((965, 300)), (35, 35, 35), 2)  # the page buttons' pane

    def save_preferences(self):
        """"Save" on the preferences window: the window closes and Settings.json, read back, is returned."""
        path = os.path.join(os.path.dirname(self.args.program), "Preferences", "Settings.json")
        before = os.stat(path).st_mtime_ns
        self.click(1372, 517)  # "Save"
        refused = "Failed to write out preferences"
        self.poll("the preferences file", lambda: os.stat(path).st_mtime_ns != before or refused in self.log())
        if refused in self.log():
            raise Failure("Save could not write the preferences")
        self.poll_screen("the preferences window to close", lambda im: not self.preferences_shown(im))
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def keys_act_on_the_window_in_use(self):
        """With Preferences > Layer Setup open and a node selected there: Delete after a click in the
        layer-stack window or on the background deletes no template node; F2 after a click on a
        template group renames that group, not the layer selected in the layer stack; and an open
        rename of the layer stack lets go when the File Extension field is clicked, so what is typed
        goes into the field; a typo typed there next leaves the list as it was. Save then writes the
        three outcomes, and the written document (checked against the console program's) shows that
        no layer was renamed."""
        def row_selected(y):
            # The selected row of the layer-setup tree, right of its name.
            return lambda image: near(image.getpixel((1340, y)), (41, 79, 46), 6)

        self.chord(["ctrl", "p"], lambda: self.preferences_shown(self.screenshot()), "the preferences window")
        self.click(1008, 199)  # "Layer Setup"
        self.poll_screen("the layer-setup tree", lambda im: near(im.getpixel((1100, 300)), (30, 30, 30), 2))
        # The "Cryptomatte" layer, the row below its group.
        self.click(1230, 251)
        self.poll_screen("the template layer selected", row_selected(251))
        self.screenshot("template-node-selected")
        for where, point in (("the layer-stack window", (212, 740)), ("the background", (1480, 700))):
            self.click(*point)
            self.press("Delete")
            image = self.screenshot(f"delete-in-{where.split()[-1]}")
            if not row_selected(251)(image):
                raise Failure(f"Delete after a click in {where} changed the layer-setup tree")

        # F2 after a click on the group "Difference": its rename takes what is typed.
        self.click(1230, 276)
        self.poll_screen("the template group selected", row_selected(276))
        self.press("F2")
        self.type_text("Diff2")
        self.screenshot("template-rename")
        self.press("Return")

        # A rename of the layer stack's selected row, then a click into File Extension.
        self.click(1008, 76)  # "Output"
        self.poll_screen("the output page", lambda im: not near(im.getpixel((1100, 300)), (30, 30, 30), 2))
        self.click(300, 139)  # "shot010.Beauty.exr", selected since the load
        self.press("F2")
        self.screenshot("stack-rename")
        self.click(1500, 80)
        self.type_text(", .tif")
        self.press("Return")
        self.screenshot("extension-typed")
        # A typo leaves the list in force, and the field shows it again.
        self.click(1500, 80)
        self.type_text("XYZ")
        self.press("Return")
        self.wait_for_line("File format 'tifXYZ' is not valid for read operations; the file extensions stay "
                           "'.exr, .tif'")
        self.screenshot("extension-typo-refused")

        settings = self.save_preferences()
        render = settings["Layers"]["Render"]["Children"]
        if "Cryptomatte" not in (render.get("Cryptomatte", {}).get("Children") or {}):
            raise Failure(f"Delete in another window deleted a template node: {sorted(render)}")
        if "Diff2" not in render or "Difference" in render:
            raise Failure(f"F2 after a click on a template group did not rename it: {sorted(render)}")
        if ".tif" not in settings["Settings"]["FileExtensions"]:
            raise Failure(f"typing into File Extension did not reach it: {settings['Settings']['FileExtensions']}")

    def save_with_a_typo_being_typed(self):
        """A typo typed into File Extension and no Enter, then "Save": nothing is written, the
        window stays open and the Warning names the entry; Ctrl+P then hides the window."""
        path = os.path.join(os.path.dirname(self.args.program), "Preferences", "Settings.json")
        with open(path, "rb") as f:
            before = f.read()
        self.chord(["ctrl", "p"], lambda: self.preferences_shown(self.screenshot()), "the preferences window")
        self.click(1500, 80)  # File Extension, on the Output page shown last
        self.type_text(" .exrr")
        self.click(1372, 517)  # "Save"
        self.wait_for_line("The preferences were not saved: File Extension 'exrr' was refused, the window stays open")
        self.poll_screen("the window still open", self.preferences_shown)
        self.screenshot("save-over-a-typo")
        with open(path, "rb") as f:
            if f.read() != before:
                raise Failure("Save over a refused entry wrote the preferences")
        if "Successfully wrote out preferences" in self.log().split("File Extension 'exrr' was refused")[-1]:
            raise Failure("Save over a refused entry reported success")
        self.chord(["ctrl", "p"], lambda: not self.preferences_shown(self.screenshot()), "the window hidden")

    def aov_edit_then_save(self):
        """On the AOV Detection page "Specular" is renamed and, with the rename still open, given
        another type; Save then writes definitions and layer template in step, and the relative
        colour configuration stays relative."""
        self.chord(["ctrl", "p"], lambda: self.preferences_shown(self.screenshot()), "the preferences window")
        self.click(1008, 158)  # "AOV Detection"
        self.poll_screen("the AOV page", lambda im: near(im.getpixel((1100, 300)), (30, 30, 30), 2))
        self.screenshot("aov-page")
        # "Specular", the sixth row: a double-click opens its rename field. Its two clicks must
        # reach different frames within the double-click time, so a slow frame may need another go.
        def rename_field(image):
            return near(image.getpixel((1240, 166)), GREEN_GREY, 2)

        attempt = {"n": 0}

        def double_click_opens_the_field():
            delay = ("120", "200", "80")[attempt["n"] % 3]
            attempt["n"] += 1
            self.xdotool("mousemove", "--window", self.window, "1085", "166")
            self.xdotool("click", "--repeat", "2", "--delay", delay, "1")
            try:
                self.poll_screen("the rename field", rename_field, timeout=10)
                return True
            except Failure:
                return False

        self.poll("the rename field", double_click_opens_the_field)
        self.xdotool("type", "--delay", "50", "SpecularX")

        def typed(image):
            return any(min(image.getpixel((x, y))) > 150 for x in range(1118, 1136) for y in range(158, 175))

        self.poll_screen("the typed name", typed)
        self.screenshot("aov-rename")
        # The type combo, then "LrCaustics" (the list opens scrolled to the current "LrSpecular").
        self.click(1430, 68)
        self.poll_screen("the type list", lambda im: near(im.getpixel((1470, 88)), (41, 79, 46), 2))
        self.click(1385, 128)
        self.poll_screen("the rename ended", lambda im: near(im.getpixel((1240, 166)), (41, 79, 46), 2))
        settings = self.save_preferences()
        aovs = settings["AOVs"]
        if "Specular" in aovs or aovs.get("SpecularX", {}).get("Type") != "LrCaustics":
            raise Failure(f"the AOV definitions do not show the edit: {sorted(aovs)}")
        bound = []

        def walk(entries):
            for name, entry in (entries or {}).items():
                if "AOVName" in entry:
                    bound.append((name, entry["AOVName"], entry["AOVType"]))
                walk(entry["Children"])

        walk(settings["Layers"])
        if ("SpecularX", "SpecularX", "LrCaustics") not in bound or any(b[1] not in aovs for b in bound):
            raise Failure(f"the layer template is out of step with the AOVs: {bound}")
        if settings["Settings"]["OCIOConfig"] != "colormanagement/ocio/pellora.ocio":
            raise Failure(f"OCIOConfig written as {settings['Settings']['OCIOConfig']}")

    def save_log_cancelled(self):
        """"Save Log" with the folder picker cancelled writes nothing, in the working directory or anywhere."""
        calls = len(self.dialog_calls())
        self.xdotool("mousemove", "--window", self.window, "1250", "720")
        self.xdotool("click", "3")

        def menu_open(image):
            # The menu's grey44 over the list's grey35, right below the pointer.
            return sum(1 for x in range(1252, 1320, 2) for y in range(722, 764, 2)
                       if near(image.getpixel((x, y)), (44, 44, 44), 2)) > 200

        self.poll_screen("the log's context menu", menu_open)
        self.screenshot("log-menu")
        self.click(1275, 733)
        self.poll("the folder picker of Save Log", lambda: len(self.dialog_calls()) > calls)
        if "--directory" not in self.dialog_calls()[calls]:
            raise Failure("'Save Log' opened no folder picker: " + self.dialog_calls()[calls])
        # A later line: the save, had there been one, is over by then.
        written = "load the folder again to write another document"
        warnings = self.log().count(written)
        self.click(WIDTH - 50, HEIGHT - 20)
        self.poll("a later line", lambda: self.log().count(written) > warnings)
        saved = [name for name in os.listdir(self.work) if name.startswith("Pellora_log_")]
        if saved:
            raise Failure(f"a cancelled Save Log wrote {saved}")

    def load_wider_than_a_texture(self, wide):
        """A 17000-pixel layer at "Full": its preview is fitted to the device's largest texture."""
        calls = len(self.dialog_calls())
        self.answer_next_dialog(wide)
        self.chord(["ctrl", "o"], lambda: len(self.dialog_calls()) > calls, "the folder picker")
        self.wait_for_line(f"Finished loading layer stack from '{wide}'")

        def stripe(image):
            # The preview, 16384 x 15 fitted into the window, is a thin band across the middle.
            return sum(1 for y in range(250, 600) if not near(image.getpixel((770, y)), GREY18, 4)) > 0

        # Fitted, the band is less than a pixel high and may fall between two rows: zoomed in
        # about the middle of the free area (below the menu bar, above the status bar) it covers some.
        self.xdotool("mousemove", "--window", self.window, "770", "423")
        self.xdotool("click", "--repeat", "12", "4")
        self.poll_screen("the wide preview", stripe)
        self.screenshot("wide")

    def open_folder(self, folder):
        """Ctrl+O answered with `folder`; with a stack held, "Don't Save" leads to the picker.
        Returns the number of dialog calls before it."""
        calls = len(self.dialog_calls())
        self.answer_next_dialog(folder)
        found = {}

        def picker_or_modal():
            if len(self.dialog_calls()) > calls:
                return True
            found["buttons"] = self.modal_buttons(self.screenshot())
            return found["buttons"] is not None

        self.chord(["ctrl", "o"], picker_or_modal, "the folder picker or the unsaved-document modal")
        if len(self.dialog_calls()) == calls:
            self.click(*found["buttons"][1])
            self.poll("the folder picker", lambda: len(self.dialog_calls()) > calls)
        return calls

    def cpu_seconds(self):
        """User and system time of the program so far, from /proc/<pid>/stat."""
        with open(f"/proc/{self.process.pid}/stat", encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime, the 14th and 15th fields, after the name's closing bracket.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def frame_times(self):
        with open(self.frames_path, encoding="utf-8") as f:
            return [float(line) for line in f.read().split()[1:]]

    def rest_after_load(self, big):
        """A 4K load shown at full preview resolution, then the window at rest: it stops drawing
        and costs next to no CPU."""
        finished = self.log().count(f"Finished loading layer stack from '{big}'")
        self.open_folder(big)
        self.poll("the 4K load", lambda: self.log().count(f"Finished loading layer stack from '{big}'") > finished)
        self.xdotool("mousemove", "--window", self.window, "700", "500")

        def quiet():
            # The newest log line asks for one more frame when it ages off the status bar: the
            # window is at rest only once that time has passed too, however slowly frames come.
            aged = time.time() - os.stat(self.stdout_path).st_mtime >= STATUS_LINE_AGES_OFF + REST_QUIET
            times = self.frame_times()
            return aged and (not times or time.monotonic() - times[-1] >= REST_QUIET)

        try:
            self.poll("the window to come to rest", quiet, REST_TIMEOUT)
            rested = True
        except Failure:
            rested = False
        self.screenshot("rest")
        start, cpu = time.monotonic(), self.cpu_seconds()
        self.poll("the time at rest", lambda: time.monotonic() - start >= REST_SECONDS)
        seconds = time.monotonic() - start
        cores = (self.cpu_seconds() - cpu) / seconds
        frames = sum(1 for t in self.frame_times() if start <= t <= start + seconds)
        print(f"at rest after a 4K load: {cores:.3f} cores, {frames} frames in {seconds:.1f} s")
        if not rested or cores > REST_CORES or frames > REST_FRAMES:
            raise Failure(f"the window at rest after a 4K load used {cores:.2f} cores and drew {frames} frames "
                          f"in {seconds:.1f} s (at most {REST_CORES} cores and {REST_FRAMES} frames)")

    def load_while_loading(self, big):
        """Ctrl+O while a load runs: the running load stops, the new one starts, no frame is lost."""
        read = self.log().count("Processing AOV")
        calls = self.open_folder(big)
        self.poll("the 4K load to read its first file", lambda: self.log().count("Processing AOV") > read)
        self.answer_next_dialog(big)
        self.chord(["ctrl", "o"], lambda: len(self.dialog_calls()) > calls + 1, "the second folder picker")
        # The picker is modal: frames resume once it has answered (the stub takes its answer).
        self.poll("the picker to answer", lambda: not os.path.exists(os.path.join(self.dialogs, "answer")))
        start = time.monotonic()
        # The replaced load has stopped, and the window has drawn for a while beside the new one.
        self.poll("the replaced load to stop", lambda: f"Stopped loading '{big}'" in self.log()
                  and time.monotonic() - start > OBSERVED)
        gap, at, frames = self.longest_frame_gap(start, time.monotonic())
        print(f"second load: {frames} frames, the longest gap {gap:.2f} s from {at:.2f} s on")
        self.screenshot("second-load")
        if gap > FRAME_GAP:
            raise Failure(f"no frame for {gap:.2f} s while a load replaced a running one ({frames} frames)")

    def close_during_load(self, big):
        """WM_DELETE_WINDOW while a 4K load runs: it stops at its next unit, the program ends with 0."""
        # A load of its own, running once it has read its first file: on a fast machine the load
        # that replaced one may have ended while it was watched.
        started = f"Loading layer stack from '{big}'"
        loads = self.log().count(started)
        self.open_folder(big)

        def reading():
            log = self.log()
            return log.count(started) > loads and "Processing AOV" in log[log.rfind(started):]

        self.poll("a new 4K load to read its first file", reading)
        closed = time.monotonic()
        subprocess.run([self.args.closer, self.window], check=True)
        self.poll("the program to end", lambda: self.process.poll() is not None, TIMEOUT)
        took = time.monotonic() - closed
        print(f"close during a load: the program ended after {took:.1f} s")
        if self.process.returncode != 0:
            raise Failure(f"the program ended with {self.process.returncode} after WM_DELETE_WINDOW")
        last = self.log()[self.log().rfind(started):]
        if f"Stopped loading '{big}'" not in last or f"Finished loading layer stack from '{big}'" in last:
            raise Failure("the close did not stop the running load")
        if took > CLOSE_DURING_LOAD:
            raise Failure(f"the program took {took:.1f} s to end after a close during a load")

    def close_asks_before_edits_are_lost(self, renders):
        """Closing through WM_DELETE_WINDOW with a loaded stack: nothing is asked while it is unedited
        or once it is written; with a rename not written the unsaved-document question comes, where
        "Cancel" stays, "Don't Save" ends the program and "Save" writes the document with the
        rename, then ends it. With a template rename not saved as well, the preferences are asked
        about first. Each case is a start of its own."""
        out = os.path.join(self.work, "close")
        os.makedirs(out)

        def start(name):
            self.stop_frame_watch()
            self.stdout_path = os.path.join(self.work, f"pellora-{name}.log")
            self.stderr_path = os.path.join(self.work, f"pellora-{name}-stderr.log")
            self.launch()
            self.watch_frames()
            self.load(renders)

        def rename_the_selected_layer():
            self.click(300, 139)  # "shot010.Beauty.exr", selected since the load
            self.press("F2")
            # Typed only into the open field: on a busy machine it opens frames after F2 was seen.
            self.poll_screen("the layer's rename field", rename_field_open(139, 140, 380))
            self.type_text("Hero")
            self.press("Return")

        def close():
            # The pointer off the question's buttons, which it would light up.
            self.xdotool("mousemove", "--window", self.window, "300", "700")
            subprocess.run([self.args.closer, self.window], check=True)

        question = self.question_at_close

        def ends(what):
            self.poll(f"the program to end {what}", lambda: self.process.poll() is not None)
            if self.process.returncode != 0:
                raise Failure(f"the program ended with {self.process.returncode} {what}")

        start("close-unedited")
        close()
        ends("at the close of an unedited stack")

        start("close-written")
        rename_the_selected_layer()
        written = os.path.join(out, "written.psd")
        self.answer_next_dialog(written)
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line(f"Successfully wrote out file: {written}")
        close()
        ends("at the close of a written stack")

        start("close-dont-save")
        rename_the_selected_layer()
        close()
        buttons = question()
        self.screenshot("close-question")
        self.click(*buttons[2])  # "Cancel"
        self.poll_screen("the question to close", lambda im: self.modal_buttons(im) is None)
        if self.process.poll() is not None:
            raise Failure("the program ended after 'Cancel'")
        close()
        self.click(*question()[1])  # "Don't Save"
        ends("after 'Don't Save'")
        calls = len(self.dialog_calls())

        start("close-save")
        rename_the_selected_layer()
        close()
        saved = os.path.join(out, "saved.psd")
        self.answer_next_dialog(saved)
        self.click(*question()[0])  # "Save"
        ends("after 'Save'")
        if len(self.dialog_calls()) != calls + 2:  # the folder picker and the save dialog
            raise Failure(f"unexpected dialogs: {self.dialog_calls()[calls:]}")
        if sorted(os.listdir(out)) != ["saved.psd", "written.psd"]:
            raise Failure(f"the closes left {sorted(os.listdir(out))}")
        _, names = self.dump_names(saved)
        if "Hero" not in names:
            raise Failure(f"the document written at the close misses the rename: {names}")

        # A template rename in Layer Setup, not saved, and a rename of the stack: the preferences
        # are asked about first ("Save" writes them), then the stack ("Don't Save" ends).
        settings_path = os.path.join(os.path.dirname(self.args.program), "Preferences", "Settings.json")
        start("close-preferences")
        self.chord(["ctrl", "p"], lambda: self.preferences_shown(self.screenshot()), "the preferences window")
        self.click(1008, 199)  # "Layer Setup"
        self.poll_screen("the layer-setup tree", lambda im: near(im.getpixel((1100, 300)), (30, 30, 30), 2))
        self.click(1230, 276)  # the group renamed "Diff2" before
        self.poll_screen("the template group selected", lambda im: near(im.getpixel((1340, 276)), (41, 79, 46), 6))
        self.press("F2")
        self.poll_screen("the group's rename field", rename_field_open(276, 1150, 1450))
        self.type_text("Diff3")
        self.press("Return")
        rename_the_selected_layer()
        calls = len(self.dialog_calls())
        close()
        buttons = question()
        self.screenshot("close-preferences-question")
        self.click(*buttons[0])  # "Save" the preferences
        self.poll("the preferences written at the close", lambda: '"Diff3"' in open(settings_path, encoding="utf-8").read())
        # Off the buttons, once the click was taken: the next question's "Save" would light up
        # under the pointer.
        seen = self.frame_count()
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        self.poll("frames after the preferences' question", lambda: self.frame_count() >= seen + 3)
        buttons = question()
        self.screenshot("close-document-question-after-preferences")
        self.click(*buttons[1])  # "Don't Save" the stack
        ends("after the preferences were saved and the stack was not")
        if len(self.dialog_calls()) != calls:
            raise Failure(f"a dialog opened at the close: {self.dialog_calls()[calls:]}")
        with open(settings_path, encoding="utf-8") as f:
            render = json.load(f)["Layers"]["Render"]["Children"]
        if "Diff3" not in render or "Diff2" in render:
            raise Failure(f"the preferences saved at the close miss the template rename: {sorted(render)}")

    def close_during_batch(self, big):
        """WM_DELETE_WINDOW while a batch of two 4K items runs, in a start of its own: the close asks;
        "Stop" during the first item's read leaves it undone (no file; once its write has begun it is
        finished), the log names the items not done, and the program ends with 0 once the batch
        has ended."""
        root = os.path.join(self.work, "batch4k")
        os.makedirs(root)
        items = [os.path.join(root, name) for name in ("a", "b")]
        for item in items:
            subprocess.run(["cp", "-al", big, item], check=True)  # hard links: no second 4K stack to make
        self.stop_frame_watch()
        self.stdout_path = os.path.join(self.work, "pellora-close-batch.log")
        self.stderr_path = os.path.join(self.work, "pellora-close-batch-stderr.log")
        self.launch()
        self.watch_frames()
        calls = len(self.dialog_calls())
        self.answer_next_dialog(root)
        self.chord(["ctrl", "b"], lambda: len(self.dialog_calls()) > calls, "the batch folder picker")
        self.wait_for_line("Batch 1/2: Starting processing")
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        subprocess.run([self.args.closer, self.window], check=True)
        # The batch keeps frames slow enough to catch the question's first ones.
        buttons = self.settled_question(2)
        self.screenshot("close-during-batch")
        second_started = "Batch 2/2: Starting processing" in self.log()
        pressed = self.press_button(*buttons[0])  # "Stop"
        stopping = "then the program ends"
        # A batch that ended before the click leaves nothing to stop: "Stop" closes at once.
        self.poll("the program to end after 'Stop'", lambda: self.process.poll() is not None)
        print(f"close during a batch: the program ended {time.monotonic() - pressed:.1f} s after 'Stop'")
        self.stop_frame_watch()
        if self.process.returncode != 0:
            raise Failure(f"the program ended with {self.process.returncode} after 'Stop' during a batch")
        log = self.log()
        if stopping not in log and "Successfully finished batch processing" not in log:
            raise Failure("'Stop' during a batch neither stopped it nor found it ended")
        written = [os.path.exists(os.path.join(item, os.path.basename(item) + ".psb")) for item in items]
        # An item whose write had begun is finished; one still being read is left undone.
        if written[0] != ("Batch 1/2: writing '" in log):
            raise Failure("'Stop' during the first item: its document is "
                          f"{'there' if written[0] else 'missing'}, yet its write had {'not ' * written[0]}begun")
        if not second_started and written[1]:
            raise Failure("'Stop' during the first item of a batch let the second one run")
        undone = [item for item, done in zip(items, written) if not done]
        named = ", ".join(f"'{item}'" for item in undone)
        if undone and f"Batch stopped, {len(undone)} of 2 items not done: {named}" not in log:
            raise Failure("the log does not name the items the stop left undone")
        if any(name.startswith(".tavlix-") for item in items for name in os.listdir(item)):
            raise Failure("'Stop' during a batch left a temporary file")

    @staticmethod
    def progress_fill(image):
        """The share of the status bar's progress strip (scaling 1) that is filled white; None
        while no strip is shown."""
        # The strip's middle row, 7 pixels above the bar's middle, between the memory text and
        # the newest log line (the column is 385 pixels wide from about x 130).
        y = HEIGHT - 27
        white = grey = 0
        for x in range(150, 490):
            pixel = image.getpixel((x, y))
            if near(pixel, (255, 255, 255), 8):
                white += 1
            elif near(pixel, (51, 51, 51), 8):
                grey += 1
        if white + grey < 50:
            return None
        return white / (white + grey)

    def batch_item_progress(self, big):
        """A batch of one 4K item, in a start of its own: the status bar's progress moves while the
        item is read (not only between items), and names the item's step."""
        root = os.path.join(self.work, "batch-progress")
        os.makedirs(root)
        subprocess.run(["cp", "-al", big, os.path.join(root, "a")], check=True)
        self.stop_frame_watch()
        self.stdout_path = os.path.join(self.work, "pellora-batch-progress.log")
        self.stderr_path = os.path.join(self.work, "pellora-batch-progress-stderr.log")
        self.launch()
        self.watch_frames()
        calls = len(self.dialog_calls())
        self.answer_next_dialog(root)
        self.chord(["ctrl", "b"], lambda: len(self.dialog_calls()) > calls, "the batch folder picker")
        self.wait_for_line("Batch 1/1: Starting processing")
        self.park_pointer()
        seen = set()

        def moved():
            image = self.screenshot()
            if "Batch 1/1: writing '" in self.log():
                return True
            fill = self.progress_fill(image)
            if fill is not None and 0.01 < fill < 0.99:
                if not seen:
                    image.save(os.path.join(self.work, "batch-item-progress.png"))
                    if self.args.shots:
                        self.screenshot("batch-item-progress")
                seen.add(round(fill, 2))
            return len(seen) >= 3

        self.poll("the item's read under way", moved)
        if len(seen) < 2:
            raise Failure(f"the progress of a 4K batch item's read stood still: {sorted(seen)}")
        self.wait_for_line("Successfully finished batch processing")
        self.close_copy()

    # ---- The program waiting to close after "Stop" ---------------------------------------

    def settled_question(self, count):
        """The buttons of a question once they stand still over two screenshots: a question's first
        frames are drawn before it has its size and place."""
        found = {}

        def settled():
            frame = self.frame_count()
            buttons = self.modal_buttons(self.screenshot(), count)
            if buttons is None or buttons != found.get("buttons"):
                found["buttons"] = buttons
                found["frame"] = frame
                return False
            return frame > found["frame"]

        self.poll("the question to settle", settled)
        return found["buttons"]

    def press_button(self, x, y):
        """Holds the button down for a few frames (a busy program draws slowly) and returns when it
        was pressed. Only frames drawn after the press count (the pointer's move may show as
        changes of the window before it)."""
        self.xdotool("mousemove", "--window", self.window, str(x), str(y))
        pressed = time.monotonic()
        self.xdotool("mousedown", "1")
        try:
            self.poll("frames with the button down", lambda: sum(1 for t in self.frame_times() if t > pressed) >= 3)
        finally:
            self.xdotool("mouseup", "1")
        return pressed

    def close_during_held_batch(self, name):
        """A start of its own with a batch of two small items whose first document is held at its
        last step (its rename) until `release` exists, and the close asked meanwhile. Returns the
        batch folder, its items, the release file and the question's buttons."""
        root = os.path.join(self.work, name + "-batch")
        items = [os.path.join(root, item) for item in ("a", "b")]
        for item in items:
            subprocess.run([self.args.sample_maker, item, "--width", "64", "--height", "36", "--objects", "2"],
                           check=True, capture_output=True)
        held = os.path.join(self.work, name + "-held")
        release = os.path.join(self.work, name + "-release")
        env = dict(os.environ, LD_PRELOAD=preload_list(self.args.program, self.args.hold_rename),
                   PELLORA_HOLD_RENAME_MARK=held, PELLORA_HOLD_RENAME_RELEASE=release)
        self.stop_frame_watch()
        self.start_copy(name, {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": False, "ShowLog": False}, env)
        self.watch_frames()
        calls = len(self.dialog_calls())
        self.answer_next_dialog(root)
        self.chord(["ctrl", "b"], lambda: len(self.dialog_calls()) > calls, "the batch folder picker")
        self.poll("the batch's first document at its last step", lambda: os.path.exists(held))
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        subprocess.run([self.args.closer, self.window], check=True)
        return root, items, release, self.settled_question(2)

    def ends_with_the_batch(self, what):
        self.poll(f"the program to end {what}", lambda: self.process.poll() is not None)
        self.stop_frame_watch()
        if self.process.returncode != 0:
            raise Failure(f"the program ended with {self.process.returncode} {what}")

    def stop_then_try_to_load(self):
        """"Stop" while the batch writes its first document: the program waits for the batch and
        starts nothing meanwhile: Ctrl+O and Ctrl+B open no picker and "Write" no dialog (drawn
        disabled, they reach nothing: not even a refusal is logged); a second close says that the
        program is closing. Released, the document being written is finished, the next item is
        named as not done, and the program ends with 0."""
        root, items, release, buttons = self.close_during_held_batch("stop-waits")
        self.press_button(*buttons[0])  # "Stop"
        self.wait_for_line(f"The batch of '{root}' stops (an item being written is finished")
        calls = len(self.dialog_calls())
        for keys in (["ctrl", "o"], ["ctrl", "b"]):
            seen = self.frame_count()
            self.chord(keys, lambda: self.frame_count() >= seen + 3, f"frames with {'+'.join(keys)} down")
        self.click(WIDTH - 50, HEIGHT - 20)
        subprocess.run([self.args.closer, self.window], check=True)
        self.wait_for_line(f"The program is closing: it ends once the batch of '{root}' has ended")
        self.screenshot("waits-to-close")
        if len(self.dialog_calls()) != calls:
            raise Failure(f"a dialog opened while the program waits to close: {self.dialog_calls()[calls:]}")
        if "starts: the program is closing" in self.log():
            raise Failure("a control drawn disabled while the program waits to close took input")
        with open(release, "w", encoding="utf-8"):
            pass
        self.ends_with_the_batch("once the stopped batch has ended")
        if not os.path.exists(os.path.join(items[0], "a.psb")):
            raise Failure("'Stop' did not finish the document being written")
        if os.path.exists(os.path.join(items[1], "b.psb")):
            raise Failure("'Stop' let the next item run")
        if f"Batch stopped, 1 of 2 items not done: '{items[1]}'" not in self.log():
            raise Failure("the log does not name the item the stop left undone")

    def batch_question_goes_with_the_batch(self):
        """Under "Batch Running" Ctrl+O, Ctrl+B and Ctrl+Shift+B start nothing and "Cancel" gives the
        whole window back; the next close asks again. The batch ends while the close asks about
        it: the question goes and the program ends with 0, both documents written."""
        root, items, release, _ = self.close_during_held_batch("question-goes")
        self.keys_behind_the_question("batch-running-keys", 2, stack=False)
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        subprocess.run([self.args.closer, self.window], check=True)
        self.settled_question(2)
        self.screenshot("batch-question-held")
        with open(release, "w", encoding="utf-8"):
            pass
        self.ends_with_the_batch("once the batch it asked about has ended")
        if f"The batch of '{root}' has ended, the program closes" not in self.log():
            raise Failure("the close did not go on once the batch had ended")
        for item in items:
            if not os.path.exists(os.path.join(item, os.path.basename(item) + ".psb")):
                raise Failure(f"the batch did not write '{item}'")

    # ---- Questions hold the keys ----------------------------------------------------------

    def whole_window(self, image, stack):
        """The menu bar and the status bar in their own colours (a question's modal tints the whole
        window), and a held stack's tree and preview on show."""
        return (near(image.getpixel((WIDTH - 5, 5)), (51, 51, 51), 3) and near(image.getpixel((5, HEIGHT - 5)), ACCENT)
                and (not stack or self.shows_stack(image)))

    def keys_behind_the_question(self, name, count, stack):
        """With a question of `count` buttons on show, Ctrl+O, Ctrl+B and Ctrl+Shift+B held for a few
        frames each (a folder ready for a picker) open no picker, and the question stays; screenshot
        `name` is taken with Ctrl+B held. Then "Cancel": the whole window is drawn again."""
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        self.settled_question(count)
        calls = len(self.dialog_calls())
        # An empty folder: a picker that opened by mistake starts nothing that writes.
        ready = os.path.join(self.work, "questions-empty")
        os.makedirs(ready, exist_ok=True)
        self.answer_next_dialog(ready)
        try:
            for keys in (["ctrl", "o"], ["ctrl", "b"], ["ctrl", "shift", "b"]):
                seen = self.frame_count()

                def held():
                    if self.frame_count() < seen + 3:
                        return False
                    if keys == ["ctrl", "b"]:
                        self.screenshot(name)
                    return True

                self.chord(keys, held, f"frames with {'+'.join(keys)} down under the question")
        finally:
            answer = os.path.join(self.dialogs, "answer")
            if os.path.exists(answer):
                os.remove(answer)
        if len(self.dialog_calls()) != calls:
            raise Failure(f"a key pressed under a question opened {self.dialog_calls()[calls:]}")
        if "is open: answer it first" in self.log():
            raise Failure("a key drawn disabled under a question reached the model")
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        buttons = self.settled_question(count)
        self.click(*buttons[-1])  # "Cancel"
        self.park_pointer()
        self.poll_screen("the whole window after 'Cancel'", lambda im: self.whole_window(im, stack))

    def questions_hold_the_keys(self, renders):
        """A start of its own with a stack held: under the question before a load, under "Replace
        Documents?" and under "Save the preferences ?" (8-bit picked, then a close) the load and
        batch keys start nothing, and after "Cancel" the window is whole; a close then asks again
        and "Don't Save" ends the program with 0."""
        root = os.path.join(self.work, "questions-batch")
        subprocess.run([self.args.sample_maker, os.path.join(root, "a"), "--width", "64", "--height", "36",
                        "--objects", "2"], check=True, capture_output=True)
        self.start_copy("questions", {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": True, "ShowLog": False})
        self.load(renders)

        self.chord(["ctrl", "o"], lambda: self.modal_buttons(self.screenshot()) is not None, "the question before a load")
        self.keys_behind_the_question("load-question-keys", 3, stack=True)

        for replace in (False, True):
            calls = len(self.dialog_calls())
            done = self.log().count("Successfully finished batch processing")
            self.answer_next_dialog(root)
            self.chord(["ctrl", "b"], lambda: len(self.dialog_calls()) > calls, "the batch folder picker")
            if replace:
                self.keys_behind_the_question("replace-question-keys", 2, stack=True)
                self.wait_for_line(f"The batch of '{root}' did not start: its documents stay as they are")
            else:
                self.poll("the batch", lambda: self.log().count("Successfully finished batch processing") > done)

        self.click(*EIGHT_BIT)
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        subprocess.run([self.args.closer, self.window], check=True)
        self.keys_behind_the_question("preferences-question-keys", 3, stack=True)
        # The close is heard again.
        subprocess.run([self.args.closer, self.window], check=True)
        self.click(*self.question_at_close()[1])  # "Don't Save"
        self.poll("the program to end", lambda: self.process.poll() is not None)
        if self.process.returncode != 0:
            raise Failure(f"the program ended with {self.process.returncode} after 'Don't Save'")

    def dump_names(self, document):
        folder = document + ".dump"
        subprocess.run(["/usr/bin/python3", self.args.psd_dump, document, folder, "--no-pixels"], check=True,
                       capture_output=True)
        with open(os.path.join(folder, "dump.json"), encoding="utf-8") as f:
            dump = json.load(f)
        return dump, sorted(r["name"] for r in dump["records"])

    def check_document(self, document, renders):
        dump, names = self.dump_names(document)
        if dump["header"]["version"] != 1 or (dump["header"]["width"], dump["header"]["height"]) != (320, 180):
            raise Failure(f"unexpected header {dump['header']}")
        # The console program's document of the same folder holds the same layers.
        reference = os.path.join(self.work, "out", "reference.psd")
        subprocess.run([self.args.cli, renders, reference], check=True, capture_output=True,
                       cwd=self.work)
        _, expected = self.dump_names(reference)
        if names != expected:
            raise Failure(f"layers {names}\nexpected {expected}")
        for name in ("Render", "shot010_add_layer", "shot010_subtract_layer"):
            if name not in names:
                raise Failure(f"layer '{name}' missing from {names}")

    def check_after_close(self):
        with open(os.path.join(os.path.dirname(self.args.program), "Preferences", "GUISettings.json"),
                  encoding="utf-8") as f:
            settings = json.load(f)
        if settings.get("ShowLog") is not True:
            raise Failure(f"ShowLog is not true in GUISettings.json: {settings}")
        log = self.log()
        if log.count("Successfully finished batch processing") != 2:
            raise Failure("the success line is not there once for each of the two batches that ran")
        if not os.path.exists(os.path.join(os.path.dirname(self.args.program), "Pellora.ini")):
            raise Failure("no Pellora.ini beside the program")
        if "Validation Error" in log:
            raise Failure("Vulkan validation errors")
        if log.count("Successfully wrote out file") != 1:
            raise Failure("not exactly one write reported success")

    def spoilt_files_and_signal_during_write(self, renders):
        """A second start with GUISettings.json nested 100,000 deep and a 2 MB Pellora.ini: each is
        refused with a line naming it, and the program works on. A SIGTERM while a write is held at
        its last step (the preloaded library holds the rename) ends the program, and neither the
        document nor its temporary file is left."""
        app = os.path.dirname(self.args.program)
        settings_path = os.path.join(app, "Preferences", "GUISettings.json")
        layout_path = os.path.join(app, "Pellora.ini")
        with open(settings_path, "w", encoding="utf-8") as f:
            f.write("[" * 100000 + "]" * 100000)
        with open(layout_path, "w", encoding="utf-8") as f:
            f.write("[Window][Huge]\nPos=0,0\n" + "\n" * (2 << 20))
        held = os.path.join(self.work, "write-held")
        env = dict(os.environ, LD_PRELOAD=preload_list(self.args.program, self.args.hold_rename),
                   PELLORA_HOLD_RENAME_MARK=held)
        self.stdout_path = os.path.join(self.work, "pellora-second.log")
        self.stderr_path = os.path.join(self.work, "pellora-second-stderr.log")
        self.launch(env)
        self.wait_for_line(f"File is not a valid json: '{settings_path}': JSON nested deeper than 512 levels")
        self.wait_for_line(f"Ignoring window layout file '{layout_path}'")
        self.load(renders)

        output = os.path.join(self.work, "held", "shot010.psd")
        os.makedirs(os.path.dirname(output))
        self.answer_next_dialog(output)
        self.click(WIDTH - 50, HEIGHT - 20)
        self.poll("the write to reach its last step", lambda: os.path.exists(held))
        self.write_during_a_write()
        self.process.send_signal(signal.SIGTERM)
        self.poll("the program to end", lambda: self.process.poll() is not None)
        if self.process.returncode != -signal.SIGTERM:
            raise Failure(f"after SIGTERM the program ended with {self.process.returncode}")
        left = os.listdir(os.path.dirname(output))
        if left:
            raise Failure(f"SIGTERM during a write left {left}")

    # ---- Starts of their own: the layout and the save dialog's format --------------------

    def start_copy(self, name, settings, env=None):
        """Starts the program from its own copy of the program's folder (made on first use,
        without a layout file) with these GUI settings (and environment)."""
        folder = os.path.join(self.work, name)
        if not os.path.exists(folder):
            subprocess.run(["cp", "-r", os.path.dirname(self.args.program), folder], check=True)
            layout = os.path.join(folder, "Pellora.ini")
            if os.path.exists(layout):
                os.remove(layout)
        with open(os.path.join(folder, "Preferences", "GUISettings.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f)
        runs = len([n for n in os.listdir(self.work) if n.startswith(name + "-") and n.endswith(".log")])
        self.stdout_path = os.path.join(self.work, f"{name}-{runs}.log")
        self.stderr_path = os.path.join(self.work, f"{name}-{runs}-stderr.txt")
        self.launch(env, program=os.path.join(folder, os.path.basename(self.args.program)))
        return folder

    def question_at_close(self):
        """The buttons of the question the close asks; the program must not end first."""
        found = {}

        def shown():
            # A window that goes while its screenshot is taken would hold "import" for good.
            if self.process.poll() is not None:
                raise Failure(f"the program ended ({self.process.returncode}) without asking at the close")
            try:
                found["buttons"] = self.modal_buttons(self.screenshot(timeout=30))
            except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
                return False
            return found["buttons"] is not None

        self.poll("the unsaved-document question at the close", shown)
        return found["buttons"]

    def close_copy(self):
        subprocess.run([self.args.closer, self.window], check=True)
        self.poll("the program to end", lambda: self.process.poll() is not None)
        if self.process.returncode != 0:
            raise Failure(f"the program ended with {self.process.returncode} after WM_DELETE_WINDOW")

    def park_pointer(self):
        # Over the empty background, hovering nothing.
        self.xdotool("mousemove", "--window", self.window, "770", "150")

    @staticmethod
    def layout_differences(image, reference):
        """Pixels that differ between two frames of the same windows, leaving out what changes on
        its own: the log's lines and the status bar."""
        def ignored(x, y):
            return y >= HEIGHT - 45 or (x >= 950 and 585 <= y <= 830)

        a = image.load()
        b = reference.load()
        return sum(1 for y in range(0, HEIGHT, 2) for x in range(0, WIDTH, 2)
                   if not ignored(x, y) and not near(a[x, y], b[x, y], 8))

    def same_layout_as(self, reference, what, timeout=30):
        """Polls until the frame shows the windows as the reference does."""
        self.park_pointer()
        found = {}

        def same(image):
            found["differences"] = self.layout_differences(image, reference)
            return found["differences"] < 1000

        try:
            return self.poll_screen(what, same, timeout)
        except Failure:
            self.screenshot(what.replace(" ", "-"))
            raise Failure(f"{what}: {found.get('differences')} of {WIDTH * HEIGHT // 4} sampled pixels differ "
                          "from the first-use layout")

    def layout_after_shrinking_and_scaling(self):
        """The first-use layout (layer stack, preferences, log, the centred "Load Folder") comes
        back after the main window shrank and grew again, and after display scaling 4 (typed on
        the GUI page) and back to 1 at the next start: the layout file keeps the windows' own
        places, not the ones squeezed to fit."""
        settings = {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": True, "ShowLog": True}
        folder = self.start_copy("layout", settings)
        self.park_pointer()
        first = self.poll_screen("the first-use layout", lambda im: self.log_window_shown(im)
                                 and near(im.getpixel((965, 300)), (35, 35, 35), 2)
                                 and near(im.getpixel((690, 410)), GREEN_GREY, 2))
        self.screenshot("layout-first-use")

        for width, height in ((900, 500), (WIDTH, HEIGHT)):
            self.xdotool("windowsize", self.window, str(width), str(height))
            self.poll(f"a window of {width} x {height}", lambda: self.geometry()[:2] == (width, height))
            self.poll_screen(f"a frame of {width} x {height}",
                             lambda im: im.size == (width, height) and near(im.getpixel((5, height - 5)), ACCENT))
        self.screenshot("layout-shrunk-and-grown")
        self.same_layout_as(first, "the layout after the main window shrank and grew again")

        # Display scaling 4, typed on the GUI page: the status bar grows to 4 x 40 pixels.
        self.click(1008, 240)
        self.click(*SCALING_FIELD)
        self.type_text("4")
        self.chord(["Return"], lambda: near(self.screenshot().getpixel((5, HEIGHT - 150)), ACCENT), "display scaling 4")
        # "Write" (accentDark), uncovered by the preferences window, which stays above the bar.
        self.poll_screen("'Write' in view at scaling 4", lambda im: near(im.getpixel((WIDTH - 30, HEIGHT - 100)),
                                                                         (41, 79, 46)))
        self.screenshot("layout-scaling-4")
        self.close_copy()

        path = os.path.join(folder, "Preferences", "GUISettings.json")
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
        if settings.get("Scaling") != 4.0:
            raise Failure(f"display scaling 4 was not kept: {settings}")
        settings["Scaling"] = 1.0
        self.start_copy("layout", settings)
        self.same_layout_as(first, "the layout at scaling 1 after scaling 4")
        self.screenshot("layout-after-scaling-4")
        self.close_copy()

    def pages_above_the_load_button(self):
        """At display scalings 2 and 4 the first-use Preferences window lies over the centred "Load
        Folder" button: clicks on its page list and on the GUI page's scaling field are the
        window's (no folder picker opens), and the scaling set back to 1 there takes effect."""
        # The "GUI" page button and the scaling field where the first-use layout puts them; the
        # button lies over "Load Folder" at 2, the field at 4 (where the window fills the width).
        for scaling, page, field in ((2.0, (673, 422), (1142, 166)), (4.0, (53, 534), (989, 255))):
            settings = {"Resolution": 1920, "Scaling": scaling, "ShowPreferences": True, "ShowLog": False}
            self.start_copy(f"pages-at-{scaling:g}", settings)
            calls = len(self.dialog_calls())
            # The status bar is 40 pixels high per unit of scaling.
            self.poll_screen(f"the status bar at scaling {scaling:g}",
                             lambda im: near(im.getpixel((5, HEIGHT - 60)), ACCENT))
            self.screenshot(f"pages-at-{scaling:g}")
            self.click(*page)
            self.click(*field)
            self.type_text("1")
            self.chord(["Return"], lambda: not near(self.screenshot().getpixel((5, HEIGHT - 60)), ACCENT),
                       f"display scaling 1 typed on the GUI page at scaling {scaling:g}")
            self.park_pointer()
            self.poll_screen("a frame at scaling 1", lambda im: near(im.getpixel((5, HEIGHT - 5)), ACCENT))
            self.screenshot(f"pages-at-{scaling:g}-set-back")
            if len(self.dialog_calls()) != calls:
                raise Failure(f"a click on the preferences window at scaling {scaling:g} opened "
                              f"{self.dialog_calls()[calls:]}")
            self.close_copy()

    def status_bar_at(self, image, scaling):
        """The status bar is 40 pixels high per unit of scaling, its backdrop the accent."""
        height = int(40 * scaling)
        return near(image.getpixel((5, HEIGHT - height + 4)), ACCENT) and \
            not near(image.getpixel((5, HEIGHT - height - 6)), ACCENT)

    def layout_follows_scaling(self):
        """Windows the user has not placed follow the display scaling: after a first start at 4
        (no layout file), the scaling typed down to 1.5 shows the Layer Stack as a first start at
        1.5 does (below the menu bar down to the status bar, not the 400 x 564 box of scaling 4),
        and so do starts at 2 and at 1.5 with the layout that session left."""
        references = {}
        for scaling in (1.5, 2.0):
            settings = {"Resolution": 1920, "Scaling": scaling, "ShowPreferences": False, "ShowLog": False}
            self.start_copy(f"fresh-at-{scaling:g}", settings)
            self.park_pointer()
            self.poll_screen(f"the status bar at scaling {scaling:g}", lambda im: self.status_bar_at(im, scaling))
            references[scaling] = self.poll_screen(
                f"a settled first start at {scaling:g}",
                lambda im: self.layout_differences(im, self.screenshot()) == 0)
            self.screenshot(f"fresh-at-{scaling:g}")
            self.close_copy()

        settings = {"Resolution": 1920, "Scaling": 4.0, "ShowPreferences": True, "ShowLog": False}
        folder = self.start_copy("from-4", settings)
        self.poll_screen("the status bar at scaling 4", lambda im: self.status_bar_at(im, 4.0))
        self.screenshot("from-4-first-start")
        # The GUI page button and the scaling field where the first start at 4 puts them.
        self.click(53, 534)
        self.click(989, 255)
        self.xdotool("type", "--delay", "50", "1.5")
        self.chord(["Return"], lambda: self.status_bar_at(self.screenshot(), 1.5), "display scaling 1.5 typed at 4")
        self.park_pointer()
        self.screenshot("from-4-live-1.5")
        # The AOV Detection page at 1.5: its combos keep their arrows (looked at on the screenshot).
        self.click(939, 219)
        self.park_pointer()
        self.poll_screen("the AOV Detection page at 1.5", lambda im: not near(im.getpixel((939, 219)), GREY18))
        self.screenshot("from-4-aov-page-at-1.5")
        self.chord(["ctrl+p"], lambda: self.layout_differences(self.screenshot(), references[1.5]) < 1000,
                   "the preferences window hidden at 1.5")
        self.same_layout_as(references[1.5], "the layout at 1.5 after a first start at 4")
        self.close_copy()

        for scaling in (2.0, 1.5):
            path = os.path.join(folder, "Preferences", "GUISettings.json")
            with open(path, encoding="utf-8") as f:
                settings = json.load(f)
            settings["Scaling"] = scaling
            self.start_copy("from-4", settings)
            self.same_layout_as(references[scaling], f"the layout at {scaling:g} started after scaling 4")
            self.screenshot(f"from-4-restarted-at-{scaling:g}")
            self.close_copy()

    def write_dotted_names(self, renders):
        """Versioned names ("comp.v003", "shot010_v2.5") are bare names: the format is asked and
        its extension added. The question starts on the format last written, remembered in
        GUISettings.json from one start to the next, also when the window is closed while the
        write is under way (the first write is held at its last step until the window is gone)."""
        out = os.path.join(self.work, "dotted")
        os.makedirs(out)
        settings = {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": False, "ShowLog": False}
        held = os.path.join(self.work, "dotted-held")
        release = os.path.join(self.work, "dotted-release")
        hold = dict(os.environ, LD_PRELOAD=preload_list(self.args.program, self.args.hold_rename),
                    PELLORA_HOLD_RENAME_MARK=held, PELLORA_HOLD_RENAME_RELEASE=release)
        for name, starts, env in (("comp.v003", "Photoshop PSB File", hold),
                                  ("shot010_v2.5", "Photoshop PSD File", None)):
            folder = self.start_copy("dotted-names", settings, env)
            self.load(renders)
            calls = len(self.dialog_calls())
            self.answer_next_dialog(os.path.join(out, name))
            self.answer_next_dialog("Photoshop PSD File", "format")
            self.click(WIDTH - 50, HEIGHT - 20)
            written = f"Successfully wrote out file: {os.path.join(out, name)}.psd"
            refused = "Unable to deduce header version from extension"
            if env is hold:
                self.poll(f"the write of '{name}' to reach its last step", lambda: os.path.exists(held)
                          or refused in self.log())
                if os.path.exists(held):
                    # The close comes while the write is held; it goes on once the window is gone.
                    subprocess.run([self.args.closer, self.window], check=True)
                    self.poll("the window to go", lambda: self.find_window() is None or not self.geometry()[2])
                    with open(release, "w", encoding="utf-8"):
                        pass
                    self.poll("the program to end", lambda: self.process.poll() is not None)
                    if self.process.returncode != 0:
                        raise Failure(f"the program ended with {self.process.returncode} after a close during a write")
            else:
                self.poll(f"the write of '{name}'", lambda: written in self.log() or refused in self.log())
            if written not in self.log():
                raise Failure(f"'{name}' was refused instead of asked like a bare name")
            asked = [call for call in self.dialog_calls()[calls:] if call.startswith("--list")]
            if len(asked) != 1 or f"TRUE {starts}" not in asked[0]:
                raise Failure(f"the format question for '{name}' did not start on {starts}: {asked}")
            # It says why it asks: the name's extension is not a document's.
            said = f"--text='{os.path.splitext(name)[1]}' is not .psb or .psd. Save the file as:"
            if said not in asked[0]:
                raise Failure(f"the format question for '{name}' does not say what its extension is: {asked}")
            if self.process.poll() is None:
                self.close_copy()
            with open(os.path.join(folder, "Preferences", "GUISettings.json"), encoding="utf-8") as f:
                settings = json.load(f)
            if settings.get("WriteFormat") != "psd":
                raise Failure(f"the format written is not remembered: {settings}")


    def depth_written_as_loaded(self, renders):
        """A stack loaded at the factory 16 bits, then 8-bit picked on the Output page: "Write" says
        that the document is written at 16 bits and how to get 8, and the document has 16 bits."""
        settings = {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": True, "ShowLog": False}
        self.start_copy("depth", settings)
        self.load(renders)
        self.click(*EIGHT_BIT)
        note = "The stack was loaded at 16 bits and is written at 16 bits; load the folder again to write at 8 bits"
        # The save dialog cancelled first: the note is what "Write" said.
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line(note)
        self.park_pointer()
        self.poll_screen("the note on the status bar", lambda im: not near(im.getpixel((118, HEIGHT - 20)), ACCENT, 12))
        self.screenshot("depth-note")
        output = os.path.join(self.work, "depth-out", "shot010.psd")
        os.makedirs(os.path.dirname(output))
        self.answer_next_dialog(output)
        self.click(WIDTH - 50, HEIGHT - 20)
        self.wait_for_line(f"Successfully wrote out file: {output}")
        if self.log().count(note) != 2:
            raise Failure("the second 'Write' did not say at which depth it writes")
        depth = self.dump_names(output)[0]["header"]["depth"]
        if depth != 16:
            raise Failure(f"the document has {depth} bits, the stack was loaded at 16")
        # 8-bit was picked and not saved: the close asks about the preferences ("Don't Save").
        self.xdotool("mousemove", "--window", self.window, "300", "700")
        subprocess.run([self.args.closer, self.window], check=True)
        self.click(*self.question_at_close()[1])
        self.poll("the program to end", lambda: self.process.poll() is not None)
        if self.process.returncode != 0:
            raise Failure(f"the program ended with {self.process.returncode} after 'Don't Save'")


    @staticmethod
    def picture_columns(image, y):
        """The first and last column of the preview's picture on row y, right of the Layer Stack
        window's first-use place (x 10 to 410); None when the row shows no picture."""
        columns = [x for x in range(412, WIDTH) if not near(image.getpixel((x, y)), GREY18, 6)]
        return (columns[0], columns[-1]) if columns else None

    def fitted_beside_layer_stack(self, image):
        # The free part right of the Layer Stack window, between the menu bar (19) and the status bar
        # (40): x 410 to 1540, y 19 to 826. The 320 x 180 picture fills 85 % of its width, centred.
        found = self.picture_columns(image, 300)
        if not found:
            return False
        left, right = found
        return left > 420 and abs((left + right) / 2 - (410 + WIDTH) / 2) <= 4 and abs(right - left - 0.85 * 1130) <= 6

    def fit_and_names_as_typed(self, renders):
        """The preview fits beside the Layer Stack window, after a load and with F after a zoom-out;
        a layer named in Cyrillic shows its letters, not the "?" of a font that lacks them."""
        settings = {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": False, "ShowLog": False}
        self.start_copy("fit-and-names", settings)
        self.load(renders)
        self.poll_screen("the picture fitted beside the layer stack", self.fitted_beside_layer_stack)
        self.xdotool("mousemove", "--window", self.window, "975", "300")
        self.xdotool("click", "--repeat", "3", "5")
        self.poll_screen("the picture zoomed out", lambda im: (lambda c: c and c[1] - c[0] < 900)(
            self.picture_columns(im, 300)))
        self.chord(["f"], lambda: self.fitted_beside_layer_stack(self.screenshot()), "F to fit beside the layer stack")
        self.screenshot("fit-beside-layer-stack")

        # Renders named in Cyrillic, and the same named with four unassigned code points that no
        # font has, drawn as "????": the beauty's row, selected after each load, differs.
        row = (140, 130, 400, 148)
        crops = []
        for name in ("\u0421\u0432\u0435\u0442", "\u0378" * 4):
            folder = os.path.join(self.work, "renders", "named-" + str(len(crops)))
            shutil.copytree(renders, folder)
            for file in os.listdir(folder):
                os.rename(os.path.join(folder, file), os.path.join(folder, file.replace("shot010", name, 1)))
            # A stack is held: its question first ("Don't Save"), then the picker.
            self.open_folder(folder)
            self.wait_for_line(f"Finished loading layer stack from '{folder}'")
            self.poll_screen("the loaded tree and preview", self.shows_stack)
            self.poll("the beauty's row to settle", lambda: self.screenshot().crop(row) == self.screenshot().crop(row))
            crops.append(self.screenshot(f"named-{len(crops)}").crop(row))
        if crops[0] == crops[1]:
            raise Failure("a layer named in Cyrillic shows as '????'")
        self.close_copy()

    def refused_preferences_stay_until_replaced(self):
        """A Settings.json the start cannot use (a JSON typo) falls back with its Warning. "Save" in
        the Preferences window then asks, naming the file, before it replaces it: Escape and
        "Cancel" leave it byte for byte and write nothing; "Replace" keeps a copy beside it and
        writes the preferences in force, and the close asks nothing more."""
        name = "refused-preferences"
        folder = os.path.join(self.work, name)
        subprocess.run(["cp", "-r", os.path.dirname(self.args.program), folder], check=True)
        for leftover in ("Pellora.ini",):
            if os.path.exists(os.path.join(folder, leftover)):
                os.remove(os.path.join(folder, leftover))
        path = os.path.join(folder, "Preferences", "Settings.json")
        with open(path, encoding="utf-8") as f:
            broken = f.read().replace('"Settings": {', '"Settings": {,', 1).encode("utf-8")
        with open(path, "wb") as f:
            f.write(broken)
        settings = {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": False, "ShowLog": False}
        self.start_copy(name, settings)
        self.wait_for_line(f"Unable to parse preferences file '{path}', reverting to defaults")
        self.screenshot("refused-preferences-start")
        self.chord(["ctrl", "p"], lambda: self.preferences_shown(self.screenshot()), "the preferences window")

        # The question is as wide as the file's path and reason: its buttons lie left of the
        # middle, where no other button is while it is open or after.
        LEFT_HALF = range(0, WIDTH // 2)

        def ask():
            self.click(1372, 517)  # "Save"
            found = {}

            def question(image):
                found["buttons"] = self.modal_buttons(image, 2, LEFT_HALF)
                return found["buttons"] is not None

            self.poll_screen("the question before the file is replaced", question)
            return found["buttons"]

        def unchanged(after):
            with open(path, "rb") as f:
                if f.read() != broken:
                    raise Failure(f"the refused preferences file was written after {after}")
            if os.path.exists(path + ".refused"):
                raise Failure(f"a copy of the refused file was made after {after}")

        ask()
        self.screenshot("replace-preferences-question")
        self.press("Escape")
        self.poll_screen("the question to close", lambda im: self.modal_buttons(im, 2, LEFT_HALF) is None)
        self.wait_for_line("stays as it is")
        unchanged("Escape")
        self.click(*ask()[1])  # "Cancel"
        self.poll("the second answer", lambda: self.log().count("stays as it is") == 2)
        unchanged("Cancel")
        if "Successfully wrote out preferences" in self.log():
            raise Failure("the preferences were written before 'Replace'")

        self.click(*ask()[0])  # "Replace"
        self.wait_for_line(f"Successfully wrote out preferences file '{path}'")
        with open(path + ".refused", "rb") as f:
            if f.read() != broken:
                raise Failure("the copy of the refused file is not that file")
        with open(path, encoding="utf-8") as f:
            if json.load(f)["Version"] != "1.3.0":
                raise Failure("the replaced file does not hold the preferences in force")
        self.poll_screen("the preferences window to close", lambda im: not self.preferences_shown(im))
        self.screenshot("refused-preferences-replaced")
        self.close_copy()

    def deleted_refused_preferences_written_unasked(self):
        """A Settings.json the start cannot use (a JSON typo), deleted while the program runs: 8-bit
        picked, "Save" writes a new file holding it without a question and keeps no copy."""
        name = "deleted-refused-preferences"
        folder = os.path.join(self.work, name)
        subprocess.run(["cp", "-r", os.path.dirname(self.args.program), folder], check=True)
        if os.path.exists(os.path.join(folder, "Pellora.ini")):
            os.remove(os.path.join(folder, "Pellora.ini"))
        path = os.path.join(folder, "Preferences", "Settings.json")
        with open(path, encoding="utf-8") as f:
            broken = f.read().replace('"Settings": {', '"Settings": {,', 1)
        with open(path, "w", encoding="utf-8") as f:
            f.write(broken)
        settings = {"Resolution": 1920, "Scaling": 1.0, "ShowPreferences": False, "ShowLog": False}
        self.start_copy(name, settings)
        self.wait_for_line(f"Unable to parse preferences file '{path}', reverting to defaults")
        self.chord(["ctrl", "p"], lambda: self.preferences_shown(self.screenshot()), "the preferences window")
        os.remove(path)
        self.click(*EIGHT_BIT)
        self.click(1372, 517)  # "Save"
        self.wait_for_line(f"Successfully wrote out preferences file '{path}'")
        self.park_pointer()
        image = self.poll_screen("the preferences window to close", lambda im: not self.preferences_shown(im))
        self.screenshot("deleted-refused-preferences-saved")
        # A question dims everything behind it, the empty background beside the layer stack too.
        if not near(image.getpixel((600, 150)), GREY18, 2):
            raise Failure("a question was asked before the deleted refused file was written")
        with open(path, encoding="utf-8") as f:
            written = json.load(f)
        if written["Version"] != "1.3.0" or written["Settings"]["OutBitDepth"] != 8:
            raise Failure(f"the written file does not hold the preferences in force: {written['Settings']}")
        if os.path.exists(path + ".refused"):
            raise Failure("a copy was kept of a file that was not there")
        # Saved: the close asks nothing.
        self.close_copy()


def preload_list(program, library):
    """LD_PRELOAD for `library` in `program`: the AddressSanitizer runtime of an instrumented
    program has to come first in it."""
    linked = subprocess.run(["ldd", program], capture_output=True, text=True, check=False).stdout
    for line in linked.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].startswith("libasan.so") and parts[1] == "=>":
            return f"{parts[2]} {library}"
    return library


def main():
    parser = argparse.ArgumentParser()
    for name in ("--work", "--program", "--closer", "--frames", "--sample-maker", "--cli", "--psd-dump",
                 "--hold-rename"):
        parser.add_argument(name, required=True)
    parser.add_argument("--shots")
    args = parser.parse_args()

    session = Session(args)
    try:
        session.start_without_display()
        session.start_without_icon()
        session.start_with_huge_scaling()
        renders, batch_root, wide, empty, big = session.make_fixtures()
        session.use_full_preview_resolution()
        session.launch()
        session.watch_frames()
        session.screenshot("start")
        session.toggle_log()
        session.write_with_nothing_loaded()
        session.load_empty_folder(empty)
        session.load(renders)
        session.modal_with_stack_held()
        session.keys_act_on_the_window_in_use()
        session.save_with_a_typo_being_typed()
        session.refused_write()
        document = session.write()
        session.written_stack_is_used_up(document)
        session.batch(batch_root)
        session.batch_asks_before_replacing(batch_root)
        session.save_log_cancelled()
        session.load_wider_than_a_texture(wide)
        session.aov_edit_then_save()
        session.screenshot("end")
        session.rest_after_load(big)
        session.load_while_loading(big)
        session.close_during_load(big)
        session.check_document(document, renders)
        session.check_after_close()
        session.close_asks_before_edits_are_lost(renders)
        session.close_during_batch(big)
        session.batch_item_progress(big)
        session.stop_then_try_to_load()
        session.batch_question_goes_with_the_batch()
        session.spoilt_files_and_signal_during_write(renders)
        session.layout_after_shrinking_and_scaling()
        session.pages_above_the_load_button()
        session.layout_follows_scaling()
        session.write_dotted_names(renders)
        session.depth_written_as_loaded(renders)
        session.fit_and_names_as_typed(renders)
        session.questions_hold_the_keys(renders)
        session.refused_preferences_stay_until_replaced()
        session.deleted_refused_preferences_written_unasked()
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print(f"FAILED: {e}")
        if isinstance(e, subprocess.CalledProcessError):
            print(e.stdout, e.stderr)
        for path in (session.stdout_path, session.stderr_path):
            if os.path.exists(path):
                print(f"--- {os.path.basename(path)}")
                with open(path, encoding="utf-8", errors="replace") as f:
                    print(f.read()[-20000:])
        if session.process is not None and session.process.poll() is None:
            session.process.kill()
            session.process.wait()
        session.stop_frame_watch()
        return 1
    session.stop_frame_watch()
    print("gui end to end: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
