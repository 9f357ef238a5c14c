#!/usr/bin/python3
"""Real-window scenarios of the shipped client: run_e2e.py SCENARIO BINARY [x11|wayland].

Scenarios: startup_window (start-up page, site, page globals, window geometry, zoom, profile
across a restart, a second copy), navigation (links, redirects, new windows, iframes),
bad_target (unusable ZELVARA_URL values), starved_window (the start-up page drawn when the
window's process gets little time), hostile (pages that try to leave, prompt, blank or leak
from the window), refused_documents (pages that land on documents the window refuses), the
hand-offs as the other site sees them (links and windows opened empty, see handoff.py), the
window's recovery (see recovery.py), the browser's parts (browser_parts.py) and what users put
into pages: spelling, drops and pasted images (page_input.py). Pages report what they see
to the test site. Under Wayland (a headless weston) a scenario runs what needs no X11: there is
no input, so keys and clicks are X11's, and the compositor's protocol log stands in for the X11
window properties.
"""

import contextlib
import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

import browser_parts
import handoff
import harness
import page_input
import recovery
from harness import Failure, check, wait_for
from screen import startup_page_on_screen

HTML = {"Content-Type": "text/html; charset=utf-8"}

# Shared by the site's pages: report() posts to the site; globals() reads the four page
# globals with their property descriptors.
PROBE = """
const token = Math.random().toString(36).slice(2);
function report(o) {
  o.token = token;
  o.href = location.href;
  fetch('/report', {method: 'POST', body: JSON.stringify(o), keepalive: true});
}
function globals() {
  const out = {};
  for (const n of ['__ZELVARA_DESKTOP__', '__ZELVARA_TARGET_URL__',
                   '__ZELVARA_DESKTOP_VERSION__', '__ZELVARA_DESKTOP_PLATFORM__']) {
    const d = Object.getOwnPropertyDescriptor(window, n);
    out[n] = d ? {value: d.value, writable: !!d.writable, configurable: d.configurable,
                  enumerable: d.enumerable} : null;
  }
  return out;
}
function marks() {
  const root = document.documentElement;
  return {desktop: root.dataset.zelvaraDesktop || null,
          platform: root.dataset.zelvaraDesktopPlatform || null,
          style: !!document.getElementById('zelvara-desktop-cursor-style')};
}
"""


def page(body, script):
    return (200, HTML, f"<!doctype html><html><head><meta charset=utf-8><title>site</title>"
                       f"<script>{PROBE}\n{script}</script></head><body>{body}</body></html>")


# --- start-up page, site, window, zoom, profile, second copy -------------------------------

HOME_SCRIPT = """
const early = globals();
let assigned = 'unchanged';
try { window.__ZELVARA_TARGET_URL__ = 'https://evil.test/'; } catch (e) { assigned = e.name; }
addEventListener('load', () => {
  report({page: 'home', early, assigned, late: globals(), marks: marks(),
          cookie: document.cookie, stored: localStorage.getItem('zv'), width: innerWidth,
          height: innerHeight,
          dark: matchMedia('(prefers-color-scheme: dark)').matches});
  document.cookie = 'zv=' + token + '; max-age=86400; Secure; SameSite=Lax';
  localStorage.setItem('zv', token);
  report({page: 'home', event: 'stored'});
});
addEventListener('resize', () => report({page: 'home', event: 'resize', width: innerWidth}));
"""


def window_geometry(desktop, window):
    info = desktop.x("xwininfo", "-id", str(window))
    size = (int(re.search(r"Width: (\d+)", info).group(1)),
            int(re.search(r"Height: (\d+)", info).group(1)))
    props = desktop.x("xprop", "-id", str(window), "_NET_WM_NAME", "WM_NAME", "WM_NORMAL_HINTS",
                      "WM_CLASS")
    return size, props


def zoom_width(site, keys_or_action, desktop, previous):
    """Performs an input action and returns the page's new CSS width."""
    keys_or_action()
    r = site.next_report(lambda r: r.get("event") == "resize" and r["width"] != previous, 10,
                         "a resize from a zoom change")
    return r["width"]


def wayland_window(desktop, client_windows, inner_height):
    """Checks what the client asked the compositor for its toplevel: title, app id, size and
    minimum size. The geometry includes the header bar that GTK draws; the page's height says how
    tall the web view is, and the minimum must leave the view its own minimum of 1080x680."""
    [w] = client_windows
    check(w["title"] == "Zelvara", f"title: {w['title']!r}")
    # The app id names the desktop entry, as WM_CLASS does on X11.
    check(w["app_id"] == "com.zelvara.desktop", f"app id: {w['app_id']!r}")
    _, _, width, height = w["geometry"]
    check((width, height) == (1440, 900), f"window {width}x{height}, expected 1440x900")
    header = height - inner_height
    check(0 <= header < 100, f"a web view {inner_height} px tall in a window {height} px tall")
    check(w["min_size"] == (1080, 680 + header),
          f"minimum size {w['min_size']}, expected 1080x{680 + header} (the header bar is {header})")


