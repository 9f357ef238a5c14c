"""Real-window scenarios of what a browser window offers its user: keys and mouse buttons,
the find bar, printing, downloads, permission prompts and desktop notifications.

Each scenario takes a harness.Desktop; run_e2e.py runs them by name. Screenshots go to the
folder named by ZELVARA_E2E_ARTIFACTS (the build tree's tests/e2e/artifacts under CTest).
"""

import json
import os
import re
import subprocess
import threading
import time
import urllib.parse

import harness
from harness import Failure, check, wait_for

HTML = {"Content-Type": "text/html; charset=utf-8"}

PROBE = """
const token = Math.random().toString(36).slice(2);
function report(o) {
  o.token = token;
  o.href = location.href;
  fetch('/report', {method: 'POST', body: JSON.stringify(o), keepalive: true});
}
"""


def page(body, script="", title="site"):
    return (200, HTML, f"<!doctype html><html><head><meta charset=utf-8><title>{title}</title>"
                       f"<script>{PROBE}\n{script}</script></head><body>{body}</body></html>")


def artifact(desktop, window, name):
    """Saves a screenshot of `window` (an X window id, or "root") as a test artifact, when the
    run keeps artifacts; returns its path or None."""
    folder = harness.ARTIFACTS
    if not folder:
        return None
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    subprocess.run(["import", "-window", str(window), path], env=desktop.env, check=True,
                   capture_output=True, timeout=30)
    return path


def key(desktop, *keys):
    desktop.x("xdotool", "key", "--clearmodifiers", *keys)


def click(desktop, window, x, y, button="1"):
    desktop.x("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", button)


def focus(desktop, window):
    desktop.x("xdotool", "windowfocus", "--sync", str(window))


def start(desktop, site):
    client = desktop.launch(site.app)
    [window] = desktop.wait_window()
    return client, window


def close_and_expect_success(desktop, client, window, what):
    desktop.close_window(window)
    rc = client.wait(20)
    check(rc == 0, f"{what}: closing the window ended with {rc}; stderr: {client.stderr()}")


def dialogs(desktop, name="^Print$"):
    return desktop.windows(name)


def transient_for(desktop, window):
    props = desktop.x("xprop", "-id", str(window), "WM_TRANSIENT_FOR", "_NET_WM_STATE")
    parent = None
    for line in props.splitlines():
        if line.startswith("WM_TRANSIENT_FOR") and "#" in line:
            parent = int(line.split("#")[1].strip(), 16)
    return parent, "_NET_WM_STATE_MODAL" in props


# --- keys and mouse buttons ------------------------------------------------------------------

# The pages name each key they get ("ctrl+r", "alt+ArrowLeft") and report their CSS width,
# which the zoom changes. "c" switches a page between leaving its keys and buttons to the window
# and cancelling every one of them (preventDefault).
SHOW = """
let cancel = false;
addEventListener('pageshow',
                 (e) => report({event: 'show', page: PAGE, persisted: e.persisted, width: innerWidth}));
addEventListener('keydown', (e) => {
  if (e.key === 'c') cancel = !cancel; else if (cancel) e.preventDefault();
  const key = (e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + (e.shiftKey ? 'shift+' : '') +
      e.key;
  report({event: 'key', page: PAGE, key, cancel, width: innerWidth});
});
for (const type of ['mousedown', 'mouseup']) {
  addEventListener(type, (e) => {
    if (cancel) e.preventDefault();
    report({event: type, page: PAGE, cancel});
  });
}
addEventListener('load', () => setInterval(() => report({event: 'ping', page: PAGE}), 250));
"""

LINK_STYLE = ("<style>a { position: absolute; left: 10px; width: 300px; height: 30px; "
              "display: block; font: 16px sans-serif; }</style>")


