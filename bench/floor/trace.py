#!/usr/bin/python3
"""Where the start-up time goes: trace.py CLIENT FLOOR [RUNS] [--rtt MS] [--program P] [--keep DIR].

Starts the client (or the bare window on the start-up page from a file or straight on the
site, --program floor-page or floor-site) RUNS times in the
start-up benchmark's namespace and site, with WebKit's own release log switched on
(WEBKIT_DEBUG). WebKitGTK writes that log to the system journal; here a socket of our own
stands in for the journal inside the program's private mount namespace, and every message is
timed as it arrives. Prints the median time of each milestone since process start, together
with the screen's first paint, the site's accepted connections and the site's load report.
The logging itself costs time, so the benchmark's figures come from measure.py, not from here.
--keep DIR writes every run's whole log there.
"""

import argparse
import os
import queue
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402
from measure import harness  # noqa: E402

CHANNELS = "Loading,Network,Process,ProcessSwapping,Layout,ResourceLoading"

# Milestones: (label, process, pattern, which occurrence). The first matching message of the
# given process (from its SYSLOG_IDENTIFIER) counts; occurrence 2 is the second match.
MILESTONES = [
    ("ui: network session created", "zelvara", r"NetworkProcessProxy::NetworkProcessProxy", 1),
    ("ui: first load requested", "", r"WebPageProxy::loadRequest:", 1),
    ("network process launched", "", r"Networking process .* took", 1),
    ("web process launched", "", r"WebContent process .* took", 1),
    ("web: page created", "WebKitWebProcess", r"WebPage::constructor", 1),
    ("web: local page request", "WebKitWebProcess", r"WebURLSchemeTaskProxy::startLoading", 1),
    ("ui: local page committed", "", r"WebPageProxy::didCommitLoadForFrame", 1),
    ("web: first visually non-empty layout", "WebKitWebProcess",
     r"Firing first visually non-empty layout milestone", 1),
    ("ui: DOMContentLoaded", "", r"WebPageProxy::didFinishDocumentLoadForFrame", 1),
    ("web: forward (location.replace)", "WebKitWebProcess", r"FrameLoader::changeLocation", 1),
    ("ui: forward's process chosen", "",
     r"decidePolicyForNavigationAction(, swapping process|: keep using process)", 2),
    ("second web process launched", "", r"WebContent process .* took", 2),
    ("network: site load started", "WebKitNetworkProcess",
     r"startNetworkLoad: Going to the network", 1),
    ("network: site request written", "WebKitNetworkProcess", r"^> GET / HTTP", 1),
    ("network: site response", "WebKitNetworkProcess",
     r"isMainResource=1.*NetworkResourceLoader::didReceiveResponse:", 1),
    ("ui: site committed", "", r"WebPageProxy::didCommitLoadForFrame", 2),
]


class Journal:
    """A datagram socket that takes WebKit's journal messages and times their arrival."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "socket")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.messages = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = self.socket.recv(1 << 20)
            arrived = time.monotonic()
            fields = {}
            for line in data.split(b"\n"):
                name, _, value = line.partition(b"=")
                fields[name.decode(errors="replace")] = value.decode(errors="replace")
            self.messages.put((arrived, fields.get("SYSLOG_IDENTIFIER", ""),
                               fields.get("MESSAGE", "")))

    def take(self):
        taken = []
        while True:
            try:
                taken.append(self.messages.get_nowait())
            except queue.Empty:
                return taken


def trace_once(screen, site, journal, command, env, page_first):
    """One start: the log [(seconds since start, process, message)] with the screen's and the
    site's own events merged in."""
    journal.take()
    while not site.loads.empty():
        site.loads.get_nowait()
    site.requests_at.clear()
    site.connections_at.clear()
    site.name_server.queries_at.clear()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    events = []
    try:
        painted = False
        while True:
            try:
                events.append((site.loads.get_nowait(), "site", "load report received"))
                break
            except queue.Empty:
                pass
            if time.monotonic() - start > 60:
                raise harness.Failure("the site did not load within 60 s")
            if page_first and not painted and measure.monogram(screen.grab(*measure.AREA)):
                events.append((time.monotonic(), "screen", "start-up page painted"))
                painted = True
            time.sleep(0.004)
        time.sleep(0.3)
    finally:
        os.killpg(process.pid, 9)
        process.wait()
    events += [(t, "site", "TLS connection accepted") for t in site.connections_at]
    events += [(t, "site", "request for the page received") for t in site.requests_at]
    events += [(t, "name server", "query received") for t in site.name_server.queries_at]
    events += journal.take()
    events.sort()
    time.sleep(1.5)
    return [(t - start, who, what) for t, who, what in events]