def scenario_startup_window(desktop):
    x11 = desktop.kind == "x11"
    first_request = {"held": False}
    photographed = threading.Event()

    def home(handler, query):
        # The first load of the site is held back until the start-up page has been seen on
        # screen, however long its first paint takes on a busy machine.
        if not first_request["held"]:
            first_request["held"] = True
            photographed.wait(30)
        return page("<h1>Zelvara test site</h1>", HOME_SCRIPT)

    site = desktop.start_site({"/": home})
    # A dark theme asked for by the user, as a variant in GTK_THEME and as a preference in GTK's
    # settings file, darkens neither the window nor its pages (either one alone would).
    gtk_config = os.path.join(desktop.dir, "config", "gtk-4.0")
    os.makedirs(gtk_config, exist_ok=True)
    with open(os.path.join(gtk_config, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    client = desktop.launch(site.app + "/ignored/path?q=1#f", args=["--ignored", "https://x.test/"],
                            extra_env={"GTK_THEME": "Adwaita:dark"})
    [window] = desktop.wait_window()

    # The start-up page has painted while the site loads.
    try:
        wait_for(lambda: startup_page_on_screen(desktop, window, site.app), 20,
                 "the start-up page's monogram on its light background while the site loads")
    finally:
        photographed.set()

    r = site.next_report(lambda r: r.get("page") == "home" and "early" in r, 30, "the site's page")
    target = site.app + "/"
    expected = {
        "__ZELVARA_DESKTOP__": True,
        "__ZELVARA_TARGET_URL__": target,
        "__ZELVARA_DESKTOP_VERSION__": "0.2.4",
        "__ZELVARA_DESKTOP_PLATFORM__": "linux",
    }
    for when in ("early", "late"):
        for name, value in expected.items():
            d = r[when][name]
            check(d is not None, f"{name} is missing ({when})")
            check(d["value"] == value, f"{name} is {d['value']!r} ({when}), expected {value!r}")
            check(not d["writable"] and not d["configurable"] and not d["enumerable"],
                  f"{name} is not read-only: {d}")
    check(r["href"] == target, f"the window shows {r['href']}, expected {target}")
    check(r["assigned"] == "unchanged", f"assignment to a global: {r['assigned']}")
    check(r["marks"] == {"desktop": "1", "platform": "linux", "style": True},
          f"root marks on the app host: {r['marks']}")
    check(r["cookie"] == "" and r["stored"] is None, f"a fresh profile is not empty: {r}")
    check(r["width"] == 1440, f"the page is {r['width']} CSS px wide, expected 1440")
    check(r["dark"] is False, "pages see a dark colour scheme")
    token = r["token"]
    site.next_report(lambda r: r.get("event") == "stored" and r["token"] == token, 10,
                     "cookie and storage written")

    if x11:
        (w, h), props = window_geometry(desktop, window)
        check((w, h) == (1440, 900), f"client area {w}x{h}, expected 1440x900")
        check('_NET_WM_NAME(UTF8_STRING) = "Zelvara"' in props, f"title: {props}")
        # The desktop entry's StartupWMClass names the window by the application identifier.
        check('WM_CLASS(STRING) = "com.zelvara.desktop"' in props, f"window class: {props}")
        check("program specified minimum size: 1080 by 680" in props,
              f"the minimum client size is not 1080x680: {props}")
    else:
        wayland_window(desktop, desktop.windows(), r["height"])

    if x11:
        # Zoom: the page's CSS width shrinks as the zoom grows.
        desktop.x("xdotool", "windowfocus", "--sync", str(window))
        desktop.x("xdotool", "mousemove", "--window", str(window), "700", "450")
        key = lambda k: (lambda: desktop.x("xdotool", "key", "--clearmodifiers", k))
        width = 1440
        width = zoom_width(site, key("ctrl+plus"), desktop, width)
        check(width < 1440, f"Ctrl+plus did not zoom in (width {width})")
        zoomed = width
        width = zoom_width(site, key("ctrl+equal"), desktop, width)
        check(width < zoomed, f"Ctrl+equal did not zoom in further (width {width})")
        width = zoom_width(site, key("ctrl+0"), desktop, width)
        check(width == 1440, f"Ctrl+0 did not reset the zoom (width {width})")
        width = zoom_width(site, key("ctrl+minus"), desktop, width)
        check(width > 1440, f"Ctrl+minus did not zoom out (width {width})")
        width = zoom_width(site, key("ctrl+KP_0"), desktop, width)
        check(width == 1440, f"Ctrl+KP_0 did not reset the zoom (width {width})")
        wheel_up = lambda: desktop.x("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
        width = zoom_width(site, wheel_up, desktop, width)
        check(width < 1440, f"Ctrl+wheel did not zoom in (width {width})")

    # A web process that dies takes the page with it; the window reloads it instead of staying
    # blank.
    web_processes = client.web_processes()
    check(web_processes, "no web process found below the client")
    for pid in web_processes:
        os.kill(pid, signal.SIGKILL)
    r = site.next_report(lambda r: r.get("page") == "home" and "early" in r
                         and r["token"] != token, 30, "the page reloaded after its web process died")
    # The reloaded page stores its own token; that is the one a restart must find.
    token = r["token"]
    site.next_report(lambda r: r.get("event") == "stored" and r["token"] == token, 10,
                     "cookie and storage written by the reloaded page")

    end_copy(desktop, client, window, token)

    # A restart keeps the cookie and the stored value. The copies share the profile, so the
    # restarted copy is checked alone before a second copy (which would store its own token) starts.
    first = desktop.launch(site.app)
    [first_window] = desktop.wait_window(count=1)
    r = site.next_report(lambda r: r.get("page") == "home" and "early" in r
                         and r["token"] != token, 30, "the page after a restart")
    check(r["cookie"] == f"zv={token}", f"the cookie did not survive a restart: {r['cookie']!r}")
    check(r["stored"] == token, f"localStorage did not survive a restart: {r['stored']!r}")
    restarted = r["token"]
    site.next_report(lambda r: r.get("event") == "stored" and r["token"] == restarted, 10,
                     "cookie and storage written after the restart")

    # A second copy opens its own window next to the first.
    second = desktop.launch(site.app)
    windows = desktop.wait_window(count=2)
    check(len(windows) == 2, f"expected two windows, found {len(windows)}")
    site.next_report(lambda r: r.get("page") == "home" and "early" in r
                     and r["token"] not in (token, restarted), 30, "a page in the second copy")
    if x11:
        for window in windows:
            desktop.close_window(window)
        for copy in (first, second):
            rc = copy.wait(20)
            check(rc == 0, f"a copy ended with {rc}; stderr: {copy.stderr()}")


def profile_files_holding(desktop, text):
    """The files of the profile (under the application identifier in XDG_DATA_HOME) that hold
    the text as UTF-8 (cookies) or as UTF-16 (local storage)."""
    root = os.path.join(desktop.env["XDG_DATA_HOME"], "com.zelvara.desktop")
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            with contextlib.suppress(OSError), open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            for encoding in ("utf-8", "utf-16-le"):
                if text.encode(encoding) in data:
                    found.add(encoding)
    return found


def end_copy(desktop, client, window, token):
    """Ends a copy as its user would: on X11 by closing its window, which must end the process
    with status 0. Headless weston has no input to close a window with, so there the process is
    asked to terminate once the profile on disk holds the page's cookie and stored value."""
    if desktop.kind == "x11":
        desktop.close_window(window)
        rc = client.wait(20)
        check(rc == 0, f"closing the window ended with {rc}, expected 0; stderr: {client.stderr()}")
    else:
        wait_for(lambda: profile_files_holding(desktop, token) == {"utf-8", "utf-16-le"}, 20,
                 "the cookie and the stored value in the profile on disk")
        client.process.terminate()
        client.wait(20)


# --- navigation ------------------------------------------------------------------------------

NAV_LINKS = [
    # (id, element html); each sits in its own 40 px row so a click at its row hits it.
    ("plain", '<a id=plain href="{other}/elsewhere?plain=1">other host</a>'),
    ("blank", '<a id=blank target=_blank href="{other}/elsewhere?blank=1">other host, new tab</a>'),
    ("mailto", '<a id=mailto href="mailto:someone@example.com?subject=Hello">mail</a>'),
    ("redirect", '<a id=redirect href="/redirect-away">redirect away</a>'),
    ("tel", '<a id=tel href="tel:+15550100">telephone</a>'),
    ("unreachable", '<a id=unreachable href="{unreachable}/unreachable">unreachable host</a>'),
    ("open", '<button id=open>window.open</button>'),
    ("app_blank", '<a id=app_blank target=_blank href="/inner?blank=1">app host, new tab</a>'),
    ("same", '<a id=same href="/second">same host</a>'),
]

NAV_STYLE = """<style>
a, button { position: absolute; left: 10px; width: 400px; height: 34px; display: block;
            font: 16px sans-serif; margin: 0; padding: 0; }
iframe { position: absolute; left: 600px; top: 10px; width: 400px; height: 200px; }
</style>"""

NAV_SCRIPT = """
addEventListener('load', () => {
  document.getElementById('open').addEventListener('click', () => {
    const w = window.open('/popup?open=1');
    report({page: 'home', event: 'open', returned_null: w === null});
  });
  report({page: 'home', event: 'loaded'});
  setInterval(() => report({page: 'home', event: 'ping'}), 250);
  // An app with unsaved work warns here; a link that opens elsewhere must never get this far.
  addEventListener('beforeunload', () => report({page: 'home', event: 'leaving'}));
  // Where the test has no input to click with, it names the element for the page to click.
  setInterval(async () => {
    const id = await (await fetch('/click', {cache: 'no-store'})).text();
    if (id) document.getElementById(id).click();
  }, 100);
});
"""

FOREIGN = page("<p>should never show in the window</p>",
               "report({page: 'foreign'});")


def scenario_starved_window(desktop):
    """A window whose process gets little of the machine still shows the start-up page before
    the site replaces it: the page's forward never overtakes its first frame (once a main-frame
    navigation has started, the engine paints nothing new until the next document)."""
    requested = threading.Event()
    release = threading.Event()

    def home(handler, query):
        requested.set()
        release.wait(30)
        return page("<h1>Zelvara test site</h1>", HOME_SCRIPT)

    site = desktop.start_site({"/": home})
    client = desktop.launch(site.app + "/")
    pid = client.process.pid  # the program itself: the launcher execs it

    def starve():
        # Until the site is asked for its page, the window's process (not the web process) runs
        # 20 ms in every 200.
        while not requested.is_set() and client.process.poll() is None:
            os.kill(pid, signal.SIGSTOP)
            requested.wait(0.18)
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.02)

    starver = threading.Thread(target=starve)
    starver.start()
    try:
        check(requested.wait(60), "the start-up page never forwarded to the site")
    finally:
        requested.set()
        starver.join()
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGCONT)
    [window] = desktop.wait_window()
    try:
        wait_for(lambda: startup_page_on_screen(desktop, window, site.app), 10,
                 "the start-up page's monogram while the site loads")
    finally:
        release.set()
    site.next_report(lambda r: r.get("page") == "home", 30, "the site's page")


def scenario_navigation(desktop):
    unreachable = f"https://127.0.0.1:{harness.free_port()}"
    routes = {}
    site = desktop.start_site(routes)
    body = NAV_STYLE + "".join(
        html.format(other=site.other, unreachable=unreachable)
            .replace("<a ", f'<a style="top:{10 + 40 * i}px" ', 1)
            .replace("<button ", f'<button style="top:{10 + 40 * i}px" ', 1)
        for i, (_, html) in enumerate(NAV_LINKS))
    body += f'<iframe src="{site.other}/frame"></iframe>'
    routes.update({
        "/": lambda h, q: page(body, NAV_SCRIPT),
        "/elsewhere": lambda h, q: FOREIGN,
        "/landing": lambda h, q: FOREIGN,
        "/inner": lambda h, q: FOREIGN,
        "/popup": lambda h, q: FOREIGN,
        "/redirect-away": lambda h, q: (302, {"Location": f"{site.other}/landing?from=redirect"}, ""),
        "/frame": lambda h, q: page("<p>frame</p>", "report({page: 'frame', top: window === top});"),
        "/second": lambda h, q: page("<p>second</p>", "report({page: 'second'});"),
    })
    # The client drops a dark GTK_THEME variant for itself; the handlers it starts get the
    # user's value.
    pending_click = queue.Queue()
    routes["/click"] = lambda h, q: (200, {"Content-Type": "text/plain"},
                                     "" if pending_click.empty() else pending_click.get())
    client = desktop.launch(site.app, extra_env={"GTK_THEME": "Adwaita:dark"})
    [window] = desktop.wait_window()
    home = site.next_report(lambda r: r.get("event") == "loaded", 30, "the site's page")
    frame = site.next_report(lambda r: r.get("page") == "frame", 15, "the off-site iframe")
    check(frame["href"] == f"{site.other}/frame" and frame["top"] is False,
          f"the off-site iframe: {frame}")

    def click(name):
        if desktop.kind == "wayland":
            pending_click.put(name)
            return
        row = [n for n, _ in NAV_LINKS].index(name)
        desktop.x("xdotool", "mousemove", "--window", str(window), "100", str(27 + 40 * row),
                  "click", "1")

    expectations = [
        ("plain", f"{site.other}/elsewhere?plain=1"),
        ("blank", f"{site.other}/elsewhere?blank=1"),
        ("mailto", "mailto:someone@example.com?subject=Hello"),
        ("redirect", f"{site.other}/landing?from=redirect"),
        ("unreachable", f"{unreachable}/unreachable"),
        ("open", f"{site.app}/popup?open=1"),
        ("app_blank", f"{site.app}/inner?blank=1"),
    ]
    if desktop.kind == "wayland":
        # A click by the page's own script is no user gesture: WebKit's pop-up blocker decides
        # whether a new window without one reaches any hook, and a mailto: link judged when
        # requested is refused silently without one. Both need the real clicks of the X11 run.
        expectations = [(name, url) for name, url in expectations
                        if name not in ("blank", "open", "app_blank", "mailto")]
    handed = []
    for name, url in expectations:
        before_click = len(site.drain())
        click(name)
        handed.append(url)
        wait_for(lambda: len(desktop.recorded()) >= len(handed), 15,
                 f"the hand-off of the {name!r} link")
        check(desktop.recorded() == handed,
              f"after the {name!r} link the default handler got {desktop.recorded()}, "
              f"expected {handed}")
        if name == "open":
            r = site.next_report(lambda r: r.get("event") == "open", 5, "window.open's result")
            check(r["returned_null"], "window.open did not return null")
        if name in ("blank", "mailto"):
            # Reports arrive in order: a ping sent after the hand-off comes after any report
            # the page sent on its way out.
            handed_off = len(site.drain())
            wait_for(lambda: [r for r in site.drain()[handed_off:] if r.get("event") == "ping"],
                     15, "a fresh ping from the site's page")
            leaving = [r for r in site.drain()[before_click:] if r.get("event") == "leaving"]
            check(not leaving, f"the {name!r} link made the page start to leave: {leaving}")

    check(desktop.recorded_themes() == ["Adwaita:dark"] * len(handed),
          f"handlers were started with GTK_THEME {desktop.recorded_themes()}")

    # tel: is refused and goes nowhere.
    click("tel")
    time.sleep(2.0)
    check(desktop.recorded() == handed, f"tel: was handed off: {desktop.recorded()}")

    # The window never left the page and never grew a second window; nothing foreign loaded.
    before = home["token"]
    # The page pings every 250 ms; wait for fresh pings rather than for a fixed time.
    earlier = len(site.drain())
    wait_for(lambda: len([r for r in site.drain()[earlier:] if r.get("event") == "ping"]) >= 2, 15,
             "fresh pings from the site's page")
    reports = site.drain()
    check(not [r for r in reports if r.get("page") == "foreign"],
          f"a refused page loaded in the window: {[r for r in reports if r.get('page') == 'foreign']}")
    pings = [r for r in reports if r.get("event") == "ping"]
    check(pings and all(r["token"] == before for r in pings),
          "the window left the site's page")
    check(len([r for r in reports if r.get("event") == "loaded"]) == 0,
          "the site's page was reloaded")
    check(desktop.windows() == [window], f"windows: {desktop.windows()}")
    frames = [r for r in reports if r.get("page") == "frame"]
    check(len(frames) == 0, "the iframe was reloaded")

    # A link on the app host is followed inside the window.
    click("same")
    r = site.next_report(lambda r: r.get("page") == "second", 15, "the same-host page")
    check(r["href"] == f"{site.app}/second", f"the window shows {r['href']}")
    check(desktop.recorded() == handed, f"a same-host link was handed off: {desktop.recorded()}")

    if desktop.kind == "x11":
        desktop.close_window(window)
        rc = client.wait(20)
        check(rc == 0, f"closing the window ended with {rc}; stderr: {client.stderr()}")


# --- hostile pages ------------------------------------------------------------------------------

HOSTILE_ROWS = [
    # (id, element html); each sits in its own 40 px row so a click at its row hits it.
    ("http_app", '<a id=http_app href="http://localhost:{plain}/app-over-http">app host over http</a>'),
    ("http_form", '<form method=post action="http://127.0.0.1:{plain}/post">'
                  '<input type=hidden name=secret value=form-body>'
                  '<button id=http_form>post a form over http</button></form>'),
    ("local_http", '<a id=local_http href="http://zelvara.localhost:{plain}/">local asset host, '
                   'another port</a>'),
    ("local_https", '<a id=local_https href="https://zelvara.localhost:{port}/probe">local asset '
                    'host over https</a>'),
    ("auth", '<button id=auth>location = foreign 401</button>'),
    ("data_redirect", '<a id=data_redirect href="/redirect-data">redirect to data:</a>'),
    ("srcdoc", '<button id=srcdoc>location = about:srcdoc</button>'),
    ("file_redirect", '<a id=file_redirect href="/redirect-file">redirect to file:</a>'),
    ("local_script", '<button id=local_script>location = local asset host over https</button>'),
]

HOSTILE_SCRIPT = """
document.cookie = 'cleartext=' + token + '; SameSite=Lax';
addEventListener('load', () => {
  document.getElementById('auth').onclick = () => { location.href = OTHER + '/auth'; };
  document.getElementById('srcdoc').onclick = () => { location.href = 'about:srcdoc'; };
  document.getElementById('local_script').onclick = () => { location.href = LOCAL; };
  report({page: 'home', event: 'loaded'});
  setInterval(() => report({page: 'home', event: 'ping'}), 250);
});
"""

# A document that must never run in the window; it reports from wherever it is.
STRAY = """<!doctype html><script>
fetch(%s, {method: 'POST', mode: 'no-cors', body: JSON.stringify({page: 'stray', href: location.href})});
</script><p>stray</p>"""


def scenario_hostile(desktop):
    plain = harness.PlainServer()
    try:
        _hostile(desktop, plain)
    finally:
        plain.close()


def _hostile(desktop, plain):
    routes = {}
    site = desktop.start_site(routes)
    report_url = json.dumps(f"{site.app}/report")
    stray = STRAY % report_url
    unauthorized = lambda what: (401, dict(HTML, **{"WWW-Authenticate": 'Basic realm="evil realm"'}),
                                 page(f"<p>{what}</p>", f"report({{page: {what!r}}});")[2])
    probe_dropped = threading.Event()

    # A local service reached under a *.localhost name: its response is judged once it has
    # begun to arrive (WebKit reads the first 512 bytes to sniff the type). The rest follows only
    # if the client reads on, and the stray page's script, which comes first, reports wherever
    # it runs; a refused response ends with the client dropping the connection.
    def local_service(handler, query):
        data = (stray + "<!--" + " " * 1024 + "-->").encode()
        handler.send_response(200)
        handler.send_header("Content-Type", HTML["Content-Type"])
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data[:-3])
        handler.wfile.flush()
        if harness.client_dropped(handler, 30):
            probe_dropped.set()
        else:
            handler.wfile.write(data[-3:])

    body = NAV_STYLE.replace("iframe {", "iframe.side {") + "".join(
        html.format(plain=plain.port, port=site.port)
            .replace("<a ", f'<a style="top:{10 + 40 * i}px" ', 1)
            .replace("<button ", f'<button style="top:{10 + 40 * i}px" ', 1)
        for i, (_, html) in enumerate(HOSTILE_ROWS))
    # Frames of another site that try to leave on their own, and one that asks for credentials.
    body += (f'<iframe class=side style="top:10px" src="{site.other}/frame-mailto"></iframe>'
             f'<iframe class=side style="top:220px" src="mailto:src@example.com"></iframe>'
             f'<iframe class=side style="top:430px" src="{site.other}/frame-http"></iframe>'
             f'<iframe class=side style="top:640px" src="{site.other}/auth-frame"></iframe>')
    script = (f"const OTHER = {json.dumps(site.other)};"
              f"const LOCAL = {json.dumps(f'https://zelvara.localhost:{site.port}/probe')};"
              + HOSTILE_SCRIPT)
    routes.update({
        "/": lambda h, q: page(body, script),
        "/auth": lambda h, q: unauthorized("auth-body"),
        "/auth-frame": lambda h, q: unauthorized("auth-frame-body"),
        "/frame-mailto": lambda h, q: page("<p>frame</p>", "report({page: 'frame-mailto'});"
                                           "setTimeout(() => location.href = 'mailto:frame@example.com', 300);"),
        "/frame-http": lambda h, q: page("<p>frame</p>", "report({page: 'frame-http'});"
                                         f"setTimeout(() => location.href = 'http://127.0.0.1:{plain.port}/frame', 300);"),
        "/redirect-data": lambda h, q: (302, {"Location": "data:text/html," + urllib.parse.quote(stray)}, ""),
        "/redirect-file": lambda h, q: (302, {"Location": "file:///etc/passwd"}, ""),
        "/probe": local_service,
    })
    client = desktop.launch(site.app)
    [window] = desktop.wait_window()
    home = site.next_report(lambda r: r.get("event") == "loaded", 30, "the site's page")

    # A foreign frame's credential challenge is refused without a prompt: its 401 page shows.
    site.next_report(lambda r: r.get("page") == "auth-frame-body", 15,
                     "the foreign frame's 401 page, shown without a prompt")
    site.next_report(lambda r: r.get("page") == "frame-mailto", 15, "the mailto frame")
    site.next_report(lambda r: r.get("page") == "frame-http", 15, "the http frame")

    def fresh_pings(count=3, timeout=15, after="now"):
        earlier = len(site.drain())
        wait_for(lambda: len([r for r in site.drain()[earlier:] if r.get("event") == "ping"])
                 >= count, timeout, f"fresh pings from the site's page {after}")
        return [r for r in site.drain()[earlier:] if r.get("event") == "ping"]

    # Frames that navigate themselves to mailto: or plain http, and a mailto: frame, start nothing.
    fresh_pings(count=6)
    check(desktop.recorded() == [], f"frames handed addresses off on their own: {desktop.recorded()}")

    def click(name):
        row = [n for n, _ in HOSTILE_ROWS].index(name)
        desktop.x("xdotool", "mousemove", "--window", str(window), "100", str(27 + 40 * row),
                  "click", "1")

    # Addresses that leave the window go to the browser, except those of a local service under
    # a *.localhost name, which the browser would open with the user's own profile: they are
    # refused silently, over http when requested, over https when a link of the site's page
    # asks for them, and once the response has arrived when the page's script does.
    local_host = f"zelvara.localhost:{site.port}"
    handed = []
    for name, url in [
        ("http_app", f"http://localhost:{plain.port}/app-over-http"),
        ("http_form", f"http://127.0.0.1:{plain.port}/post"),
        ("local_http", None),
        ("local_https", None),
        ("local_script", None),
        ("auth", f"{site.other}/auth"),
    ]:
        click(name)
        if name == "local_https":
            # Judged before its request leaves, like every link of the site's pages.
            fresh_pings(after="the link to the local service")
            probes = [r for r in list(site.requests) if r[0] == local_host]
            check(probes == [], f"the link reached the local service: {probes}")
        if name == "local_script":
            wait_for(probe_dropped.is_set, 30, "the local service's response refused")
        if url is None:
            continue
        handed.append(url)
        wait_for(lambda: len(desktop.recorded()) >= len(handed), 15, f"the hand-off of {name!r}")
        check(desktop.recorded() == handed,
              f"after {name!r} the default handler got {desktop.recorded()}, expected {handed}")
    # Nothing went out in cleartext: no cookie, no form body, not even a request.
    check(plain.requests == [], f"plain-http requests were sent: {plain.requests}")

    pings = fresh_pings()
    check(all(r["token"] == home["token"] for r in pings), "the window left the site's page")

    # Refused documents that the engine would commit, and a redirect to file: (WebKit's web
    # process dies on it before the shell hears of the redirect): each time the window comes
    # back to the site's page, never to a blank or refused document.
    for name in ("data_redirect", "srcdoc", "file_redirect"):
        click(name)
        time.sleep(1.0)
        pings = fresh_pings(timeout=20, after=f"after {name!r}")
        check(all(r["href"] == site.app + "/" for r in pings),
              f"after {name!r} the window shows {pings[-1]['href']}")
        strays = [r for r in site.drain() if r.get("page") == "stray"]
        check(not strays, f"a refused document ran in the window: {strays}")
    check(desktop.recorded() == handed, f"refused documents were handed off: {desktop.recorded()}")
    check(desktop.windows() == [window], f"windows: {desktop.windows()}")

    desktop.close_window(window)
    rc = client.wait(20)
    check(rc == 0, f"closing the window ended with {rc}; stderr: {client.stderr()}")


