"""Real-window scenarios of addresses that leave the window for the default browser, watched
from the other site's side: the site counts every request it gets under the other host's name.

untouched_links: a link the user clicks (or a GET form the user sends) in one of the app's
documents reaches the browser without one request from the client to its site (a single-use
link stays unspent), while a frame of another site still navigates itself.
empty_windows: windows a page opens empty and points somewhere afterwards; their first
address is handed off like any new-window address, no second window shows and nothing loads
in it, and a window only written to by script leaves a notice over the page.
"""

import json
import time

import harness
from harness import check, wait_for
from browser_parts import page

ROW_STYLE = """<style>
a, button { position: absolute; left: 10px; width: 400px; height: 34px; display: block;
            font: 16px sans-serif; margin: 0; padding: 0; }
iframe { position: absolute; left: 10px; width: 420px; height: 60px; border: 0; }
</style>"""

LOADED = """
addEventListener('load', () => {
  report({page: 'home', event: 'loaded'});
  setInterval(() => report({page: 'home', event: 'ping'}), 250);
});
"""


def rows(items):
    """Places each element in its own 40 px row, so a click at the row's height hits it."""
    return "".join(html.replace("<a ", f'<a style="top:{10 + 40 * i}px" ', 1)
                       .replace("<button ", f'<button style="top:{10 + 40 * i}px" ', 1)
                       .replace("<iframe ", f'<iframe style="top:{4 + 40 * i}px" ', 1)
                   for i, (_, html) in enumerate(items))


def click_row(desktop, window, items, name, x=100, dy=0):
    row = [n for n, _ in items].index(name)
    desktop.x("xdotool", "mousemove", "--window", str(window), str(x), str(27 + 40 * row + dy),
              "click", "1")


def other_host_requests(site):
    host = f"127.0.0.1:{site.port}"
    return [path for h, path, _ in list(site.requests) if h == host]


def fresh_pings(site, count=3):
    earlier = len(site.drain())
    wait_for(lambda: len([r for r in site.drain()[earlier:] if r.get("event") == "ping"])
             >= count, 15, "fresh pings from the site's page")
    return [r for r in site.drain()[earlier:] if r.get("event") == "ping"]


# --- links ---------------------------------------------------------------------------------

LINK_ROWS = [
    ("plain", '<a href="{other}/once?token=plain">single-use link on another site</a>'),
    ("fragment", '<a href="{other}/once?token=fragment#step">the same with a fragment</a>'),
    # A form sent with GET: its fields make the address.
    ("form", '<form action="{other}/once?dropped=1"><input type=hidden name=token value=form>'
             '<input type=hidden name=q value="a b/é">'
             '<button type=submit>search another site</button></form>'),
    # A link of an app frame aimed at the top: it replaces the window's document.
    ("app_frame_top", '<iframe src="/app-frame"></iframe>'),
    # A frame of another site following its own link: the frame navigates, nothing leaves.
    ("foreign_frame", '<iframe src="{other}/foreign-frame"></iframe>'),
]

APP_FRAME = page('<a target=_top href="{other}/once?token=app-frame" '
                 'style="display:block;height:40px;font:16px sans-serif">top</a>')
FOREIGN_FRAME = page('<a href="/foreign-next" '
                     'style="display:block;height:40px;font:16px sans-serif">next</a>',
                     "report({page: 'foreign-frame'});")


