"""Real-window scenarios of what users put into pages: text checked for spelling as it is
typed, files and links dropped on the window, images pasted from the clipboard.

Each scenario takes a harness.Desktop; run_e2e.py runs them by name.
"""

import json
import os
import select
import subprocess
import time

import harness
from browser_parts import artifact, click, close_and_expect_success, focus, key, page
from harness import Failure, check, wait_for

# --- spell checking --------------------------------------------------------------------------

# A text area in a monospace font, so that the test knows where each character is drawn: the
# page reports the corner of its text and the width of one character.
SPELL_BODY = ("<textarea id=t spellcheck=true style='position:absolute;left:20px;top:20px;"
              "width:900px;height:120px;padding:0;margin:0;border:0;outline:none;"
              "font:24px/32px monospace;resize:none'></textarea>")
SPELL_SCRIPT = """
addEventListener('load', () => {
  const t = document.getElementById('t');
  t.addEventListener('input', () => report({event: 'input', value: t.value}));
  t.addEventListener('focus', () => report({event: 'focus'}));
  const canvas = document.createElement('canvas').getContext('2d');
  canvas.font = getComputedStyle(t).font;
  const box = t.getBoundingClientRect();
  report({event: 'loaded', left: box.left, top: box.top,
          char: canvas.measureText('x').width, line: 32});
});
"""


def red_pixels(shot, box):
    """How many clearly red pixels (the spelling marks) lie in `box` (x0, y0, x1, y1)."""
    width, _, rgb = shot
    x0, y0, x1, y1 = box
    count = 0
    for y in range(y0, y1):
        row = rgb[(y * width + x0) * 3:(y * width + x1) * 3]
        for i in range(0, len(row), 3):
            r, g, b = row[i], row[i + 1], row[i + 2]
            if r > 170 and g < 110 and b < 110:
                count += 1
    return count


def clipboard(desktop, target=None):
    """The clipboard's content (as `target`, or text), as bytes for a target, else as text."""
    command = ["xclip", "-selection", "clipboard", "-o"] + (["-t", target] if target else [])
    result = subprocess.run(command, env=desktop.env, capture_output=True, timeout=10)
    return result.stdout if target else result.stdout.decode(errors="replace")


class TextArea:
    def __init__(self, desktop, window, site, loaded):
        self.desktop, self.window, self.site = desktop, window, site
        self.left, self.top, self.char, self.line = (loaded["left"], loaded["top"],
                                                      loaded["char"], loaded["line"])
        self.text = ""

    def type(self, text):
        """Types `text` at the end, as a user would, and waits until the page has it. Xvfb's
        keyboard has no Cyrillic letters, so text that is not ASCII is pasted but for its last
        character, which is typed: WebKit checks a word as a key ends it, not when it is
        pasted."""
        key(self.desktop, "End")
        if not text.isascii():
            pasted, text = text[:-1], text[-1]
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=pasted.encode(),
                           env=self.desktop.env, stderr=subprocess.DEVNULL, check=True,
                           timeout=30)
            # xclip takes the selection once it has gone to the background.
            wait_for(lambda: clipboard(self.desktop) == pasted, 10, "the text on the clipboard")
            key(self.desktop, "ctrl+v")
            self.text += pasted
            self.site.next_report(
                lambda r: r.get("event") == "input" and r["value"] == self.text, 20,
                f"the text area holding {self.text!r}")
        self.desktop.x("xdotool", "type", "--delay", "40", text)
        self.text += text
        self.site.next_report(lambda r: r.get("event") == "input" and r["value"] == self.text, 20,
                              f"the text area holding {self.text!r}")

    def word_box(self, word):
        """The line of `word` (its first place in the text) down to the next line: the marks
        lie under the glyphs."""
        column = self.text.index(word)
        x0 = int(self.left + column * self.char)
        x1 = int(self.left + (column + len(word)) * self.char)
        return x0, int(self.top), x1, int(self.top + self.line + 4)

    def word_point(self, word):
        x0, y0, x1, _ = self.word_box(word)
        return (x0 + x1) // 2, y0 + self.line // 2

    def marked(self, word):
        return red_pixels(self.desktop.screenshot(self.window), self.word_box(word))