def scenario_keys(desktop):
    requests = []
    slow_stopped = threading.Event()

    def recorded(name, body):
        def route(handler, query):
            requests.append((name, handler.headers.get("Cache-Control"),
                             handler.headers.get("Pragma")))
            return page(LINK_STYLE + body, f"const PAGE = '{name}';" + SHOW)
        return route

    # The slow page's answer waits until the client drops its request; a load that nothing
    # stops gets the page after 30 s, and it reports.
    def slow(handler, query):
        if harness.client_dropped(handler, 30):
            slow_stopped.set()
            return None
        return page("<p>slow</p>", "report({event: 'show', page: 'slow'});")

    site = desktop.start_site({
        "/": recorded("a", '<a id=b style="top:10px" href="/b">to b</a>'),
        "/b": recorded("b", '<a id=slow style="top:10px" href="/slow">to slow</a>'),
        "/slow": slow,
    })
    client, window = start(desktop, site)
    first = site.next_report(lambda r: r.get("event") == "show" and r["page"] == "a", 30,
                             "the first page")
    focus(desktop, window)
    click(desktop, window, 700, 450)

    def reload_with(keys, what):
        before = len(requests)
        token = site.next_report(lambda r: r.get("event") == "ping" and r["page"] == "a", 10,
                                 "a ping before " + what)["token"]
        key(desktop, keys)
        r = site.next_report(lambda r: r.get("event") == "show" and r["page"] == "a"
                             and r["token"] != token, 15, f"the page reloaded by {what}")
        check(len(requests) == before + 1, f"{what}: {len(requests) - before} requests")
        return requests[-1]

    # A plain reload revalidates; a reload bypassing the cache asks every cache on the way not
    # to answer from its copy.
    plain = [reload_with(k, k) for k in ("F5", "ctrl+r")]
    bypass = [reload_with(k, k) for k in ("shift+F5", "ctrl+shift+r")]
    for name, cache_control, pragma in plain:
        check(pragma != "no-cache" and cache_control != "no-cache",
              f"a plain reload bypassed the cache: {cache_control!r} {pragma!r}")
    for name, cache_control, pragma in bypass:
        check(pragma == "no-cache" or cache_control == "no-cache",
              f"a reload bypassing the cache revalidated only: {cache_control!r} {pragma!r}")

    # History: a link, then back and forward with the keys and the mouse's side buttons. A page
    # that comes back from the back-forward cache reports its pageshow again.
    # Each page has finished loading (it pings from its load event) before the next step: a
    # link followed while a page still loads replaces its history entry.
    site.discard()
    site.next_report(lambda r: r.get("event") == "ping" and r["page"] == "a", 10, "page a loaded")
    click(desktop, window, 100, 25)
    site.next_report(lambda r: r.get("event") == "ping" and r["page"] == "b", 15, "page b")
    steps = [(lambda: key(desktop, "alt+Left"), "a", "Alt+Left"),
             (lambda: key(desktop, "alt+Right"), "b", "Alt+Right"),
             (lambda: click(desktop, window, 700, 450, "8"), "a", "the back button"),
             (lambda: click(desktop, window, 700, 450, "9"), "b", "the forward button")]
    for action, expected, what in steps:
        site.discard()
        action()
        r = site.next_report(lambda r: r.get("event") == "show", 15, f"a page shown by {what}")
        check(r["page"] == expected, f"{what} showed page {r['page']}, expected {expected}")
        path = "/" if expected == "a" else "/b"
        check(r["href"] == site.app + path, f"{what} shows {r['href']}")
    check(desktop.recorded() == [], f"a history step was handed off: {desktop.recorded()}")

    def page_got(keys, name, cancel):
        key(desktop, keys)
        r = site.next_report(lambda r: r.get("event") == "key" and r["key"] == name, 10,
                             f"the page getting {keys}")
        check(r["cancel"] == cancel, f"{keys} reached the page with cancel={r['cancel']}")
        return r

    # Escape stops a load in progress, unless the page cancels it: the slow page never replaces
    # page b.
    site.discard()
    b_token = site.next_report(lambda r: r.get("event") == "ping" and r["page"] == "b", 10,
                               "a ping from page b")["token"]
    click(desktop, window, 100, 25)
    wait_for(lambda: any(path == "/slow" for _, path, _ in site.requests), 10,
             "the slow page's request")
    page_got("c", "c", True)
    page_got("Escape", "Escape", True)
    page_got("c", "c", False)
    check(not slow_stopped.is_set(), "an Escape the page cancelled stopped the load")
    key(desktop, "Escape")
    wait_for(slow_stopped.is_set, 30, "Escape to stop the load (the slow request dropped)")
    # Page b goes on reporting, and the slow page never shows.
    earlier = len(site.drain())
    wait_for(lambda: len([r for r in site.drain()[earlier:] if r.get("event") == "ping"]) >= 3,
             15, "fresh pings from page b after Escape")
    reports = site.drain()
    check(not [r for r in reports if r.get("page") == "slow"],
          "Escape did not stop the load: the slow page showed")
    fresh = [r for r in reports[earlier:] if r.get("event") == "ping"]
    check(all(r["page"] == "b" and r["token"] == b_token for r in fresh),
          f"the window left page b: {fresh}")
    # With no load to stop, Escape belongs to the page.
    key(desktop, "Escape")
    site.next_report(lambda r: r.get("event") == "key" and r["key"] == "Escape", 10,
                     "Escape reaching the page when nothing loads")

    # The page has every key and side button first; what it cancels, the window leaves alone:
    # no reload, no history step, no zoom, no find bar (which would take the next keys), no
    # print dialog. Then a reload it leaves to the window shows that nothing else happened.
    def cancelled_inputs(page_name, inputs, width):
        site.discard()
        r = page_got("c", "c", True)
        check(r["width"] == width, f"page {page_name} is {r['width']} CSS px wide, not {width}")
        token, before = r["token"], len(requests)
        for keys, name in inputs:
            if name is None:  # a side button
                click(desktop, window, 700, 450, keys)
                site.next_report(lambda r: r.get("event") == "mouseup", 10,
                                 f"the page getting button {keys}")
            else:
                r = page_got(keys, name, True)
                check(r["width"] == width, f"{keys}, cancelled, zoomed: width {r['width']}")
        check(dialogs(desktop) == [], "Ctrl+P, cancelled, opened the print dialog")
        r = page_got("c", "c", False)
        check(r["token"] == token and r["width"] == width,
              f"a cancelled input changed page {page_name}: {r}")
        key(desktop, "F5")
        r = site.next_report(lambda r: r.get("event") == "show", 15, "the reload after them")
        check((r["page"], r["width"]) == (page_name, width),
              f"after the cancelled inputs the window showed {r['page']} at width {r['width']}")
        check(len(requests) == before + 1,
              f"{len(requests) - before} requests for the one reload after the cancelled inputs")

    # On page b, zoomed out once, with page a behind it.
    page_got("ctrl+minus", "ctrl+-", False)
    zoomed_out = round(1440 / 0.9)
    cancelled_inputs("b", [("F5", "F5"), ("shift+F5", "shift+F5"), ("ctrl+r", "ctrl+r"),
                           ("alt+Left", "alt+ArrowLeft"), ("8", None),
                           ("ctrl+equal", "ctrl+="), ("ctrl+minus", "ctrl+-"),
                           ("ctrl+0", "ctrl+0"), ("Escape", "Escape"), ("ctrl+p", "ctrl+p"),
                           ("ctrl+f", "ctrl+f")], zoomed_out)
    # Left to the window, the zoom keys still act.
    page_got("ctrl+0", "ctrl+0", False)
    r = page_got("x", "x", False)
    check(r["width"] == 1440, f"Ctrl+0 did not reset the zoom: width {r['width']}")
    # On page a, with page b ahead of it.
    site.discard()
    key(desktop, "alt+Left")
    r = site.next_report(lambda r: r.get("event") == "show", 15, "page a again")
    check(r["page"] == "a", f"Alt+Left showed page {r['page']}")
    site.next_report(lambda r: r.get("event") == "ping" and r["page"] == "a", 10, "page a loaded")
    cancelled_inputs("a", [("alt+Right", "alt+ArrowRight"), ("9", None)], 1440)

    close_and_expect_success(desktop, client, window, "keys")


# --- find bar --------------------------------------------------------------------------------

FIND_BODY = """
<style>p { font: 18px sans-serif; margin: 40px 10px; }</style>
<p id=m1>The first needle lies here.</p>
<p id=other>Nothing to see in this line.</p>
<p id=m2>A NEEDLE in capitals.</p>
<p id=m3>And a NeEdLe in mixed case, the last.</p>
"""

FIND_SCRIPT = """
document.addEventListener('selectionchange', () => {
  const s = getSelection();
  const at = s.anchorNode && (s.anchorNode.id || (s.anchorNode.parentElement || {}).id);
  report({event: 'selection', text: s.toString(), at, height: innerHeight});
});
addEventListener('keydown', (e) => report({event: 'key', key: e.key, focus: document.hasFocus()}));
addEventListener('load', () => report({event: 'loaded', height: innerHeight}));
addEventListener('resize', () => report({event: 'resize', height: innerHeight}));
"""

# A long page where the word is everywhere; its timer reports how long each of its beats was
# held up, which is as long as the page's process was kept busy.
MANY_BODY = "<p>" + "needle hay " * 200_000 + "</p>"

HEARTBEAT_SCRIPT = """
addEventListener('load', () => {
  report({event: 'loaded'});
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    report({event: 'beat', gap: now - last});
    last = now;
  }, 250);
});
"""


def open_find_bar(desktop, next_button="Next match"):
    """Ctrl+F, and then the bar shown with its entry focused. The page sees the key first and
    the window opens the bar only once the page has let it pass, so on a busy page that takes a
    while: text typed before would go to the page."""
    key(desktop, "ctrl+f")
    wait_for(lambda: ["push button", next_button] in json.loads(desktop.a11y("names")), 30,
             "the find bar")