def milestones(log):
    found = {}
    for label, who, pattern, occurrence in MILESTONES:
        seen = 0
        for t, process, message in log:
            if who and not process.startswith(who):
                continue
            if re.search(pattern, message):
                seen += 1
                if seen == occurrence:
                    found[label] = t
                    break
    for t, process, message in log:
        if process in ("screen", "site", "name server"):
            label = f"{process}: {message}"
            found.setdefault(label, t)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("client")
    parser.add_argument("floor")
    parser.add_argument("runs", nargs="?", type=int, default=5)
    parser.add_argument("--rtt", type=float, default=0, help="round trip to the site, ms")
    parser.add_argument("--program", choices=("client", "floor-page", "floor-site"),
                        default="client")
    parser.add_argument("--keep", help="directory for every run's whole log")
    args = parser.parse_args()
    delay = os.environ.get(measure.NAMESPACE_VARIABLE)
    if delay is None:
        sys.exit(measure.create_namespace_and_rerun(__file__, sys.argv[1:], args.rtt))
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)

    with harness.Desktop(args.client) as desktop:
        site, target = measure.start_site(desktop, delay, args.rtt / 1000)
        site.connections_at = []
        accept = site.server.get_request

        def timed_accept():
            accepted = accept()  # the TLS handshake happens here
            site.connections_at.append(time.monotonic())
            return accepted

        site.server.get_request = timed_accept
        journal_dir = os.path.join(desktop.dir, "journal")
        os.makedirs(journal_dir)
        journal = Journal(journal_dir)
        # The program's own mount namespace gets an empty /run/systemd with our socket as the
        # journal's.
        mounts = (f"mount -t tmpfs none /run/systemd && mkdir /run/systemd/journal && "
                  f"mount --bind {journal_dir} /run/systemd/journal && ")
        env = dict(desktop.env, **harness.TEST_RENDERING, WEBKIT_DEBUG=CHANNELS)
        if args.program == "floor-site":
            command = measure.trusting(site, mounts) + [args.floor, target]
        elif args.program == "floor-page":
            page = measure.page_as_file(desktop, target)
            command = measure.trusting(site, mounts) + [args.floor, page]
        else:
            command = measure.trusting(site, mounts) + [args.client]
            env["ZELVARA_URL"] = target
        screen = measure.Screen(desktop.display)
        runs = []
        for run in range(args.runs):
            log = trace_once(screen, site, journal, command, env, args.program != "floor-site")
            runs.append(milestones(log))
            if args.keep:
                with open(os.path.join(args.keep, f"run-{run}.txt"), "w") as f:
                    for t, who, what in log:
                        f.write(f"{t * 1000:9.1f} {who:<22} {what}\n")

    labels = sorted({label for found in runs for label in found},
                    key=lambda label: statistics.median(f[label] for f in runs if label in f))
    print(f"{args.program}: milestones since process start, median of {args.runs} runs "
          f"(network: {delay}, {args.rtt:g} ms round trip); load average "
          "{:.2f} {:.2f} {:.2f}".format(*os.getloadavg()))
    print(f"{'milestone':<46}{'ms':>8}{'step ms':>9}{'runs':>6}")
    previous = 0.0
    for label in labels:
        values = [f[label] for f in runs if label in f]
        value = statistics.median(values) * 1000
        print(f"{label:<46}{value:>8.0f}{value - previous:>+9.0f}{len(values):>6}")
        previous = value


if __name__ == "__main__":
    main()