def scenario_untouched_links(desktop):
    routes = {}
    site = desktop.start_site(routes)
    routes.update({
        "/": lambda h, q: page(ROW_STYLE + rows([(n, html.format(other=site.other))
                                                  for n, html in LINK_ROWS]), LOADED),
        "/once": lambda h, q: page("<p>spent</p>", "report({page: 'spent'});"),
        "/app-frame": lambda h, q: (APP_FRAME[0], APP_FRAME[1],
                                    APP_FRAME[2].replace("{other}", site.other)),
        "/foreign-frame": lambda h, q: FOREIGN_FRAME,
        "/foreign-next": lambda h, q: page("<p>next</p>", "report({page: 'foreign-next'});"),
    })
    client = desktop.launch(site.app)
    [window] = desktop.wait_window()
    home = site.next_report(lambda r: r.get("event") == "loaded", 30, "the site's page")
    site.next_report(lambda r: r.get("page") == "foreign-frame", 15, "the foreign frame")
    before = other_host_requests(site)
    check(before == ["/foreign-frame"], f"requests to the other host at the start: {before}")

    handed = []
    for name, url in [
        ("plain", f"{site.other}/once?token=plain"),
        ("fragment", f"{site.other}/once?token=fragment#step"),
        ("form", f"{site.other}/once?token=form&q=a+b%2F%C3%A9"),
        ("app_frame_top", f"{site.other}/once?token=app-frame"),
    ]:
        click_row(desktop, window, LINK_ROWS, name, x=30)
        handed.append(url)
        wait_for(lambda: len(desktop.recorded()) >= len(handed), 15, f"the hand-off of {name!r}")
        check(desktop.recorded() == handed,
              f"after {name!r} the default handler got {desktop.recorded()}, expected {handed}")
        # The page goes on pinging; a request sent on the way out would have come first.
        fresh_pings(site)
        sent = other_host_requests(site)[len(before):]
        check(sent == [], f"the {name!r} row sent requests to the other site: {sent}")

    pings = fresh_pings(site)
    check(all(r["token"] == home["token"] for r in pings), "the window left the site's page")

    # The other site's frame follows its own link inside itself, and nothing is handed off.
    click_row(desktop, window, LINK_ROWS, "foreign_frame", x=30, dy=-6)
    site.next_report(lambda r: r.get("page") == "foreign-next", 15,
                     "the foreign frame's own next page")
    check(desktop.recorded() == handed, f"the frame's link was handed off: {desktop.recorded()}")
    check(not [r for r in site.drain() if r.get("page") == "spent"],
          "a single-use page loaded in the client")

    desktop.close_window(window)
    rc = client.wait(20)
    check(rc == 0, f"closing the window ended with {rc}; stderr: {client.stderr()}")


# --- windows opened empty --------------------------------------------------------------------

EMPTY_ROWS = [
    # w = window.open(); w.location = another site
    ("assign", "<button id=assign>window.open(), then location</button>"),
    # window.open(''), a "Loading" text, an awaited request, then an address on the app host:
    # handed off like any new-window address of the app host, and never loaded.
    ("write_then_app", "<button id=write_then_app>write, fetch, app address</button>"),
    # Only written to (with a script that must not run): a notice once the wait is over.
    ("write_only", "<button id=write_only>write only</button>"),
    # Written and printed, as a print preview does: a notice at once, and no print dialog.
    ("print", "<button id=print>write and print</button>"),
    # Several windows from one click: at most one address leaves.
    ("spam", "<button id=spam>five windows</button>"),
    # An address no other program can open: a notice.
    ("blob", "<button id=blob>blob address</button>"),
]

EMPTY_SCRIPT = """
const on = (id, f) => document.getElementById(id).addEventListener('click', f);
addEventListener('load', () => {
  on('assign', () => {
    const w = window.open();
    report({event: 'assign', opened: w !== null});
    if (w) w.location = OTHER + '/once?token=assign';
  });
  on('write_then_app', async () => {
    const w = window.open('');
    report({event: 'write_then_app', opened: w !== null});
    if (!w) return;
    w.document.write('<p>Loading…</p>');
    await (await fetch('/slow', {cache: 'no-store'})).text();
    w.location.href = '/copy?token=app';
  });
  on('write_only', () => {
    const w = window.open('');
    report({event: 'write_only', opened: w !== null});
    if (!w) return;
    w.document.write('<p>preview</p><script>fetch(' + JSON.stringify(location.origin + '/report') +
                     ', {method: "POST", body: JSON.stringify({page: "stray"})});<' + '/script>');
    w.document.close();
  });
  on('print', () => {
    const w = window.open('');
    report({event: 'print', opened: w !== null});
    if (!w) return;
    w.document.write('<p>print preview</p>');
    w.document.close();
    w.print();
    report({event: 'printed'});
  });
  on('spam', () => {
    let opened = 0;
    for (let i = 0; i < 5; i++) {
      const w = window.open();
      if (w) { opened++; w.location = OTHER + '/once?token=spam' + i; }
    }
    report({event: 'spam', opened});
  });
  on('blob', () => {
    const w = window.open('about:blank');
    report({event: 'blob', opened: w !== null});
    if (w) w.location = URL.createObjectURL(new Blob(['<p>made here</p>'], {type: 'text/html'}));
  });
  // No input, no window: the hidden view is one per input of the user.
  const w = window.open();
  report({event: 'unprompted', opened: w !== null});
  if (w) w.location = OTHER + '/once?token=unprompted';
});
""" + LOADED

