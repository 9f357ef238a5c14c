"""Real-window scenarios of what users put into pages: text checked for spelling as it is
typed, files and links dropped on the window, images pasted from the clipboard.

Each scenario takes a harness.Desktop; run_e2e.py runs them by name.
"""

import json
import os
import subprocess
import time

import harness
from browser_parts import artifact, click, focus, key, page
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


SCENARIOS = {
    "spelling": scenario_spelling,
}