def scenario_find(desktop):
    desktop.start_accessibility()
    routes = {"/": lambda h, q: page(FIND_BODY, FIND_SCRIPT)}
    site = desktop.start_site(routes)
    client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
    [window] = desktop.wait_window()
    full_height = site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")["height"]
    focus(desktop, window)
    click(desktop, window, 700, 600)

    last = {}

    def selected(what, text=None):
        # With `text`, the step is done once that text is selected: typing selects each growing
        # prefix in turn, as fast as a busy engine gets to it.
        r = site.next_report(lambda r: r.get("event") == "selection" and r["text"]
                             and (text is None or r["text"].lower() == text), 15, what)
        # Later selection changes of the same step (WebKit may collapse and then select).
        time.sleep(0.3)
        later = [x for x in site.discard() if x.get("event") == "selection" and x["text"]]
        last.update(later[-1] if later else r)
        return last["at"], last["text"]

    # Incremental and case-insensitive: typing selects the first match.
    key(desktop, "ctrl+f")
    # The bar takes its own row above the page, which gets shorter, rather than lie over the
    # page's top (its menus, the first match).
    r = site.next_report(lambda r: r.get("event") == "resize", 10, "the page made room for the bar")
    check(0 < full_height - r["height"] < 100,
          f"with the bar open the page is {r['height']} px tall, {full_height} px without")
    open_height = r["height"]
    time.sleep(0.5)
    site.discard()
    desktop.x("xdotool", "type", "--delay", "60", "needle")
    at, text = selected("the whole word selected while typing", "needle")
    check((at, text.lower()) == ("m1", "needle"), f"typing selected {text!r} in {at}")
    # The page was resized once, not at every step of a slide (a long page lays itself out
    # again at each).
    check(last["height"] == open_height,
          f"the page was {open_height} px tall when the bar opened, {last['height']} px later")
    wait_for(lambda: "3 matches" in json.loads(desktop.a11y("labels")), 20, "the match count")
    artifact(desktop, window, "find-bar.png")

    # Stepping through them, the bar says which one is current.
    steps = [("Return", "m2", 2), ("Return", "m3", 3), ("Return", "m1", 1),  # wraps around
             ("shift+Return", "m3", 3),  # and back again
             ("F3", "m1", 1), ("shift+F3", "m3", 3), ("ctrl+g", "m1", 1),
             ("ctrl+shift+g", "m3", 3), ("shift+Return", "m2", 2)]
    for keys, expected, index in steps:
        key(desktop, keys)
        at, text = selected(f"the match after {keys}")
        check(at == expected, f"{keys} selected {text!r} in {at}, expected {expected}")
        wait_for(lambda: f"{index} of 3" in json.loads(desktop.a11y("labels")), 10,
                 f"\"{index} of 3\" after {keys}")

    # Escape closes the bar and gives the focus back to the page: the next key is the page's,
    # and the page has its whole height again.
    key(desktop, "Escape")
    site.next_report(lambda r: r.get("event") == "resize" and r["height"] == full_height, 10,
                     "the page's whole height back")
    time.sleep(0.5)
    site.discard()
    key(desktop, "x")
    r = site.next_report(lambda r: r.get("event") == "key", 10, "a key reaching the page")
    check(r["key"] == "x" and r["focus"], f"after Escape the page got {r}")

    # A text that is not there: nothing selected, the page stays as it is.
    open_find_bar(desktop)
    desktop.x("xdotool", "type", "--delay", "60", "zzqx")
    wait_for(lambda: "No matches" in json.loads(desktop.a11y("labels")), 20, "no matches")
    artifact(desktop, window, "find-bar-no-match.png")
    key(desktop, "Escape")
    close_and_expect_success(desktop, client, window, "find")

    # In a Russian session the bar speaks Russian, from the build's catalog.
    client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi", "LANGUAGE": "ru"})
    [window] = desktop.wait_window()
    site.next_report(lambda r: r.get("event") == "loaded", 30, "the page in Russian")
    focus(desktop, window)
    open_find_bar(desktop, "Следующее совпадение")
    desktop.x("xdotool", "type", "--delay", "60", "needle")
    wait_for(lambda: "3 совпадения" in json.loads(desktop.a11y("labels")), 20,
             "the match count in Russian")
    key(desktop, "Return")
    wait_for(lambda: "2 из 3" in json.loads(desktop.a11y("labels")), 20,
             "the current match in Russian")
    names = json.loads(desktop.a11y("names"))
    check(["push button", "Следующее совпадение"] in names, f"the bar in Russian: {names}")
    artifact(desktop, window, "find-bar-ru.png")
    close_and_expect_success(desktop, client, window, "find in Russian")

    # A word found 200,000 times: the count stops at its bound, and the page is never held up
    # for long while the user types (counting them all held it for most of a minute per letter).
    routes["/"] = lambda h, q: page(MANY_BODY, HEARTBEAT_SCRIPT)
    client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
    [window] = desktop.wait_window()
    site.next_report(lambda r: r.get("event") == "loaded", 60, "the page with many matches")
    focus(desktop, window)
    open_find_bar(desktop)
    site.discard()
    desktop.x("xdotool", "type", "--delay", "60", "needle")
    wait_for(lambda: "1000+ matches" in json.loads(desktop.a11y("labels")), 60,
             "the bounded match count")
    beat = lambda r: r.get("event") == "beat"
    beats = [r for r in site.discard() if beat(r)]
    # And the page still beats after it.
    beats += [site.next_report(beat, 30, "the page's beat after the count") for _ in range(2)]
    worst = max(r["gap"] for r in beats)
    check(worst < 10_000, f"the page was held up for {worst / 1000:.1f} s while finding")
    artifact(desktop, window, "find-bar-bound.png")
    close_and_expect_success(desktop, client, window, "find with many matches")


# --- printing --------------------------------------------------------------------------------

PRINT_BODY = """
<style>button { position: absolute; left: 10px; top: 600px; width: 200px; height: 40px; }
iframe { position: absolute; left: 600px; top: 600px; width: 400px; height: 200px; }
#own { left: 10px; top: 300px; }</style>
<h1>Printable page</h1><button id=print>print</button><iframe src="{other}/frame"></iframe>
<iframe id=own src="/own-frame"></iframe>
"""

PRINT_SCRIPT = """
addEventListener('load', () => {
  document.getElementById('print').onclick = () => { window.print(); report({event: 'printed'}); };
  report({event: 'loaded'});
});
"""

# A frame of the app prints itself when clicked.
OWN_FRAME_SCRIPT = """
addEventListener('load', () => {
  document.body.onclick = () => { window.print(); report({event: 'own-frame-printed'}); };
});
"""

# The third-party frame calls print() every half second, and again when clicked.
FRAME_SCRIPT = """
addEventListener('load', () => {
  document.body.onclick = () => { window.print(); report({event: 'frame-printed-on-click'}); };
  setInterval(() => { window.print(); report({event: 'frame-printed'}); }, 500);
});
"""


def mapped_windows(watcher):
    """The ids of the windows the watcher saw mapped, in order."""
    with open(watcher.path) as f:
        return [int(w, 16) for w in re.findall(
            r"^MapNotify event.*\n\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+)", f.read(), re.M)]