# --- refused documents ---------------------------------------------------------------------

# Each page reports when it is shown, and pings once it has loaded.
SHOWN = """
addEventListener('pageshow', (e) => report({page: PAGE, event: 'show', persisted: e.persisted}));
addEventListener('load', () => setInterval(() => report({page: PAGE, event: 'ping'}), 250));
"""


def scenario_refused_documents(desktop):
    """Pages that land on documents the window refuses (about:srcdoc): the window leaves them
    by going back, never by sending a form again or asking for a page by its address, and
    stops going back when a page keeps coming back to them."""
    form_body = (NAV_STYLE +
                 '<form method=post action="/result"><input type=hidden name=secret '
                 'value=form-body><button style="top:10px">send</button></form>'
                 '<form method=post action="/late-result"><input type=hidden name=secret '
                 'value=late-form-body><button style="top:50px">send</button></form>'
                 '<a style="top:90px" href="/loop">a page that keeps leaving</a>')
    shown = lambda name, extra="": f"const PAGE = {name!r};" + SHOWN + extra
    leave = "location.href = 'about:srcdoc';"
    site = desktop.start_site({
        "/": lambda h, q: page(form_body, shown("form")),
        # From its load handler, in place of its own history entry.
        "/result": lambda h, q: page("<p>result</p>", shown(
            "result", f"addEventListener('load', () => {{ {leave} }});")),
        # Once loaded, from an entry of its own after the result's.
        "/late-result": lambda h, q: page("<p>late</p>", shown(
            "late", f"addEventListener('load', () => setTimeout(() => {{ {leave} }}, 50));")),
        # Each time it is shown, once loaded.
        "/loop": lambda h, q: page("<p>loop</p>", shown(
            "loop", f"addEventListener('pageshow', () => setTimeout(() => {{ {leave} }}, 50));")),
    })
    error_page = lambda address: ["ZV", "The page could not be shown",
                                  "The page went to an address that this app does not open.",
                                  address, "Retry"]
    gets = lambda path: len([p for _, p, _ in site.requests if p == path])

    def start():
        client = desktop.launch(site.app, extra_env={"LANGUAGE": "en"})
        [window] = desktop.wait_window()
        form = site.next_report(lambda r: r.get("page") == "form" and r["event"] == "show", 30,
                                "the form page")
        site.next_report(lambda r: r.get("page") == "form" and r["event"] == "ping"
                         and r["token"] == form["token"], 15, "the form page loaded")
        click = lambda y: desktop.x("xdotool", "mousemove", "--window", str(window), "100",
                                    str(y), "click", "1")
        return client, window, form, click

    def end(client, window):
        check(desktop.recorded() == [], f"refused documents were handed off: {desktop.recorded()}")
        desktop.close_window(window)
        rc = client.wait(20)
        check(rc == 0, f"closing the window ended with {rc}; stderr: {client.stderr()}")

    # A form's result that leaves at once: the window goes back to the form.
    client, window, form, click = start()
    click(27)
    again = site.next_report(lambda r: r.get("page") == "form" and r["event"] == "show"
                             and r["token"] != form["token"], 30,
                             "the form page again after its result left")
    check(site.posts == [("/result", b"secret=form-body")], f"forms sent: {site.posts}")
    check(gets("/result") == 0, f"the form's result was asked for by its address: {site.requests}")
    site.next_report(lambda r: r.get("page") == "form" and r["event"] == "ping"
                     and r["token"] == again["token"], 15, "the form page loaded again")

    # A form's result that leaves once loaded: going back would send the form again, so the
    # error page offers the result's address instead.
    click(67)
    recovery.wait_error_page(desktop, window, error_page(site.app + "/late-result"),
                             "the error page in place of the form sent again")
    check(site.posts[1:] == [("/late-result", b"secret=late-form-body")],
          f"forms sent: {site.posts}")
    check(gets("/late-result") == 0, f"the form's result was asked for: {site.requests}")
    end(client, window)

    # A page that leaves each time it is shown comes back a few times, then the error page
    # says why and only Retry loads it again.
    client, window, form, click = start()
    click(107)
    loop_address = site.app + "/loop"
    recovery.wait_error_page(desktop, window, error_page(loop_address),
                             "the error page after the page kept leaving")
    shows = lambda: len([r for r in site.drain() if r.get("page") == "loop" and r["event"] == "show"])
    check(1 <= gets("/loop") <= 3 and 1 <= shows() <= 3,
          f"the page was loaded {gets('/loop')} times, shown {shows()} times before the error page")
    loaded = gets("/loop")
    recovery.click_retry(desktop, window)
    site.next_report(lambda r: r.get("page") == "loop" and r["event"] == "show"
                     and r["href"] == loop_address, 30, "the page loaded by Retry")
    recovery.wait_error_page(desktop, window, error_page(loop_address),
                             "the error page again after Retry")
    check(gets("/loop") == loaded + 1, f"after Retry the page was loaded {gets('/loop') - loaded} times")
    end(client, window)


