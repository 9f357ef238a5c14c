"""Real-window scenarios of the window's recovery: the error page when the site cannot be
reached, its tries, the network monitor's part, and a web process that keeps dying.

Under X11 the page's text is read as a user copies it and the Retry button is clicked; under
Wayland, which has no input, the error page is recognised on the compositor's screenshot by the
start-up card's monogram and the dark bar of its button.
"""

import os
import re
import signal
import socket
import threading
import time
import urllib.parse

from harness import Failure, check, wait_for
from screen import dark_pixels, longest_dark_run

HTML = {"Content-Type": "text/html; charset=utf-8"}
SITE_PAGE = (200, HTML, "<!doctype html><html><head><meta charset=utf-8><title>site</title><script>"
             "addEventListener('load', () => fetch('/report', {method: 'POST', keepalive: true,"
             " body: JSON.stringify({page: 'home', href: location.href, history: history.length,"
             " token: Math.random().toString(36).slice(2)})}));"
             "</script></head><body><h1>Zelvara test site</h1></body></html>")
ROUTES = {"/": lambda handler, query: SITE_PAGE}

COUNTDOWN = {"en": re.compile(r"Next try in 0:0\d"), "ru": re.compile(r"Следующая попытка через 0:0\d")}
TITLE = {"en": "The site cannot be reached", "ru": "Не удаётся открыть сайт"}
RETRY = {"en": "Retry", "ru": "Повторить"}


def refused_page_ru(address):
    """The error page's lines, in Russian, for a site at `address` that refuses connections."""
    return ["ZV", TITLE["ru"],
            "Сервер отклонил подключение. Возможно, он выключен или перезапускается.",
            address, COUNTDOWN["ru"], RETRY["ru"]]


def home_report(site, timeout, what, not_token=None):
    return site.next_report(lambda r: r.get("page") == "home" and r["token"] != not_token,
                            timeout, what)


def page_lines(desktop, window):
    return [line.strip() for line in desktop.page_text(window).splitlines() if line.strip()]


def matches(lines, expected):
    return len(lines) == len(expected) and all(
        e.fullmatch(line) if isinstance(e, re.Pattern) else e == line
        for line, e in zip(lines, expected))


def error_page_on_screen(desktop, window):
    """The start-up card with a button: a dark bar wider than the monogram, narrower than the
    card."""
    shot = desktop.screenshot(window)
    return 80 <= longest_dark_run(shot)[0] <= 300 and dark_pixels(shot) > 4000


def wait_error_page(desktop, window, expected, what, artifact=None):
    """Waits for the error page in the start-up page's look and keeps its screenshot as the
    artifact, if named; under X11 its text must also be exactly `expected` (strings and patterns, one a
    line), which leaves no room for anything else offered on the page."""
    wait_for(lambda: error_page_on_screen(desktop, window), 30, what)
    if artifact:
        desktop.save_artifact(f"{artifact}_{desktop.kind}.png", window)
    if desktop.kind == "x11":
        last = []

        def shown():
            last[:] = page_lines(desktop, window)
            return matches(last, expected)

        # Each automatic try replaces the page and with it the selection that a read makes; the
        # first pauses are short (2, 4, 8 s), and on a busy machine a read can take seconds.
        try:
            wait_for(shown, 60, what)
        except Failure as failure:
            raise Failure(f"{failure}; the page reads {last}")