SPELLING_CASES = [
    # (LANGUAGE, text typed, misspelled word, a correct word, the guess that replaces it)
    ("en", "Hello recieve ", "recieve", "Hello", "receive"),
    ("ru", "Привет превет ", "превет", "Привет", "привет"),
]


def scenario_spelling(desktop):
    """Text areas are checked in the user's language: a misspelled word is underlined, its
    context menu offers guesses that replace it and "Learn Spelling", which keeps the word in
    the user's own word list. With no dictionary for the user's language nothing is marked."""
    desktop.start_accessibility()
    site = desktop.start_site({"/": lambda h, q: page(SPELL_BODY, SPELL_SCRIPT)})

    def start(language):
        site.discard()
        client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi", "LANGUAGE": language})
        [window] = desktop.wait_window()
        loaded = site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")
        focus(desktop, window)
        area = TextArea(desktop, window, site, loaded)
        click(desktop, window, int(area.left) + 5, int(area.top) + 5)
        site.next_report(lambda r: r.get("event") == "focus", 15, "the text area focused")
        return client, window, area

    def end(client, window, what):
        desktop.close_window(window)
        rc = client.wait(20)
        check(rc == 0, f"{what}: closing the window ended with {rc}; stderr: {client.stderr()}")

    def menu():
        return {name: enabled for name, enabled in json.loads(desktop.a11y("menu"))}

    for language, text, wrong, right, guess in SPELLING_CASES:
        client, window, area = start(language)
        area.type(text)
        wait_for(lambda: area.marked(wrong) > 10, 15, f"{language}: {wrong!r} underlined")
        check(area.marked(right) == 0, f"{language}: the correct {right!r} is underlined")
        artifact(desktop, window, f"spelling-{language}.png")
        # The guesses, on the word's own context menu; one of them replaces the word.
        x, y = area.word_point(wrong)
        click(desktop, window, x, y, "3")
        wait_for(lambda: guess in menu(), 15, f"{language}: the guess {guess!r} in the menu")
        desktop.a11y("press", guess)
        area.text = area.text.replace(wrong, guess)
        site.next_report(lambda r: r.get("event") == "input" and r["value"] == area.text, 15,
                         f"{language}: {wrong!r} replaced by {guess!r}")
        wait_for(lambda: area.marked(guess) == 0, 15, f"{language}: no mark under {guess!r}")
        if language == "en":
            # A word of the user's own: selected, then learnt from its context menu. It is no
            # longer marked, and the user's word list keeps it.
            area.type("flurbix ")
            wait_for(lambda: area.marked("flurbix") > 10, 15, "'flurbix' underlined")
            x, y = area.word_point("flurbix")
            desktop.x("xdotool", "mousemove", "--window", str(window), str(x), str(y),
                      "click", "--repeat", "2", "1")
            click(desktop, window, x, y, "3")
            wait_for(lambda: menu().get("Learn Spelling"), 15,
                     "\"Learn Spelling\" enabled for the selected word")
            desktop.a11y("press", "Learn Spelling")
            wait_for(lambda: area.marked("flurbix") == 0, 15, "'flurbix' no longer underlined")
            word_list = os.path.join(desktop.env["XDG_CONFIG_HOME"], "enchant", "en_US.dic")
            check(os.path.exists(word_list) and "flurbix" in open(word_list).read().split(),
                  f"the learnt word is not in {word_list}")
        end(client, window, f"spelling in {language!r}")

    # A language without a dictionary on the machine: nothing is checked, and English is not
    # taken in its place.
    client, window, area = start("de")
    area.type("Hello recieve flurbixx ")
    # The marks are drawn with the text; once the text is on screen they would be too.
    wait_for(lambda: dark_pixels(desktop.screenshot(window), area.word_box("recieve")) > 20, 15,
             "the typed text on screen")
    check(area.marked("recieve") == 0, "a word is marked with no dictionary for the language")
    end(client, window, "spelling in 'de'")


def dark_pixels(shot, box):
    width, _, rgb = shot
    x0, y0, x1, y1 = box
    return sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if max(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) < 90)