def scenario_print(desktop):
    routes = {}
    site = desktop.start_site(routes)
    routes["/"] = lambda h, q: page(PRINT_BODY.replace("{other}", site.other), PRINT_SCRIPT)
    routes["/frame"] = lambda h, q: page(
        "<p style='height:180px'>third-party frame</p>", FRAME_SCRIPT)
    routes["/own-frame"] = lambda h, q: page(
        "<p style='height:130px'>app frame</p>", OWN_FRAME_SCRIPT)
    watcher = harness.MapWatcher(desktop)
    try:
        client, window = start(desktop, site)
        site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")

        def no_dialog_from_frame(what):
            """A dialog is mapped while the print request is handled, before print() returns;
            after three more calls of the frame (each handled after the earlier one's window
            requests went out) any window it opened has been seen."""
            site.discard()
            before = mapped_windows(watcher)
            for n in range(3):
                site.next_report(lambda r: r.get("event") == "frame-printed", 10,
                                 f"the frame's print call {n + 1} after {what}")
            opened = [w for w in mapped_windows(watcher) if w != window]
            check(opened == [w for w in before if w != window],
                  f"the third-party frame's print() opened a window after {what}")

        # A third-party frame's window.print() without a gesture does nothing, nor with a
        # click in it.
        no_dialog_from_frame("the page loaded")
        click(desktop, window, 700, 650)
        site.next_report(lambda r: r.get("event") == "frame-printed-on-click", 10,
                         "the frame's print call on a click")
        no_dialog_from_frame("a click in it")
        # Input in the third-party frame holds back the app's print requests too for 5 s, as
        # the frame could take the user's gesture: that time is waited out.
        time.sleep(5.5)

        def expect_dialog(what):
            [dialog] = wait_for(lambda: dialogs(desktop), 15, f"the print dialog after {what}")
            parent, modal = transient_for(desktop, dialog)
            check(parent == window and modal,
                  f"the print dialog after {what} is not modal to the window: {parent} {modal}")
            return dialog

        def cancel(dialog):
            focus(desktop, dialog)
            key(desktop, "Escape")
            wait_for(lambda: dialogs(desktop) == [], 10, "the print dialog to close on Escape")

        # The page's own button prints, once: the frame calling print() again and again does
        # not bring the dialog back after the user closed it. print() returns once the dialog
        # is answered, as in browsers.
        focus(desktop, window)
        click(desktop, window, 100, 620)
        dialog = expect_dialog("the page's window.print()")
        artifact(desktop, "root", "print-dialog.png")
        cancel(dialog)
        site.next_report(lambda r: r.get("event") == "printed", 10, "the page's print call")
        no_dialog_from_frame("the dialog was closed")

        focus(desktop, window)
        key(desktop, "ctrl+p")
        cancel(expect_dialog("Ctrl+P"))


        output = os.path.join(desktop.env["HOME"], "output.pdf")

        def print_to_file(dialog, what):
            """Prints through the open dialog's only printer, which writes a PDF into the home
            folder, and gives the PDF's text."""
            if os.path.exists(output):
                os.remove(output)
            time.sleep(0.5)

            def printed():
                if dialogs(desktop) or not os.path.exists(output):
                    return None
                with open(output, "rb") as f:
                    data = f.read()
                return data if data.rstrip().endswith(b"%%EOF") else None
            # GTK lists the printers after the dialog maps; keys that come before the list
            # leave the Print button insensitive, so while the dialog stays open the choice is
            # made again.
            data = None
            for _ in range(4):
                if dialogs(desktop):
                    focus(desktop, dialog)
                    key(desktop, "Down")
                    key(desktop, "space")  # selects "Print to File"
                    time.sleep(0.5)
                    key(desktop, "alt+p")  # the dialog's Print button
                try:
                    data = wait_for(printed, 15, "the printed file")
                    break
                except Failure:
                    continue
            check(data is not None, f"no printed file after four tries of the dialog of {what}")
            check(data.startswith(b"%PDF-"), f"the file printed by {what} is no PDF")
            return subprocess.run(["pdftotext", "-layout", output, "-"], capture_output=True,
                                  text=True, timeout=30, check=True).stdout

        # Ctrl+P prints the page as it shows, its frames too.
        focus(desktop, window)
        key(desktop, "ctrl+p")
        text = print_to_file(expect_dialog("Ctrl+P"), "Ctrl+P")
        check("Printable page" in text and "third-party frame" in text and "app frame" in text,
              f"the file printed by Ctrl+P does not hold the page: {text!r}")
        # A frame of the app that calls print() prints its own document, not the page.
        focus(desktop, window)
        click(desktop, window, 100, 360)
        text = print_to_file(expect_dialog("the app frame's print()"), "the app frame")
        check("app frame" in text and "Printable page" not in text
              and "third-party frame" not in text,
              f"the file printed by the app frame holds more than the frame: {text!r}")
        site.next_report(lambda r: r.get("event") == "own-frame-printed", 10,
                         "the app frame's print call")

        # Closing the window ends the program even with the modal dialog open, the one that
        # holds up the page's print() call too.
        focus(desktop, window)
        click(desktop, window, 100, 620)
        expect_dialog("the page's window.print()")
        close_and_expect_success(desktop, client, window, "print dialog open")
        check(dialogs(desktop) == [], "the print dialog outlived the program")
    finally:
        watcher.stop()


# --- downloads -------------------------------------------------------------------------------

DOWNLOAD_LINKS = [
    # (id, href, download attribute or None); one 30 px row each.
    ("existing", "/report", None),
    ("hostile", "/hostile", None),
    ("attribute", "/plain.txt", "../../.profile"),
    ("unshowable", "/blob.bin", None),
    ("long", "/long", None),
    ("broken", "/broken", None),
    ("slow", "/slow", None),
]

# A name that tries every trick: directories, a hidden file, a control character and a
# right-to-left override that would make ".exe" read as ".pdf".
HOSTILE = "attachment; filename*=UTF-8''%2E%2E%2F%2E%2E%2F.%2Eprofile%01%E2%80%AEfdp.exe"
LONG_NAME = "x" * 300 + ".pdf"


# How long the engine lets a document use the user's gesture (UserActivation::lifetime).
GESTURE_LIFETIME = 5

# A page's script saving a link: a link with a download attribute, clicked by the script while
# it is in the document.
SAVE_LINK = """
const save = (href, name) => {
  const a = document.createElement('a');
  a.href = href;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
};
"""


def download_links(prefix=""):
    rows = []
    for i, (name, href, attribute) in enumerate(DOWNLOAD_LINKS):
        extra = f' download="{attribute}"' if attribute is not None else ""
        rows.append(f'<a id={name} href="{prefix}{href}"{extra} style="position:absolute;'
                    f'left:10px;top:{10 + 30 * i}px;height:24px;width:300px">{name}</a>')
    return "".join(rows)