def click_retry(desktop, window):
    length, x, y = longest_dark_run(desktop.screenshot(window))
    check(80 <= length <= 300, f"no Retry button on the page (longest dark bar {length} px)")
    desktop.x("xdotool", "mousemove", "--window", str(window), str(x + length // 2), str(y),
              "click", "1")


def end_copy(desktop, client, window):
    if desktop.kind == "x11":
        desktop.close_window(window)
        rc = client.wait(20)
        check(rc == 0, f"closing the window ended with {rc}; stderr: {client.stderr()}")
    else:
        client.kill()


def scenario_error_page(desktop):
    x11 = desktop.kind == "x11"
    site = desktop.start_site(ROUTES)
    port, address = site.port, site.app + "/"
    # Nothing listens at the site's address now: its connections are refused.
    site.close()

    # Refused, in Russian; the site comes back and the page's own countdown loads it.
    client = desktop.launch(address, extra_env={"LANGUAGE": "ru"})
    [window] = desktop.wait_window()
    wait_error_page(desktop, window, refused_page_ru(address),
                    "the error page for a refused connection", "error_page_refused_ru")
    site = desktop.start_site(ROUTES, port=port)
    # The pauses grow while the test reads the page, up to a minute on a slow machine.
    r = home_report(site, 75, "the site, loaded by the error page's automatic try")
    check(r["href"] == address, f"the window shows {r['href']}, expected {address}")
    # The error page took the start-up page's place, and the site's page the error page's.
    check(r["history"] == 1, f"the history holds {r['history']} entries, expected 1")
    end_copy(desktop, client, window)

    # The script that puts the error page in the start-up page's place fails (the library
    # makes it throw in the page): the error page comes all the same.
    site.close()
    library = os.environ.get("ZELVARA_E2E_FAILING_PAGE_SCRIPT", "")
    check(os.path.isfile(library),
          f"ZELVARA_E2E_FAILING_PAGE_SCRIPT names no library: {library!r} (run through CTest)")
    failed = os.path.join(desktop.dir, "failed-scripts.txt")
    asan = ":".join(filter(None, [desktop.env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    client = desktop.launch(address, extra_env={
        "LANGUAGE": "en", "LD_PRELOAD": library, "ZELVARA_E2E_FAILED_SCRIPTS": failed,
        "ASAN_OPTIONS": asan})
    [window] = desktop.wait_window()
    wait_error_page(desktop, window, [
        "ZV", TITLE["en"], "The server refused the connection. It may be down or restarting.",
        address, COUNTDOWN["en"], RETRY["en"]],
        "the error page after the script that was to show it failed")
    with open(failed) as f:
        scripts = f.read().splitlines()
    check(scripts and all(line.startswith("location.replace(") for line in scripts),
          f"the start-up page was not replaced by script: {scripts}")
    end_copy(desktop, client, window)
    site = desktop.start_site(ROUTES, port=port)

    # A name that does not resolve, in English.
    unresolved = "https://zelvara-e2e.invalid/"
    client = desktop.launch(unresolved, extra_env={"LANGUAGE": "en"})
    [window] = desktop.wait_window()
    wait_error_page(desktop, window, [
        "ZV", TITLE["en"],
        "The server’s name could not be found. Check your connection to the internet.",
        unresolved, COUNTDOWN["en"], RETRY["en"]],
        "the error page for a name not found", "error_page_name_en")
    end_copy(desktop, client, window)

    # A certificate the client does not trust: the page offers Retry and nothing else, and no
    # try ever gets past the handshake however often the page tries.
    requests = len(site.requests)
    client = desktop.launch(address, trusted=False, extra_env={"LANGUAGE": "en"})
    [window] = desktop.wait_window()
    tls_page = ["ZV", TITLE["en"],
                "The server’s security certificate could not be verified, so no connection was "
                "made.", address, COUNTDOWN["en"], RETRY["en"]]
    wait_error_page(desktop, window, tls_page, "the error page for an untrusted certificate",
                    "error_page_certificate_en")
    tried = site.connections
    wait_for(lambda: site.connections > tried, 45, "another automatic try")
    check(len(site.requests) == requests,
          f"a request got past the certificate: {site.requests[requests:]}")
    if x11:
        wait_error_page(desktop, window, tls_page, "the error page after further tries")
    end_copy(desktop, client, window)


def scenario_network_back(desktop):
    site = desktop.start_site(ROUTES)
    port, address = site.port, site.app + "/"
    site.close()
    desktop.set_network("offline")
    client = desktop.launch(address, extra_env={"LANGUAGE": "en"})
    [window] = desktop.wait_window()
    wait_error_page(desktop, window, [
        "ZV", TITLE["en"],
        "There is no network connection. Check that this computer is connected to the internet.",
        address, "The page will load as soon as the network is back.", RETRY["en"]],
        "the error page for a missing network", "error_page_offline_en")

    # The site is there again, but while the network is reported down the page does not try:
    # longer than the first automatic pause passes without a connection.
    site = desktop.start_site(ROUTES, port=port)
    time.sleep(4)
    check(site.connections == 0, f"{site.connections} tries while the network was reported down")
    desktop.set_network("online")
    r = home_report(site, 30, "the site, once the network was reported back")
    check(r["href"] == address, f"the window shows {r['href']}, expected {address}")
    check(r["history"] == 1, f"the history holds {r['history']} entries, expected 1")
    end_copy(desktop, client, window)


def scenario_crash_loop(desktop):
    site = desktop.start_site(ROUTES)
    address = site.app + "/"
    client = desktop.launch(address, extra_env={"LANGUAGE": "en"})
    [window] = desktop.wait_window()
    token = home_report(site, 30, "the site's page")["token"]

    def crash():
        web_processes = client.web_processes()
        check(web_processes, "no web process found below the client")
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)

    # The first two crashes within a minute: the window reloads the page.
    for n in (1, 2):
        crash()
        token = home_report(site, 30, f"the page reloaded after crash {n}", token)["token"]

    # The third: the error page, and no reload until the user asks for one.
    loads = len(site.requests)
    crash()
    wait_error_page(desktop, window, [
        "ZV", "The page could not be shown", "The page stopped unexpectedly.", address,
        RETRY["en"]], "the error page after the third crash", "error_page_crashed_en")
    time.sleep(3)
    check(len(site.requests) == loads,
          f"the window loaded the site again by itself: {site.requests[loads:]}")
    if desktop.kind == "x11":
        click_retry(desktop, window)
        r = home_report(site, 30, "the page after Retry", token)
        check(r["href"] == address, f"the window shows {r['href']}, expected {address}")
    end_copy(desktop, client, window)


def start_dropping_server():
    """A loopback server that accepts each connection and resets it at the client's first
    bytes: a connection accepted and then dropped. Returns (port, stop)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            with connection:
                connection.recv(16)
                # Closing with unread data resets the connection.

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1], listener.close


def scenario_error_reasons(desktop):
    """Failures the engine reports in ways of their own, each with its own reason."""
    # A connection accepted and then reset: a dropped connection, not a certificate problem.
    port, stop = start_dropping_server()
    address = f"https://localhost:{port}/"
    client = desktop.launch(address, trusted=False, extra_env={"LANGUAGE": "en"})
    [window] = desktop.wait_window()
    wait_error_page(desktop, window, [
        "ZV", TITLE["en"], "The server closed the connection unexpectedly.", address,
        COUNTDOWN["en"], RETRY["en"]], "the error page for a dropped connection",
        "error_page_dropped_en")
    end_copy(desktop, client, window)
    stop()

    # A port the engine never connects to: the page says so at once and does not try by itself.
    for port in (9, 6000):
        address = f"https://127.0.0.1:{port}"
        client = desktop.launch(address + "/", trusted=False, extra_env={"LANGUAGE": "ru"})
        [window] = desktop.wait_window()
        wait_error_page(desktop, window, [
            "ZV", TITLE["ru"],
            "Адрес использует порт, запрещённый для веб-страниц, поэтому подключение не "
            "выполнялось.", address, RETRY["ru"]], f"the error page for port {port}",
            f"error_page_port_{port}_ru")
        end_copy(desktop, client, window)

    # The app host redirects the window to one of the program's own pages (the error page's
    # address too), which the engine refuses.
    for local in ("index.html", "error.html?title=Forged"):
        site = desktop.start_site({
            "/": lambda handler, query: (302, {"Location": "zelvara://localhost/" + local}, ""),
        })
        client = desktop.launch(site.app + "/", extra_env={"LANGUAGE": "en"})
        [window] = desktop.wait_window()
        wait_error_page(desktop, window, [
            "ZV", TITLE["en"], "The server redirected to an address that cannot be opened here.",
            site.app, COUNTDOWN["en"], RETRY["en"]],
            f"the error page for a redirect to the local {local}",
            "error_page_redirect_en" if local == "index.html" else None)
        end_copy(desktop, client, window)
        site.close()

    # The app host sends the window on to another site (the browser gets that address, once),
    # or to an address that cannot be reached or that is refused outright: the window says so
    # instead of keeping the start-up page on screen for ever, and tries again only on Retry.
    for where in ("another site", "unreachable", "local service"):
        routes = {}
        site = desktop.start_site(routes)
        location = {"another site": site.other + "/elsewhere", "unreachable": "https://127.0.0.1:1/",
                    "local service": f"https://zelvara.localhost:{site.port}/"}[where]
        routes["/"] = lambda handler, query: (302, {"Location": location}, "")
        before = list(desktop.recorded())
        client = desktop.launch(site.app + "/", extra_env={"LANGUAGE": "en"})
        [window] = desktop.wait_window()
        wait_error_page(desktop, window, [
            "ZV", TITLE["en"], "The server redirected to an address that cannot be opened here.",
            site.app, RETRY["en"]], f"the error page for a redirect to {where}")
        handed = desktop.recorded()[len(before):]
        expected = [] if where == "local service" else [location]
        check(handed == expected, f"a redirect to {where} handed off {handed}, expected {expected}")
        end_copy(desktop, client, window)
        site.close()


def scenario_forged_error_page(desktop):
    """A page that navigates the window to the error page's address with texts and an address
    of its own choosing gets nothing: no such page, and no hand-off of its address."""
    forged = "zelvara://localhost/error.html?" + urllib.parse.urlencode({
        "lang": "en", "title": "Forged title", "reason": "Forged reason",
        "retry": "Forged", "address": "FOREIGN", "delay": "1", "next": "Forged %s"})
    script = ("addEventListener('load', () => {"
              " const report = (stage) => fetch('/report', {method: 'POST', keepalive: true,"
              "  body: JSON.stringify({page: stage, href: location.href})});"
              " report('home');"
              f" const forged = {forged!r}.replace('FOREIGN', encodeURIComponent("
              "  location.origin.replace('localhost', '127.0.0.1') + '/foreign'));"
              " location.href = forged;"
              # Well past the forged delay and a hand-off it would start.
              " setTimeout(() => report('still'), 4000);"
              "});")
    home = (200, HTML, "<!doctype html><html><head><meta charset=utf-8><title>site</title>"
            f"<script>{script}</script></head><body><h1>Zelvara test site</h1></body></html>")
    site = desktop.start_site({"/": lambda handler, query: home})
    address = site.app + "/"
    client = desktop.launch(address, extra_env={"LANGUAGE": "en"})
    [window] = desktop.wait_window()
    site.next_report(lambda r: r.get("page") == "home", 30, "the site's page")
    # The page is still there after the forged countdown would have ended.
    r = site.next_report(lambda r: r.get("page") == "still", 30,
                         "the site's page, still shown after the navigation to the error page")
    check(r["href"] == address, f"the window shows {r['href']}, expected {address}")
    check(desktop.recorded() == [], f"an address was handed off: {desktop.recorded()}")
    check(not any("/foreign" in path for _, path, _ in site.requests),
          f"the window went to the forged address: {site.requests}")
    if desktop.kind == "x11":
        # A read can come back empty while the client is busy; the text is read until it comes.
        lines = wait_for(lambda: page_lines(desktop, window), 30, "the page's text")
        check(lines == ["Zelvara test site"], f"the page reads {lines}")
    end_copy(desktop, client, window)


SCENARIOS = {
    "error_page": scenario_error_page,
    "network_back": scenario_network_back,
    "crash_loop": scenario_crash_loop,
    "error_reasons": scenario_error_reasons,
    "forged_error_page": scenario_forged_error_page,
}