# --- drops and pasted images -----------------------------------------------------------------

# The first engine releases (major, minor) known to hand the page the files dropped on it, and
# the images pasted. Under Xvfb WebKitGTK 2.50 (Debian 12) gives the page the drop and the
# paste events but neither the files nor the image (dataTransfer.files and clipboardData.files
# stay empty); 2.54 (Debian 13's update) gives the pasted image but still no dropped files.
DROPPED_FILES_FROM = set()
PASTED_IMAGES_FROM = {(2, 54)}


def engine_version():
    """The (major, minor) release of the WebKitGTK library the client runs with."""
    import ctypes
    library = ctypes.CDLL("libwebkitgtk-6.0.so.4")
    return library.webkit_get_major_version(), library.webkit_get_minor_version()


# The zone takes drops; the plain area leaves them to the engine, which would load what is
# dropped in the window. Each drop and paste is reported with what the page was given.
DROP_BODY = """
<div id=zone style='position:absolute;left:0;top:0;width:600px;height:400px'>zone</div>
<div id=plain style='position:absolute;left:700px;top:0;width:600px;height:400px'>plain</div>
<div id=paste contenteditable style='position:absolute;left:0;top:450px;width:600px;
  height:200px'>paste</div>
"""
DROP_SCRIPT = """
function given(data) {
  const files = Array.from(data.files || []);
  return {types: Array.from(data.types || []), uris: data.getData('text/uri-list'),
          files: files.map((f) => ({name: f.name, size: f.size, type: f.type}))};
}
addEventListener('load', () => {
  const zone = document.getElementById('zone');
  zone.addEventListener('dragover', (e) => e.preventDefault());
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    const d = given(e.dataTransfer);
    report({event: 'drop', ...d});
    for (const f of e.dataTransfer.files) f.text().then((t) => report({event: 'content', t}));
    // The page's own navigation right after a drop is still its own.
    if (d.uris.endsWith('/leave')) setTimeout(() => location.href = '/after-drop', 300);
  });
  document.getElementById('paste').addEventListener('paste', (e) => {
    report({event: 'paste', ...given(e.clipboardData)});
  });
  addEventListener('pagehide', () => report({event: 'hide'}));
  report({event: 'loaded'});
  setInterval(() => report({event: 'ping'}), 250);
});
"""