def scenario_downloads(desktop):
    desktop.start_accessibility()
    home = desktop.env["HOME"]
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads)
    with open(os.path.join(downloads, "report.pdf"), "wb") as f:
        f.write(b"the user's own report")
    # "Open" and "Show in folder" reach the recorder through GIO's default handlers.
    with open(os.path.join(desktop.dir, "data/applications/zelvara-e2e-opener.desktop"),
              "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Opener\nNoDisplay=true\n"
                f"Exec={os.path.join(desktop.dir, 'record')} %u\n"
                "MimeType=application/pdf;text/plain;inode/directory;\n")
    with open(os.path.join(desktop.dir, "config/mimeapps.list"), "a") as f:
        for mime in ("application/pdf", "text/plain", "inode/directory"):
            f.write(f"{mime}=zelvara-e2e-opener.desktop\n")

    slow_stop = threading.Event()

    def attachment(name, body, mime="application/pdf"):
        return lambda h, q: (200, {"Content-Type": mime, "Content-Disposition": name}, body)

    def broken(handler, query):
        # Promises a megabyte, sends a tenth of it and hangs up.
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="broken.bin"')
        handler.send_header("Content-Length", str(1 << 20))
        handler.end_headers()
        handler.wfile.write(b"x" * (100 * 1024))
        handler.wfile.flush()
        handler.close_connection = True
        return None

    def slow(handler, query):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Disposition", 'attachment; filename="slow.bin"')
        handler.send_header("Content-Length", str(10 << 20))
        handler.end_headers()
        try:
            while not slow_stop.is_set():
                handler.wfile.write(b"y" * 16384)
                handler.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass  # the client cancelled
        handler.close_connection = True
        return None

    routes = {}
    site = desktop.start_site(routes)
    body = download_links() + (f'<iframe src="{site.other}/frame" style="position:absolute;'
                               'left:600px;top:10px;width:400px;height:300px"></iframe>')
    routes.update({
        "/": lambda h, q: page(body, "addEventListener('load', () => report({event: 'loaded'}));"),
        "/frame": lambda h, q: page(download_links(site.other),
                                    "addEventListener('load', () => report({event: 'frame'}));"),
        "/report": attachment('attachment; filename="report.pdf"', b"%PDF-1.4 new report"),
        "/hostile": attachment(HOSTILE, b"hostile", "application/octet-stream"),
        "/plain.txt": lambda h, q: (200, {"Content-Type": "text/plain"}, b"plain text"),
        "/blob.bin": lambda h, q: (200, {"Content-Type": "application/x-zelvara-test"}, b"blob"),
        "/long": attachment(f'attachment; filename="{LONG_NAME}"', b"long"),
        "/broken": broken,
        "/slow": slow,
    })
    client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
    [window] = desktop.wait_window()
    site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")
    site.next_report(lambda r: r.get("event") == "frame", 30, "the third-party frame")
    focus(desktop, window)

    def files():
        return sorted(os.listdir(downloads))

    def holds_data(path):
        # WebKit first creates the name empty and renames the finished file over it.
        return os.path.exists(path) and os.path.getsize(path) > 0

    def row(name):
        return [n for n, _, _ in DOWNLOAD_LINKS].index(name)

    def one_line(names):
        """The notice of the shown widgets named `names` (labels and buttons; "* of *" stands
        for a progress text) is one line tall: they all share one horizontal band."""
        def named(name):
            return "* of *" if " of " in name and "* of *" in names else (
                name if name in names else None)
        boxes = {named(name): (y, y + h)
                 for _, name, _, y, _, h in json.loads(desktop.a11y("extents")) if named(name)}
        check(set(boxes) == set(names), f"the notice shows {sorted(boxes)}, not {names}")
        top, bottom = max(t for t, _ in boxes.values()), min(b for _, b in boxes.values())
        check(top < bottom, f"the notice's parts lie on more than one line: {boxes}")

    def download(name, x=10, expect=None):
        before = set(files())
        click(desktop, window, x + 20, 22 + 30 * row(name))
        if expect is None:
            return None
        # Done once the name holds data (every body served here has some) and no
        # "<name>.wkdownload" is left.
        path = os.path.join(downloads, expect)
        wait_for(lambda: holds_data(path) and not [f for f in files() if f.endswith(".wkdownload")],
                 20, f"{expect!r} in the download folder")
        added = set(files()) - before
        check(added == {expect}, f"the {name} download added {sorted(added)}, expected {expect!r}")
        with open(os.path.join(downloads, expect), "rb") as f:
            return f.read()

    # An existing file is never overwritten: the new one takes the next free name.
    check(download("existing", expect="report (1).pdf") == b"%PDF-1.4 new report",
          "the new report has the wrong content")
    with open(os.path.join(downloads, "report.pdf"), "rb") as f:
        check(f.read() == b"the user's own report", "the user's own report was overwritten")

    # "Open" and "Show in folder" start the default handlers, only when clicked.
    check(desktop.recorded() == [], f"something was opened unasked: {desktop.recorded()}")
    check("Saved to ~/Downloads" in json.loads(desktop.a11y("labels")), "no notice of the file")
    one_line(["report (1).pdf", "Saved to ~/Downloads", "Open", "Show in folder", "Dismiss"])
    desktop.a11y("press", "Open")
    wait_for(lambda: desktop.recorded(), 15, "the file to be opened")
    desktop.a11y("press", "Show in folder")
    wait_for(lambda: len(desktop.recorded()) >= 2, 15, "the folder to be shown")
    # GIO hands a local file to the handler as a path or as a file URI.
    as_path = lambda arg: (urllib.parse.unquote(urllib.parse.urlsplit(arg).path)
                           if arg.startswith("file://") else arg).rstrip("/")
    opened, shown = desktop.recorded()
    check(as_path(opened) == os.path.join(downloads, "report (1).pdf"),
          f"Open started the handler with {opened!r}")
    check(as_path(shown) == downloads, f"Show in folder started the handler with {shown!r}")
    desktop.a11y("press", "Dismiss")
    wait_for(lambda: "Saved to ~/Downloads" not in json.loads(desktop.a11y("labels")), 20,
             "the dismissed notice to go")

    # Hostile and odd names stay inside the folder, visible and readable for what they are.
    check(download("hostile", expect="profile__fdp.exe") == b"hostile", "hostile content")
    download("attribute", expect="profile")
    download("unshowable", expect="blob.bin")
    long_name = "x" * (255 - len(".wkdownload") - len(".pdf")) + ".pdf"
    download("long", expect=long_name)
    check(sorted(os.listdir(home)) == ["Downloads"], f"files outside the folder: {os.listdir(home)}")

    # WebKit's context menu saves a link too, however long the user takes to choose: no click in
    # the page names that download, and the user's gesture is long gone.
    before = set(files())
    click(desktop, window, 30, 22 + 30 * row("unshowable"), "3")
    wait_for(lambda: "Download Linked File" in dict(json.loads(desktop.a11y("menu"))), 15,
             "the link's context menu")
    time.sleep(GESTURE_LIFETIME + 1)
    desktop.a11y("press", "Download Linked File")
    path = os.path.join(downloads, "blob (1).bin")
    wait_for(lambda: holds_data(path) and not [f for f in files() if f.endswith(".wkdownload")],
             20, "the link saved from the context menu")
    check(set(files()) - before == {"blob (1).bin"},
          f"the context menu's download added {sorted(set(files()) - before)}")

    # A third-party frame's downloads follow the same rules.
    download("existing", x=600, expect="report (2).pdf")
    download("hostile", x=600, expect="profile__fdp (1).exe")
    # A saved download's notice goes by itself after a few seconds.
    wait_for(lambda: "profile__fdp (1).exe" in json.loads(desktop.a11y("labels")), 10,
             "the notice of the saved download")
    wait_for(lambda: not {"profile__fdp (1).exe", "report (2).pdf", "Saved to ~/Downloads"}
             & set(json.loads(desktop.a11y("labels"))), 30,
             "the saved downloads' notices to go by themselves")

    # While it runs, the window shows the progress; the user can cancel it.
    click(desktop, window, 30, 22 + 30 * row("slow"))
    wait_for(lambda: any(" of " in label for label in json.loads(desktop.a11y("labels"))), 20,
             "the slow download's progress")
    one_line(["slow.bin", "* of *", "Cancel"])
    artifact(desktop, window, "download-progress.png")
    desktop.a11y("press", "Cancel")
    wait_for(lambda: "Download cancelled" in json.loads(desktop.a11y("labels")), 20,
             "the cancelled download's notice")
    slow_stop.set()

    # A download that breaks off leaves nothing behind. Failed and cancelled notices stay until
    # dismissed, but only the latest three: the third failure takes the cancelled one away.
    def failures():
        return [label for label in json.loads(desktop.a11y("labels"))
                if label.startswith("Download failed")]
    for count in (1, 2, 3):
        download("broken")
        wait_for(lambda: len(failures()) == count, 30, f"the broken download's notice ({count})")
    time.sleep(1.0)
    leftovers = [f for f in files() if f.startswith(("slow", "broken")) or f.endswith(".wkdownload")]
    check(leftovers == [], f"a failed or cancelled download left {leftovers}")

    labels = json.loads(desktop.a11y("labels"))
    check(len(failures()) == 3 and "Download cancelled" not in labels,
          f"the list does not show just the three latest ended downloads: {labels}")
    artifact(desktop, window, "downloads.png")
    close_and_expect_success(desktop, client, window, "downloads")

    # A download folder the user configured is used as it is.
    incoming = os.path.join(home, "Incoming")
    with open(os.path.join(desktop.dir, "config/user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
    client = desktop.launch(site.app)
    [window] = desktop.wait_window()
    site.next_report(lambda r: r.get("event") == "frame", 30, "the page after a restart")
    focus(desktop, window)
    click(desktop, window, 30, 22 + 30 * row("existing"))
    wait_for(lambda: holds_data(os.path.join(incoming, "report.pdf")), 20,
             "the download in the configured folder")
    close_and_expect_success(desktop, client, window, "configured folder")

    # Pages that download by themselves: a frame of the app's asks ten times in a row without
    # the user's input (navigating itself to a file and clicking links to save by script), and
    # another site's frame keeps asking in every way a page can (navigating itself to a file the
    # engine cannot show and to one it could show but is told to save, clicking links with a
    # download attribute to its own site, to a blob: and to a data: address), before and after
    # the user clicks in the app's page (its own document never gets input).
    frame_style = "position:absolute;top:10px;width:300px;height:200px"
    routes.update({
        "/": lambda h, q: page(
            download_links() + f'<iframe src="/burst-frame" style="{frame_style};left:400px">'
            f'</iframe><iframe src="{site.other}/flood" style="{frame_style};left:800px">'
            '</iframe>'),
        "/burst-frame": lambda h, q: page("", SAVE_LINK + "addEventListener('load', () => {"
                                              "  let n = 0;"
                                              "  const next = () => {"
                                              "    if (n % 2) save(URL.createObjectURL("
                                              "        new Blob(['burst'])), 'burst-' + n++);"
                                              "    else location.href = '/burst?' + n++;"
                                              "    setTimeout(n < 10 ? next : () => {"
                                              "      location.href = '/burst-end';"
                                              "    }, 500);"
                                              "  };"
                                              "  next();"
                                              "});"),
        # Loaded after the last ask: by then every one of them has been answered or dropped,
        # so none can wait for the user's click below and be counted after it.
        "/burst-end": lambda h, q: page("", "report({event: 'burst done'});"),
        "/flood": lambda h, q: page("", SAVE_LINK + "addEventListener('load', () => {"
                                        "  let n = 0;"
                                        "  setInterval(() => {"
                                        "    const k = n % 5;"
                                        "    if (k === 0) location.href = '/x?' + n;"
                                        "    if (k === 1) location.href = '/xt?' + n;"
                                        "    if (k === 2) save('/xt?' + n, 'x-own');"
                                        "    if (k === 3) save(URL.createObjectURL("
                                        "        new Blob(['x'])), 'x-blob');"
                                        "    if (k === 4) save('data:application/octet-stream,x',"
                                        "                      'x-data');"
                                        "    n++;"
                                        "  }, 100);"
                                        "});"),
        "/x": attachment('attachment; filename="x"', b"flood", "application/octet-stream"),
        "/xt": attachment('attachment; filename="xt.txt"', b"flood", "text/plain"),
        "/burst": attachment('attachment; filename="burst.bin"', b"burst",
                             "application/octet-stream"),
    })
    requested = lambda path: len([r for r in site.requests if r[1].startswith(path)])
    client = desktop.launch(site.app)
    [window] = desktop.wait_window()
    site.next_report(lambda r: r.get("event") == "burst done", 30, "the app frame's downloads")
    # A navigation the next one overtakes may never be sent; more than a few must have been.
    wait_for(lambda: requested("/burst?") >= 5 and requested("/x?") >= 10, 30,
             "the pages' download requests")
    focus(desktop, window)
    click(desktop, window, 30, 22 + 30 * row("existing"))
    wait_for(lambda: holds_data(os.path.join(incoming, "report (1).pdf")), 20,
             "the download the user clicked")
    flooded = requested("/x?")
    wait_for(lambda: requested("/x?") >= flooded + 10, 30, "the frame's requests after the click")
    wait_for(lambda: not [f for f in os.listdir(incoming) if f.endswith(".wkdownload")], 20,
             "the downloads to end")
    saved = sorted(os.listdir(incoming))
    check(not [f for f in saved if f.startswith("x")],
          f"the other site's frame saved files without the user's input: {saved}")
    burst = [f for f in saved if f.startswith("burst")]
    check(1 <= len(burst) <= 3, f"the app's frame saved {len(burst)} files in a row unasked: {saved}")
    check(requested("/xt?") >= 2, "the other site's frame never asked for the file it could show")
    close_and_expect_success(desktop, client, window, "downloads no one asked for")


# --- permission requests ---------------------------------------------------------------------

PERMISSION_ACTIONS = ["notify", "geo", "clip", "lock", "query"]

PERMISSION_SCRIPT = """
const actions = {
  notify: () => Notification.requestPermission().then((r) => report({event: 'notify', result: r})),
  geo: () => navigator.geolocation.getCurrentPosition(
      () => report({event: 'geo', result: 'position'}),
      (e) => report({event: 'geo', result: e.code === 1 ? 'denied' : 'allowed'})),
  clip: () => navigator.clipboard.readText().then(
      () => report({event: 'clip', result: 'read'}), (e) => report({event: 'clip', result: e.name})),
  lock: () => {
    document.addEventListener('pointerlockchange', () => {
      report({event: 'lock', result: document.pointerLockElement ? 'locked' : 'unlocked'});
      document.exitPointerLock();
    }, {once: true});
    document.addEventListener('pointerlockerror', () => report({event: 'lock', result: 'error'}),
                              {once: true});
    document.body.requestPointerLock();
  },
  query: () => navigator.permissions.query({name: 'geolocation'}).then(
      (s) => report({event: 'query', result: s.state})),
};
addEventListener('load', () => {
  for (const [name, act] of Object.entries(actions)) document.getElementById(name).onclick = act;
  report({event: 'loaded', permission: Notification.permission});
});
"""

PERMISSION_BUTTONS = "".join(
    f"<button id={name} style='position:absolute;left:10px;top:{10 + 40 * i}px;width:150px;"
    f"height:30px'>{name}</button>" for i, name in enumerate(PERMISSION_ACTIONS))


def prompts(desktop):
    return [label for label in json.loads(desktop.a11y("labels")) if " wants to " in label]


# The frame also asks when it gets a key the shell leaves to pages.
FRAME_KEYS = """
addEventListener('keydown', (e) => {
  const name = e.ctrlKey ? {b: 'clip'}[e.key] : {F2: 'lock'}[e.key];
  if (name) actions[name]();
});
"""


def permission_site(desktop):
    routes = {}
    site = desktop.start_site(routes)
    frame = (f"<iframe src='{site.other}/frame' style='position:absolute;left:400px;top:0;"
             "width:400px;height:400px'></iframe>")
    routes["/"] = lambda h, q: page(PERMISSION_BUTTONS + frame, PERMISSION_SCRIPT)
    routes["/frame"] = lambda h, q: page(
        PERMISSION_BUTTONS,
        PERMISSION_SCRIPT.replace("event: 'loaded'", "event: 'frame'") + FRAME_KEYS)
    return site


def press_action(desktop, window, site, name, frame=False):
    """Clicks the page's (or the third-party frame's) button for `name`."""
    site.discard()
    click(desktop, window, (420 if frame else 20) + 50, 25 + 40 * PERMISSION_ACTIONS.index(name))


def result(site, name, what):
    return site.next_report(lambda r: r.get("event") == name, 20, what)["result"]


def scenario_permissions(desktop):
    desktop.start_accessibility()
    site = permission_site(desktop)
    client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
    [window] = desktop.wait_window()
    site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")
    site.next_report(lambda r: r.get("event") == "frame", 30, "the third-party frame")
    focus(desktop, window)
    host = site.app.split("//", 1)[1]

    # A third-party frame's requests are denied without a prompt.
    for name, denied in (("geo", "denied"), ("notify", "denied"), ("clip", "NotAllowedError"),
                         ("lock", "error")):
        press_action(desktop, window, site, name, frame=True)
        check(result(site, name, f"the frame's {name} answer") == denied,
              f"the third-party frame's {name} request was not denied")
        check(prompts(desktop) == [], f"the frame's {name} request showed {prompts(desktop)}")
    # The frame's input no longer counts once the user gesture it gave has expired.
    time.sleep(5.5)
    # The frame keeps the keyboard. Keys that give no gesture as the standard counts them may
    # still give the frame one in the engine: its requests are denied all the same.
    for keys, name, denied in (("ctrl+b", "clip", "NotAllowedError"), ("F2", "lock", "error")):
        site.discard()
        key(desktop, keys)
        check(result(site, name, f"the frame's {name} answer after {keys}") == denied,
              f"the third-party frame's {name} request after {keys} was not denied")
        check(prompts(desktop) == [], f"the frame's {name} request showed {prompts(desktop)}")
    time.sleep(5.5)

    # The app's request shows a prompt naming the site; Deny holds for the rest of the run.
    press_action(desktop, window, site, "geo")
    wait_for(lambda: prompts(desktop) == [f"{host} wants to know your location"], 20,
             "the location prompt")
    artifact(desktop, window, "permission-prompt.png")
    desktop.a11y("press", "Deny")
    check(result(site, "geo", "the location answer") == "denied", "Deny did not deny")
    check(prompts(desktop) == [], "the prompt stayed after Deny")
    press_action(desktop, window, site, "geo")
    check(result(site, "geo", "the second location answer") == "denied",
          "the denial was not kept")
    check(prompts(desktop) == [], "a kept answer asked again")
    press_action(desktop, window, site, "query")
    check(result(site, "query", "the permission state") == "denied",
          "navigator.permissions does not see the denial")

    # Closing the prompt denies that request only; Allow then holds.
    press_action(desktop, window, site, "clip")
    wait_for(lambda: prompts(desktop) == [f"{host} wants to read your clipboard"], 20,
             "the clipboard prompt")
    desktop.a11y("press", "Close")
    check(result(site, "clip", "the closed prompt's answer") == "NotAllowedError",
          "closing the prompt did not deny")
    press_action(desktop, window, site, "clip")
    wait_for(lambda: prompts(desktop) == [f"{host} wants to read your clipboard"], 20,
             "the clipboard prompt again")
    desktop.a11y("press", "Allow")
    check(result(site, "clip", "the allowed clipboard read") == "read", "Allow did not allow")
    press_action(desktop, window, site, "clip")
    check(result(site, "clip", "the second clipboard read") == "read", "the allow was not kept")
    check(prompts(desktop) == [], "a kept answer asked again")

    press_action(desktop, window, site, "lock")
    wait_for(lambda: prompts(desktop) == [f"{host} wants to hide and lock your mouse pointer"],
             20, "the pointer lock prompt")
    desktop.a11y("press", "Allow")
    check(result(site, "lock", "the pointer lock") == "locked", "the pointer was not locked")

    close_and_expect_success(desktop, client, window, "permissions")


PROMPT_QUESTIONS = {"notify": "send you notifications", "geo": "know your location",
                    "clip": "read your clipboard", "lock": "hide and lock your mouse pointer"}


def scenario_permissions_closing(desktop):
    """Closing the window while a prompt waits ends the program normally, whatever it asks."""
    desktop.start_accessibility()
    site = permission_site(desktop)
    host = site.app.split("//", 1)[1]
    for name, question in PROMPT_QUESTIONS.items():
        client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
        [window] = desktop.wait_window()
        site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")
        focus(desktop, window)
        press_action(desktop, window, site, name)
        wait_for(lambda: prompts(desktop) == [f"{host} wants to {question}"], 20,
                 f"the {name} prompt")
        close_and_expect_success(desktop, client, window, f"the {name} prompt open")


# --- camera and microphone -------------------------------------------------------------------

MEDIA_KINDS = ["video", "audio"]

MEDIA_SCRIPT = """
addEventListener('load', () => {
  for (const kind of ['video', 'audio']) {
    document.getElementById(kind).onclick = () => navigator.mediaDevices.getUserMedia({[kind]: true})
      .then((stream) => {
        const tracks = stream.getTracks().map((t) => t.kind);
        stream.getTracks().forEach((t) => t.stop());
        report({event: kind, result: 'stream', tracks});
      }, (e) => report({event: kind, result: e.name}));
  }
  report({event: FRAME ? 'frame' : 'loaded'});
});
"""

MEDIA_BUTTONS = "".join(
    f"<button id={kind} style='position:absolute;left:10px;top:{10 + 40 * i}px;width:150px;"
    f"height:30px'>{kind}</button>" for i, kind in enumerate(MEDIA_KINDS))

# The question each kind's prompt asks, after the site's name.
MEDIA_QUESTIONS = {"video": "use your camera", "audio": "use your microphone"}


def scenario_media(desktop):
    """getUserMedia() with the engine's stand-in devices, switched on for this test only: the
    app's request for the camera or the microphone shows a prompt; Allow gives the page a
    stream of that kind, Deny a NotAllowedError, and the answer holds for the run. Another
    site's frame is refused without a prompt."""
    desktop.start_accessibility()
    routes = {}
    site = desktop.start_site(routes)
    frame = (f"<iframe src='{site.other}/frame' style='position:absolute;left:400px;top:0;"
             "width:400px;height:400px'></iframe>")
    routes["/"] = lambda h, q: page(MEDIA_BUTTONS + frame, "const FRAME = false;" + MEDIA_SCRIPT)
    routes["/frame"] = lambda h, q: page(MEDIA_BUTTONS, "const FRAME = true;" + MEDIA_SCRIPT)
    host = site.app.split("//", 1)[1]

    def press(kind, frame=False):
        site.discard()
        click(desktop, window, (420 if frame else 20) + 50, 25 + 40 * MEDIA_KINDS.index(kind))

    def answer(kind, what):
        return site.next_report(lambda r: r.get("event") == kind, 20, what)

    # Each answer once for each kind, over two runs (an answer holds until the window closes).
    for answers in ({"video": "Deny", "audio": "Allow"}, {"video": "Allow", "audio": "Deny"}):
        client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi",
                                                     "ZELVARA_TEST_MOCK_CAPTURE_DEVICES": "1"})
        [window] = desktop.wait_window()
        site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")
        site.next_report(lambda r: r.get("event") == "frame", 30, "the third-party frame")
        focus(desktop, window)
        for kind, button in answers.items():
            # Another site's frame gets no prompt and no device.
            press(kind, frame=True)
            r = answer(kind, f"the frame's {kind} answer")
            check(r["result"] == "NotAllowedError", f"the frame's {kind} request gave {r}")
            check(prompts(desktop) == [], f"the frame's {kind} request showed {prompts(desktop)}")
            time.sleep(5.5)  # the frame's input no longer counts once its gesture has expired

            press(kind)
            question = f"{host} wants to {MEDIA_QUESTIONS[kind]}"
            wait_for(lambda: prompts(desktop) == [question], 20, f"the {kind} prompt")
            artifact(desktop, window, f"media-prompt-{kind}.png")
            desktop.a11y("press", button)
            expected = ({"result": "stream", "tracks": [kind]} if button == "Allow"
                        else {"result": "NotAllowedError"})
            for attempt in ("first", "second"):
                r = answer(kind, f"the {attempt} {kind} answer after {button}")
                got = {k: r[k] for k in expected if k in r}
                check(got == expected, f"{kind} after {button} ({attempt} request): {r}")
                check(prompts(desktop) == [], f"a prompt after {button}: {prompts(desktop)}")
                if attempt == "first":
                    press(kind)
        close_and_expect_success(desktop, client, window, f"camera and microphone {answers}")