NOTICE = "This page opened a window that cannot be shown here."
# A window left without an address waits a few seconds for one before the notice shows.
NOTICE_WAIT = 30


def scenario_empty_windows(desktop):
    desktop.start_accessibility()
    routes = {}
    site = desktop.start_site(routes)
    script = f"const OTHER = {json.dumps(site.other)};" + EMPTY_SCRIPT

    def slow(handler, query):
        time.sleep(1.0)
        return (200, {"Content-Type": "text/plain"}, "ok")

    routes.update({
        "/": lambda h, q: page(ROW_STYLE + rows(EMPTY_ROWS), script),
        "/slow": slow,
        "/once": lambda h, q: page("<p>spent</p>", "report({page: 'spent'});"),
        "/copy": lambda h, q: page("<p>copy</p>", "report({page: 'copy'});"),
    })
    client = desktop.launch(site.app, extra_env={"GTK_A11Y": "atspi"})
    [window] = desktop.wait_window()
    home = site.next_report(lambda r: r.get("event") == "loaded", 30, "the site's page")
    unprompted = site.next_report(lambda r: r.get("event") == "unprompted", 15,
                                  "window.open() without input")
    check(not unprompted["opened"], "window.open() without input returned a window")
    maps = harness.MapWatcher(desktop)

    def labels():
        return json.loads(desktop.a11y("labels"))

    handed = []
    for name, url in [
        ("assign", f"{site.other}/once?token=assign"),
        ("write_then_app", f"{site.app}/copy?token=app"),
        ("spam", None),
    ]:
        click_row(desktop, window, EMPTY_ROWS, name)
        r = site.next_report(lambda r: r.get("event") == name, 15, f"the {name!r} button")
        if name == "spam":
            check(r["opened"] >= 1, f"no window opened for {name!r}: {r}")
            wait_for(lambda: len(desktop.recorded()) > len(handed), 15, "a hand-off of 'spam'")
            # Any further hand-off would have come by the time the page has pinged again.
            fresh_pings(site)
            spam = desktop.recorded()[len(handed):]
            check(len(spam) == 1 and spam[0].startswith(f"{site.other}/once?token=spam"),
                  f"one click handed off {spam}")
            handed += spam
        else:
            check(r["opened"], f"window.open() returned null for {name!r}")
            handed.append(url)
            wait_for(lambda: len(desktop.recorded()) >= len(handed), 15,
                     f"the hand-off of {name!r}")
        check(desktop.recorded() == handed,
              f"after {name!r} the default handler got {desktop.recorded()}, expected {handed}")
        check(NOTICE not in labels(), f"a notice after {name!r}, which was handed off")

    # Nothing loaded anywhere: not the other site, not the app host's address in a second view.
    fresh_pings(site)
    check(other_host_requests(site) == [],
          f"requests to the other site: {other_host_requests(site)}")
    copies = [path for _, path, _ in list(site.requests) if path.startswith("/copy")]
    check(copies == [], f"the app host's address loaded in a hidden view: {copies}")

    # Written only: no address to follow, so the window says so; its script never ran.
    for name in ("write_only", "print", "blob"):
        click_row(desktop, window, EMPTY_ROWS, name)
        r = site.next_report(lambda r: r.get("event") == name, 15, f"the {name!r} button")
        check(r["opened"], f"window.open() returned null for {name!r}")
        wait_for(lambda: NOTICE in labels(), NOTICE_WAIT, f"the notice after {name!r}")
        desktop.a11y("press", "Dismiss")
        wait_for(lambda: NOTICE not in labels(), 15, f"the notice dismissed after {name!r}")
    check(desktop.recorded() == handed, f"unfollowable windows handed off: {desktop.recorded()}")
    site.next_report(lambda r: r.get("event") == "printed", 15, "w.print() returning")
    strays = [r for r in site.drain() if r.get("page") in ("stray", "spent", "copy")]
    check(not strays, f"a document ran in a hidden window: {strays}")

    pings = fresh_pings(site)
    check(all(r["token"] == home["token"] for r in pings), "the window left the site's page")
    maps.stop()
    check(maps.maps() == 0, f"{maps.maps()} window(s) mapped")
    check(desktop.windows() == [window], f"windows: {desktop.windows()}")

    desktop.close_window(window)
    rc = client.wait(20)
    check(rc == 0, f"closing the window ended with {rc}; stderr: {client.stderr()}")


SCENARIOS = {
    "untouched_links": scenario_untouched_links,
    "empty_windows": scenario_empty_windows,
}