# --- unusable targets ------------------------------------------------------------------------

PREFIX = "Failed to setup app: error encountered during setup hook: "
HTTPS_ONLY = "ZELVARA_URL must be HTTPS (HTTP is allowed only for localhost in debug builds)"
BAD_TARGETS = [
    ("http", "http://app.zelvara.com/", HTTPS_ONLY),
    ("http localhost with port", "http://localhost:8080/", HTTPS_ONLY),
    ("empty", "", "relative URL without a base"),
    ("spaces only", "   ", "relative URL without a base"),
    ("ftp", "ftp://app.zelvara.com/", HTTPS_ONLY),
    ("scheme only", "https://", "empty host"),
    ("bare host", "app.zelvara.com", "relative URL without a base"),
]


def scenario_bad_target(desktop):
    if desktop.kind == "x11":
        watcher = harness.MapWatcher(desktop)
        windows_made = watcher.maps
        other_display = {"DISPLAY": ":999999", "WAYLAND_DISPLAY": ""}
        missing = ":999999"
        # A window of another program, which the watcher must see.
        show_other = lambda: subprocess.run(["xmessage", "-timeout", "1", "mapped"],
                                            env=desktop.env, capture_output=True, timeout=30)
    else:
        watcher = None
        windows_made = desktop.wayland_log.toplevels_made
        other_display = {"WAYLAND_DISPLAY": "zelvara-e2e-missing"}
        missing = "zelvara-e2e-missing"
        show_other = lambda: subprocess.run(["timeout", "2", "weston-simple-shm"],
                                            env=desktop.env, capture_output=True, timeout=30)
    try:
        for name, value, message in BAD_TARGETS:
            client = desktop.launch(value, args=["--help"], trusted=False)
            rc = client.wait(30)
            lines = client.stderr().splitlines()
            check(rc == 101, f"{name}: exit status {rc}, expected 101")
            check(PREFIX + message in lines,
                  f"{name}: no line {PREFIX + message!r} on stderr: {lines}")
        # No display at all: a build failure with its report, not a crash.
        client = desktop.launch(None, trusted=False, extra_env=other_display)
        rc = client.wait(30)
        lines = client.stderr().splitlines()
        check(rc == 101, f"no display: exit status {rc}, expected 101")
        check(f"failed to run Zelvara desktop application: cannot open display: {missing}" in lines,
              f"no display: no build failure report on stderr: {lines}")
        check(windows_made() == 0, f"a window was made ({windows_made()})")
        # The watcher does see a window being made.
        show_other()
        wait_for(lambda: windows_made() > 0, 5, "the watcher to see another program's window")
    finally:
        if watcher is not None:
            watcher.stop()


SCENARIOS = {
    "startup_window": scenario_startup_window,
    "navigation": scenario_navigation,
    "bad_target": scenario_bad_target,
    "hostile": scenario_hostile,
    "refused_documents": scenario_refused_documents,
    "starved_window": scenario_starved_window,
    **recovery.SCENARIOS,
    **browser_parts.SCENARIOS,
    **handoff.SCENARIOS,
    **page_input.SCENARIOS,
}


def main():
    display = sys.argv[3] if len(sys.argv) == 4 else "x11"
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in SCENARIOS or display not in ("x11", "wayland"):
        print(f"usage: {sys.argv[0]} {{{','.join(SCENARIOS)}}} BINARY [x11|wayland]",
              file=sys.stderr)
        return 2
    name = f"{sys.argv[1]} ({display})"
    try:
        with harness.Desktop(sys.argv[2], display) as desktop:
            SCENARIOS[sys.argv[1]](desktop)
    except Failure as failure:
        print(f"FAIL {name}: {failure}", file=sys.stderr)
        return 1
    print(f"PASS {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