def drag(desktop, window, kind, value, x, y):
    """Drags a file (a path) or a link (an address) from another program's window and drops
    it at (x, y) of `window`, as a user would with the mouse."""
    source = subprocess.Popen(["/usr/bin/python3", os.path.join(harness.HERE, "drag_source.py"),
                               kind, value], env=desktop.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        check(source.stdout.readline().strip() == "ready", "the drag source did not start")
        [other] = wait_for(lambda: desktop.windows("^drag-source$"), 10, "the drag source")
        desktop.x("xdotool", "windowmove", "--sync", str(other), "1500", "700")
        desktop.x("xdotool", "mousemove", "--window", str(other), "150", "150", "mousedown", "1")
        # The pointer moves as a hand does: GTK starts a drag only after some motion.
        for _ in range(20):
            desktop.x("xdotool", "mousemove_relative", "--", "-25", "-5")
            time.sleep(0.03)
        for dx in (0, 5):
            desktop.x("xdotool", "mousemove", "--window", str(window), str(x + dx), str(y + dx))
            time.sleep(0.2)
        desktop.x("xdotool", "mouseup", "1")
        lines = []
        deadline = time.monotonic() + 20
        while not lines or lines[-1] not in ("ended", ""):
            remaining = deadline - time.monotonic()
            check(remaining > 0 and select.select([source.stdout], [], [], remaining)[0],
                  f"the drag did not end: {lines}")
            lines.append(source.stdout.readline().strip())
        check(lines[-1] == "ended" and "cancelled" not in lines, f"the drag: {lines}")
    finally:
        source.kill()
        source.wait()


def scenario_drops(desktop):
    """Files and links dropped on the window reach the page where it takes them, and never
    navigate the window nor go to another program where it does not; a page's own navigation
    after a drop still goes. Pasted images reach the page's paste event. Whether the page is
    given the files and the image depends on the engine (DROPPED_FILES_FROM,
    PASTED_IMAGES_FROM)."""
    version = engine_version()
    site = desktop.start_site({
        "/": lambda h, q: page(DROP_BODY, DROP_SCRIPT),
        "/other": lambda h, q: page("<p>other</p>", "report({event: 'other'});"),
        "/after-drop": lambda h, q: page("<p>after</p>", "report({event: 'after-drop'});"),
    })
    dropped = os.path.join(desktop.dir, "home", "dropped.txt")
    with open(dropped, "w") as f:
        f.write("dropped file\n")
    client = desktop.launch(site.app)
    [window] = desktop.wait_window()
    home = site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")
    focus(desktop, window)

    def still_home(what):
        """Three seconds of the page's pings after `what`: it is still the page it was."""
        earlier = len(site.drain())

        def pinged():
            later = site.drain()[earlier:]
            check(not [r for r in later if r.get("event") in ("hide", "other")]
                  and all(r["token"] == home["token"] for r in later),
                  f"the window left the page after {what}: {later}")
            return len([r for r in later if r.get("event") == "ping"]) >= 12

        wait_for(pinged, 20, f"the page's pings after {what}")
        check(desktop.recorded() == [], f"{what} went to another program: {desktop.recorded()}")
        paths = [p for _, p, _ in site.requests]
        check("/other" not in paths, f"{what} was loaded: {paths}")

    # Where the page does not take a drop, nothing dropped is loaded nor handed off: a file,
    # a link of the app's own site, a link of another site.
    for kind, value in (("file", dropped), ("link", site.app + "/other"),
                        ("link", "https://elsewhere.test/page")):
        drag(desktop, window, kind, value, 1000, 200)
        still_home(f"a {kind} dropped on the page ({value})")

    # The page takes a dropped link, and a dropped file (with its name, size and content where
    # the engine gives them).
    drag(desktop, window, "link", site.app + "/other", 300, 200)
    r = site.next_report(lambda r: r.get("event") == "drop", 20, "the dropped link")
    check(r["uris"] == site.app + "/other", f"the dropped link: {r}")
    drag(desktop, window, "file", dropped, 300, 200)
    r = site.next_report(lambda r: r.get("event") == "drop", 20, "the dropped file")
    print(f"WebKitGTK {version[0]}.{version[1]}: a dropped file gives the page {r}")
    check("text/uri-list" in r["types"] or "Files" in r["types"], f"the dropped file: {r}")
    if any(version >= v for v in DROPPED_FILES_FROM):
        check([(f["name"], f["size"]) for f in r["files"]] == [("dropped.txt", 13)],
              f"the dropped file's name and size: {r}")
        content = site.next_report(lambda r: r.get("event") == "content", 20, "its content")
        check(content["t"] == "dropped file\n", f"the dropped file's content: {content}")
    still_home("the drops the page took")

    # An image pasted from the clipboard reaches the page's paste event.
    image = os.path.join(harness.HERE, "..", "..", "icons", "png", "32.png")
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", image],
                   env=desktop.env, stderr=subprocess.DEVNULL, check=True, timeout=30)
    with open(image, "rb") as f:
        png = f.read()
    wait_for(lambda: clipboard(desktop, "image/png") == png, 10, "the image on the clipboard")
    click(desktop, window, 300, 550)
    key(desktop, "ctrl+v")
    r = site.next_report(lambda r: r.get("event") == "paste", 20, "the paste event")
    print(f"WebKitGTK {version[0]}.{version[1]}: a pasted image gives the page {r}")
    if any(version >= v for v in PASTED_IMAGES_FROM):
        check([(f["type"], f["size"]) for f in r["files"]] == [("image/png", len(png))],
              f"the pasted image: {r}")

    # The page's own navigation right after a drop it took is not refused.
    drag(desktop, window, "link", site.app + "/leave", 300, 200)
    site.next_report(lambda r: r.get("event") == "after-drop", 20,
                     "the page's own navigation after a drop")
    close_and_expect_success(desktop, client, window, "drops")


SCENARIOS = {
    "spelling": scenario_spelling,
    "drops": scenario_drops,
}