# --- notifications ---------------------------------------------------------------------------

class NotificationServer:
    """notification_server.py on the desktop's bus; its calls arrive as dicts."""

    def __init__(self, desktop):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "notification_server.py")],
            env=desktop.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.calls = []
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        ready = wait_for(lambda: [c for c in self.calls if c["method"] == "ready"], 10,
                         "the notification server")
        check(ready[0]["owner"], "the stand-in did not get the notification server's name")

    def _read(self):
        for line in self.process.stdout:
            self.calls.append(json.loads(line))

    def notifications(self):
        return [c for c in self.calls if c["method"] == "Notify"]

    def click(self, number):
        self.process.stdin.write(f"click {number}\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.terminate()
        self.process.wait()


NOTIFY_SCRIPT = """
addEventListener('load', () => {
  document.getElementById('notify').onclick =
      () => Notification.requestPermission().then((r) => report({event: 'notify', result: r}));
  document.getElementById('show').onclick = () => {
    const n = new Notification('Build finished', {body: 'All 12 checks passed'});
    n.onclick = () => report({event: 'clicked', focus: document.hasFocus()});
    n.onshow = () => report({event: 'shown'});
  };
  report({event: 'loaded', permission: Notification.permission});
});
"""


def scenario_notifications(desktop):
    desktop.start_accessibility()
    # The application's icon, where an installed copy has it.
    icons = os.path.join(desktop.dir, "data/icons/hicolor/48x48/apps")
    os.makedirs(icons)
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../icons/png/48.png")
    with open(source, "rb") as f, open(os.path.join(icons, "com.zelvara.desktop.png"), "wb") as o:
        o.write(f.read())
    server = NotificationServer(desktop)
    try:
        buttons = ("<button id=notify style='position:absolute;left:10px;top:10px;width:150px;"
                   "height:30px'>notify</button><button id=show style='position:absolute;"
                   "left:10px;top:50px;width:150px;height:30px'>show</button>")
        site = desktop.start_site({"/": lambda h, q: page(buttons, NOTIFY_SCRIPT)})
        # A second running copy, for the other host, shares the profile: it has read the
        # permissions file before the first copy saves its answer, and saves its own after.
        other_client = desktop.launch(site.other, extra_env={"GTK_A11Y": "atspi"})
        [other_window] = desktop.wait_window()
        site.next_report(lambda r: r.get("event") == "loaded", 30, "the other copy's page")
        client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
        [window] = [w for w in desktop.wait_window(count=2) if w != other_window]
        loaded = site.next_report(lambda r: r.get("event") == "loaded", 30, "the page")
        check(loaded["permission"] == "default", f"a fresh profile has {loaded['permission']}")
        focus(desktop, window)
        host = site.app.split("//", 1)[1]

        site.discard()
        click(desktop, window, 60, 25)
        wait_for(lambda: prompts(desktop) == [f"{host} wants to send you notifications"], 20,
                 "the notification prompt")
        artifact(desktop, window, "notification-prompt.png")
        desktop.a11y("press", "Allow")
        check(result(site, "notify", "the notification answer") == "granted", "Allow did not grant")

        # The other copy's answer is added to the file, next to the first copy's. Its window
        # moves out from under the first one's.
        other_host = site.other.split("//", 1)[1]
        desktop.x("xdotool", "windowmove", "--sync", str(other_window), "1500", "0")
        focus(desktop, other_window)
        site.discard()
        click(desktop, other_window, 60, 25)
        wait_for(lambda: prompts(desktop) == [f"{other_host} wants to send you notifications"],
                 20, "the other copy's notification prompt")
        desktop.a11y("press", "Allow")
        check(result(site, "notify", "the other copy's answer") == "granted",
              "Allow did not grant in the other copy")
        close_and_expect_success(desktop, other_client, other_window, "the other copy")
        stored = os.path.join(desktop.dir, "data/com.zelvara.desktop/notification-permissions.ini")
        with open(stored) as f:
            text = f.read()
        check(site.app in text and site.other in text,
              f"the stored permissions do not name both {site.app} and {site.other}: {text!r}")
        focus(desktop, window)

        # WebKit shows it as this application's notification.
        # Under heavy load WebKit was seen to drop a notification (the page's constructor ran, no
        # call reached the server): a second click is allowed, and the first one shown is checked.
        shown = None
        for attempt in range(2):
            click(desktop, window, 60, 65)
            try:
                shown = wait_for(server.notifications, 15, "the desktop notification")[0]
                break
            except Failure:
                if attempt == 1:
                    raise
        check(shown["app_name"] == "Zelvara", f"the notification's application: {shown}")
        check(shown["app_icon"] == "com.zelvara.desktop", f"the notification's icon: {shown}")
        check(shown["hints"].get("desktop-entry") == "com.zelvara.desktop",
              f"the notification's desktop entry: {shown}")
        check((shown["summary"], shown["body"]) == ("Build finished", "All 12 checks passed"),
              f"the notification's text: {shown}")
        check("default" in shown["actions"], f"the notification cannot be clicked: {shown}")

        # A click on it brings the window to the front, from behind another window.
        other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "in front"], env=desktop.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            [front] = wait_for(lambda: desktop.windows("^xmessage$"), 10, "the other window")
            focus(desktop, front)
            check(desktop.x("xdotool", "getwindowfocus").split() == [str(front)],
                  "the other window did not take the focus")
            site.discard()
            server.click(shown["id"])
            site.next_report(lambda r: r.get("event") == "clicked", 15, "the page's click event")
            wait_for(lambda: desktop.x("xdotool", "getwindowfocus").split() == [str(window)], 10,
                     "the window to come to the front")
        finally:
            other.terminate()
            other.wait()
        close_and_expect_success(desktop, client, window, "notifications")

        # The permission kept in the profile folder holds in the next run, unasked.
        client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
        [window] = desktop.wait_window()
        loaded = site.next_report(lambda r: r.get("event") == "loaded", 30, "the page again")
        check(loaded["permission"] == "granted",
              f"the permission after a restart is {loaded['permission']}")
        focus(desktop, window)
        click(desktop, window, 60, 25)
        check(result(site, "notify", "the answer after a restart") == "granted", "asked again")
        check(prompts(desktop) == [], "the restarted window prompted again")
        close_and_expect_success(desktop, client, window, "notifications after a restart")
    finally:
        server.stop()


SCENARIOS = {
    "keys": scenario_keys,
    "find": scenario_find,
    "print": scenario_print,
    "downloads": scenario_downloads,
    "permissions": scenario_permissions,
    "permissions_closing": scenario_permissions_closing,
    "media": scenario_media,
    "notifications": scenario_notifications,
}
