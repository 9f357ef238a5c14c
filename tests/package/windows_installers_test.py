#!/usr/bin/python3
"""The Windows installers under Wine, as a user and an administrator would meet them.

Usage: windows_installers_test.py --config PACKAGE_CONFIG --packages DIR --staged EXE
         --wine WINE --wineserver WINESERVER --recorder RECORD_LAUNCH.EXE
         --fake-runtime FOLDER --work DIR

Each part starts from a fresh Wine prefix with its own Xvfb and checks files, shortcut and
registry values from the outside (the prefix's files, Wine's `reg`), not through the installer:
- the installers' own PE headers and version records (NSIS) and property tables (MSI);
- NSIS: silent install with no prompt; the files (the notices among them), the Start-menu
  shortcut and every uninstall value; the installed program shows the missing-runtime dialog
  (101) and, with the stand-in runtime, starts and exits 0; installing again upgrades in
  place, also over an older version in another folder, and closes a running copy first; an
  older version refuses to go over a newer one (1638), silently or with a message; the
  registered quiet uninstall has finished its work when it returns, fails with a non-zero
  status and removes nothing while a copy will not close, and leaves nothing of ours but the
  profile folder, which /REMOVEPROFILE removes too, and nothing new in the temporary folder;
  the interactive installer speaks the system's language (Russian, English), offers the
  runtime's download page when no runtime is installed, and finds an installed one as the
  program's loader does;
- MSI: msiexec /i /qn, the files, shortcut and uninstall entry (folder and links included),
  the program runs, a later version replaces an older one through the fixed UpgradeCode,
  msiexec /x /qn leaves nothing of ours and keeps the profile folder.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

import windows_files

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import Failure, check, wait_for  # noqa: E402

PREFIX_TEXT = "Failed to setup app: error encountered during setup hook: "
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
STABLE_CLIENT = r"HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
AMD64 = 0x8664
NOTICES = "THIRD-PARTY-NOTICES.txt"
# Windows' ERROR_PRODUCT_VERSION (1638): another version of the product is already installed.
# Wine hands a process's status to the host as Unix does, in eight bits.
NEWER_INSTALLED = 1638 & 0xFF

started = time.monotonic()
args = None
config = {}


def step(text):
    print(f"[{time.monotonic() - started:6.1f} s] {text}", flush=True)


def read_config(path):
    values = {}
    for line in open(path, encoding="utf-8"):
        m = re.match(r'set\((\w+) "(.*)"\)$', line.strip())
        if m:
            values[m.group(1)] = m.group(2)
    return values


class Wine:
    """A fresh prefix with its own X server; programs run in it with a fixed environment."""

    def __init__(self, name, language="C.UTF-8"):
        step(f"{name}: a new prefix")
        self.dir = os.path.join(args.work, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "home"))
        self.prefix = os.path.join(self.dir, "prefix")
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        check(display.isdigit(), "Xvfb did not report a display")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(self.dir, "home"),
            "XDG_DATA_HOME": os.path.join(self.dir, "home", "data"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "home", "config"),
            "LANG": language, "LC_ALL": language,
            "DISPLAY": ":" + display,
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            # No Mono or Gecko installers, and no menu entries on the host for our shortcuts.
            "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        }
        self.run("wineboot", "-i", timeout=180)
        self.wait()
        users = [u for u in os.listdir(os.path.join(self.prefix, "drive_c", "users"))
                 if u != "Public"]
        check(len(users) == 1, f"users in the prefix: {users}")
        self.user = users[0]
        self.local_app_data = rf"C:\users\{self.user}\AppData\Local"
        self.programs_menu = (rf"C:\users\{self.user}\AppData\Roaming\Microsoft\Windows"
                              r"\Start Menu\Programs")
        # Addresses handed to the system go to the recorder, never to a browser on the host.
        self.launch_dir = os.path.join(self.dir, "launches")
        os.makedirs(self.launch_dir)
        self.env["ZELVARA_TEST_LAUNCH_DIR"] = self.windows_path(self.launch_dir)
        recorder = self.windows_path(args.recorder).replace("\\", "\\\\")
        handlers = os.path.join(self.dir, "handlers.reg")
        with open(handlers, "w", encoding="utf-16") as f:
            f.write("Windows Registry Editor Version 5.00\r\n")
            for scheme in ("http", "https", "mailto"):
                f.write(f"\r\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\{scheme}\\shell\\open\\command]"
                        f'\r\n@="\\"{recorder}\\" \\"%1\\""\r\n')
        self.reg("import", self.windows_path(handlers))

    @staticmethod
    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def unix_path(self, path):
        """A C:\\ path of the prefix as a host path (case as Wine created it)."""
        check(path[:3].upper() == "C:\\", f"not on drive C: {path}")
        current = os.path.join(self.prefix, "drive_c")
        for part in [p for p in path[3:].split("\\") if p]:
            names = os.listdir(current) if os.path.isdir(current) else []
            match = [n for n in names if n.lower() == part.lower()]
            current = os.path.join(current, match[0] if match else part)
        return current

    def run(self, *command, timeout=120, check_status=True, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        result = subprocess.run([args.wine, *command], env=env, capture_output=True,
                                timeout=timeout, stdin=subprocess.DEVNULL)
        if check_status and result.returncode != 0:
            raise Failure(f"wine {' '.join(command)}: status {result.returncode}: "
                          f"{result.stderr.decode(errors='replace')[-2000:]}")
        return result

    def start(self, *command, extra_env=None, stderr_path=None):
        env = dict(self.env, **(extra_env or {}))
        err = open(stderr_path, "wb") if stderr_path else subprocess.DEVNULL
        return subprocess.Popen([args.wine, *command], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)

    def wait(self):
        """Until every program in the prefix has ended (Wine's own services included)."""
        subprocess.run([args.wineserver, "-w"], env=self.env, timeout=180)

    def reg(self, *command, check_status=True):
        return self.run("reg", *command, check_status=check_status)

    def reg_values(self, key):
        """{name: (type, data)} of a key, or None when it does not exist."""
        result = self.reg("query", key, check_status=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            m = re.match(r"^    (.*?)    (REG_\w+)    (.*)$", line.rstrip("\r"))
            if m:
                values[m.group(1)] = (m.group(2), m.group(3))
        return values

    def registry_mentions(self, word):
        """Registry lines (all hives) that contain `word`, case-insensitively."""
        found = []
        for name in ("system.reg", "user.reg", "userdef.reg"):
            path = os.path.join(self.prefix, name)
            if os.path.exists(path):
                text = open(path, encoding="utf-8", errors="replace").read()
                found += [f"{name}: {line}" for line in text.splitlines()
                          if word.lower() in line.lower()]
        return found

    def all_files(self):
        """Every path under drive C:, relative to it."""
        root = os.path.join(self.prefix, "drive_c")
        return {os.path.relpath(os.path.join(top, name), root)
                for top, dirs, files in os.walk(root) for name in dirs + files}

    def files_named(self, word):
        found = []
        for top, dirs, files in os.walk(os.path.join(self.prefix, "drive_c")):
            for name in dirs + files:
                if word.lower() in name.lower():
                    found.append(os.path.relpath(os.path.join(top, name), self.prefix))
        return sorted(found)

    def windows(self, title):
        """Windows whose title is exactly `title` (compared here: xdotool's patterns do not
        match non-ASCII titles)."""
        try:
            out = subprocess.run(["xdotool", "search", "--name", "."], env=self.env,
                                 capture_output=True, text=True, timeout=30).stdout
            return [int(w) for w in out.split() if self.window_name(w) == title]
        except subprocess.TimeoutExpired:
            # A program holding the X server for a moment; the caller asks again.
            return []

    def visible_windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                             env=self.env, capture_output=True, text=True, timeout=60).stdout
        return [int(w) for w in out.split()]

    def window_name(self, window):
        return subprocess.run(["xdotool", "getwindowname", str(window)], env=self.env,
                              capture_output=True, text=True, timeout=30).stdout.strip()

    def image(self, window):
        """The window's pixels as they are now, or None while they cannot be read."""
        try:
            result = subprocess.run(["import", "-silent", "-window", str(window), "rgb:-"],
                                    env=self.env, capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 and result.stdout else None

    def settled(self, window, what, unlike=None, timeout=60):
        """Waits until the window is drawn and its pixels stay the same over two looks (and,
        given `unlike`, differ from those): a dialog that has painted its page has also
        taken its keyboard focus, so keys sent now reach the page that is shown. Returns
        the pixels."""
        last = [None]

        def still():
            now = self.image(window)
            # A window mapped but not painted yet is one flat colour.
            drawn = now is not None and len(set(now[::61])) > 1
            same = drawn and now == last[0] and now != unlike
            last[0] = now
            return now if same else None
        return wait_for(still, timeout, what)

    def key(self, window, *keys):
        subprocess.run(["xdotool", "key", "--window", str(window), *keys], env=self.env,
                       capture_output=True, timeout=30)

    def launches(self):
        lines = []
        for name in sorted(os.listdir(self.launch_dir)):
            with open(os.path.join(self.launch_dir, name), encoding="utf-8",
                      errors="replace") as f:
                lines += [line.strip() for line in f if line.strip()]
        return lines

    def close(self):
        subprocess.run([args.wineserver, "-k"], env=self.env, capture_output=True)
        self.xvfb.terminate()
        self.xvfb.wait()


# --- the installers' own files ------------------------------------------------------------------

def check_setup_executable(path, version, description):
    pe = windows_files.PortableExecutable(path)
    check(pe.machine == AMD64, f"{path}: machine {pe.machine:#x}")
    check(pe.subsystem == 2, f"{path}: subsystem {pe.subsystem} (2 is Windows GUI)")
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    check(pe.fixed_version == (numbers, numbers), f"{path}: fixed versions {pe.fixed_version}")
    expected = {"ProductName": config["PRODUCT_NAME"], "ProductVersion": version,
                "FileVersion": version, "CompanyName": config["COMPANY_NAME"],
                "FileDescription": description, "LegalCopyright": config["COPYRIGHT"]}
    check(pe.strings == expected, f"{path}: version strings {pe.strings}, expected {expected}")
    # A per-user installer asks for no elevation.
    check(pe.requested_execution_level() == "asInvoker",
          f"{path}: requested execution level {pe.requested_execution_level()}")
    check(sorted(pe.icon_images()) == sorted(windows_files.ico_images(config["ICON"])),
          f"{path}: the icon images are not those of {config['ICON']}")
    check(pe.signature_size == 0, f"{path}: signed, but no signing was configured")


def msi_table(path, table):
    out = subprocess.run(["msiinfo", "export", path, table], capture_output=True, text=True,
                         check=True).stdout
    rows = [line.split("\t") for line in out.splitlines()[3:] if line]
    return rows


def check_msi_file(path, version):
    properties = dict((row[0], row[1]) for row in msi_table(path, "Property"))
    for name, value in (("ProductName", config["PRODUCT_NAME"]), ("ProductVersion", version),
                        ("Manufacturer", config["PUBLISHER"]),
                        ("UpgradeCode", "{" + config["UPGRADE_CODE"] + "}"),
                        ("ALLUSERS", "1"), ("ARPNOMODIFY", "1"), ("ARPNOREPAIR", "1"),
                        ("ARPPRODUCTICON", "ProductIcon"),
                        ("ARPURLINFOABOUT", config["ABOUT_URL"]),
                        ("ARPHELPLINK", config["HELP_URL"])):
        check(properties.get(name) == value,
              f"{path}: property {name} is {properties.get(name)!r}, expected {value!r}")
    summary = subprocess.run(["msiinfo", "suminfo", path], capture_output=True, text=True,
                             check=True).stdout
    check(re.search(r"^Template: x64;1033$", summary, re.M),
          f"{path}: not an x64 package: {summary}")
    # File: id, component, name (short|long), size, version, language, attributes, sequence.
    files = {row[2].split("|")[-1]: row for row in msi_table(path, "File")}
    check(sorted(files) == sorted([config["EXE_NAME"], NOTICES]), f"{path}: files {files}")
    exe = files[config["EXE_NAME"]]
    check(int(exe[3]) == os.path.getsize(args.staged),
          f"{path}: the executable's size {exe[3]} is not the staged one's")
    file_version = ".".join(str(n) for n in
                            windows_files.PortableExecutable(args.staged).fixed_version[0])
    check(exe[4] == file_version,
          f"{path}: the executable's File.Version is {exe[4]!r}, its version resource says "
          f"{file_version}")
    check(int(files[NOTICES][3]) == os.path.getsize(staged_notices()),
          f"{path}: the notices' size {files[NOTICES][3]} is not the staged one's")
    shortcuts = msi_table(path, "Shortcut")
    check(len(shortcuts) == 1 and shortcuts[0][1] == "ProgramMenuFolder"
          and shortcuts[0][2] == config["PRODUCT_NAME"], f"{path}: shortcuts {shortcuts}")
    return properties["ProductCode"]


def staged_notices():
    return os.path.join(os.path.dirname(args.staged), NOTICES)


def build_older(version):
    """Installers of an older version from the same sources, beside the current ones."""
    out = os.path.join(args.work, f"installers-{version}")
    subprocess.run(["cmake", f"-DCONFIG={args.config}", f"-DVERSION={version}",
                    f"-DOUT_DIR={out}", f"-DWORK_DIR={os.path.join(args.work, 'package-work')}",
                    "-P", os.path.join(config["SOURCE_DIR"], "packaging", "windows",
                                       "package.cmake")],
                   check=True, stdout=subprocess.DEVNULL)
    name = config["PRODUCT_NAME"]
    return (os.path.join(out, f"{name}-{version}-x64-setup.exe"),
            os.path.join(out, f"{name}-{version}-x64.msi"))


# --- the installed program ----------------------------------------------------------------------

def check_program_runs(wine, exe_windows_path):
    """Without a runtime the program shows its dialog and ends with 101; with the stand-in
    runtime it opens its window and ends with 0 when the window closes."""
    err_path = os.path.join(wine.dir, "no-runtime.err")
    process = wine.start(exe_windows_path, stderr_path=err_path)
    dialog = wait_for(lambda: (wine.windows("Error") or [None])[0], 60,
                      "the missing-runtime dialog")
    wine.settled(dialog, "the missing-runtime dialog to be drawn")
    wine.key(dialog, "Return")
    try:
        status = process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure("the program did not end after its dialog was dismissed")
    err = open(err_path, encoding="utf-8", errors="replace").read().replace("\r", "").rstrip("\n")
    check(status == 101, f"without a runtime: exit status {status}, expected 101")
    check(err == PREFIX_TEXT + "could not find the WebView2 Runtime",
          f"without a runtime: standard error [{err}]")

    wine.reg("add", STABLE_CLIENT, "/v", "EBWebView", "/t", "REG_SZ", "/d",
             wine.windows_path(args.fake_runtime), "/f")
    log = os.path.join(wine.dir, "fake-runtime.log")
    result = wine.run(exe_windows_path, timeout=90, check_status=False,
                      extra_env={"ZELVARA_FAKE_RUNTIME_LOG": wine.windows_path(log),
                                 "ZELVARA_FAKE_RUNTIME_RESULT": "0"})
    wine.reg("delete", STABLE_CLIENT, "/f")
    check(result.returncode == 0,
          f"with the stand-in runtime: exit status {result.returncode}, stderr "
          f"{result.stderr.decode(errors='replace')}")
    lines = open(log, encoding="utf-8", errors="replace").read().replace("\r", "").splitlines() \
        if os.path.exists(log) else []
    for line in ("navigate=http://zelvara.localhost/index.html", "controller.close=1"):
        check(line in lines, f"with the stand-in runtime: no [{line}] in {lines}")
    os.remove(log)


# --- NSIS ---------------------------------------------------------------------------------------

def nsis_key():
    return rf"HKCU\{UNINSTALL}\{config['APP_ID']}"


def check_nsis_installed(wine, install_dir, version):
    exe = install_dir + "\\" + config["EXE_NAME"]
    uninstaller = install_dir + "\\uninstall.exe"
    check(open(wine.unix_path(exe), "rb").read() == open(args.staged, "rb").read(),
          f"{exe} is not the staged executable")
    check_setup_executable(wine.unix_path(uninstaller), version,
                           f"{config['PRODUCT_NAME']} Setup")
    check(sorted(os.listdir(wine.unix_path(install_dir))) ==
          sorted([config["EXE_NAME"], "uninstall.exe", NOTICES]),
          f"files in {install_dir}: {os.listdir(wine.unix_path(install_dir))}")
    notices = install_dir + "\\" + NOTICES
    check(open(wine.unix_path(notices), "rb").read() == open(staged_notices(), "rb").read(),
          f"{notices} is not the staged notices file")

    link = wine.unix_path(wine.programs_menu + "\\" + config["PRODUCT_NAME"] + ".lnk")
    check(os.path.isfile(link), "no Start-menu shortcut")
    shortcut = windows_files.read_shortcut(link)
    check(shortcut["target"].lower() == exe.lower(), f"the shortcut points at {shortcut}")
    check(shortcut.get("icon_location", "").lower() == exe.lower()
          and shortcut["icon_index"] == 0, f"the shortcut's icon: {shortcut}")

    values = wine.reg_values(nsis_key())
    check(values is not None, f"no key {nsis_key()}")
    size = sum(os.path.getsize(wine.unix_path(p)) for p in (exe, uninstaller, notices))
    expected = {
        "DisplayName": ("REG_SZ", config["PRODUCT_NAME"]),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", config["PUBLISHER"]),
        "DisplayIcon": ("REG_SZ", exe + ",0"),
        "InstallLocation": ("REG_SZ", install_dir),
        "UninstallString": ("REG_SZ", f'"{uninstaller}" _?={install_dir}'),
        "QuietUninstallString": ("REG_SZ", f'"{uninstaller}" /S _?={install_dir}'),
        "URLInfoAbout": ("REG_SZ", config["ABOUT_URL"]),
        "HelpLink": ("REG_SZ", config["HELP_URL"]),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }
    estimated = values.pop("EstimatedSize", ("", "0"))
    check(values == expected, f"uninstall values {values}, expected {expected}")
    check(estimated[0] == "REG_DWORD" and abs(int(estimated[1], 16) - size / 1024) <= 2,
          f"EstimatedSize {estimated} for {size} bytes")


def nsis_uninstall(wine, extra=(), expect_status=0):
    """Runs the registered QuietUninstallString, as deployment tools do, and trusts what it
    returns: with status 0 the work is done when it returns (only the uninstaller's own file
    may still be going) and, once every program has ended, nothing new is left on the disk."""
    values = wine.reg_values(nsis_key())
    quiet = values["QuietUninstallString"][1]
    install_dir = values["InstallLocation"][1]
    m = re.match(r'^"([^"]+)" /S _\?=(\S+)$', quiet)
    check(m is not None and m.group(2) == install_dir, f"QuietUninstallString {quiet}")
    before = wine.all_files()
    # _?= takes the rest of the command line and must come last.
    result = wine.run(m.group(1), "/S", *extra, "_?=" + m.group(2), check_status=False)
    check(result.returncode == expect_status,
          f"quiet uninstall: status {result.returncode}, expected {expect_status}")
    if expect_status != 0:
        return
    exe = install_dir + "\\" + config["EXE_NAME"]
    link = wine.programs_menu + "\\" + config["PRODUCT_NAME"] + ".lnk"
    check(not os.path.exists(wine.unix_path(exe)), "the executable is still there on return")
    check(not os.path.exists(wine.unix_path(link)), "the shortcut is still there on return")
    check(wine.reg_values(nsis_key()) is None, "the uninstall entry is still there on return")
    wine.wait()
    check(wine.all_files() - before == set(),
          f"new files after the uninstall: {sorted(wine.all_files() - before)}")


def check_nothing_left(wine, profile_kept):
    profile = wine.local_app_data + "\\" + config["APP_ID"]
    marker = profile + "\\EBWebView\\Default\\marker.txt"
    left = [p for p in wine.files_named("zelvara") if not (
        profile_kept and p.lower().startswith(
            os.path.relpath(wine.unix_path(profile), wine.prefix).lower()))]
    check(left == [], f"files left behind: {left}")
    check(os.path.isfile(wine.unix_path(marker)) == profile_kept,
          f"the profile folder was {'removed' if profile_kept else 'kept'}")
    check(wine.registry_mentions("zelvara") == [],
          f"registry left behind: {wine.registry_mentions('zelvara')}")
    check(not os.path.exists(wine.unix_path(wine.local_app_data + "\\Programs")),
          "the emptied Programs folder is still there")


def make_profile(wine):
    marker = wine.unix_path(wine.local_app_data + "\\" + config["APP_ID"] +
                            "\\EBWebView\\Default\\marker.txt")
    os.makedirs(os.path.dirname(marker), exist_ok=True)
    with open(marker, "w") as f:
        f.write("the user's data\n")


def test_nsis_silent(setup, older_setup):
    wine = Wine("nsis")
    try:
        default_dir = wine.local_app_data + "\\Programs\\" + config["PRODUCT_NAME"]
        step("NSIS: silent install")
        before = set(wine.visible_windows())
        result = wine.run(setup, "/S", timeout=120, check_status=False)
        check(result.returncode == 0, f"silent install: status {result.returncode}")
        check(set(wine.visible_windows()) <= before, "the silent install left a window open")
        check_nsis_installed(wine, default_dir, config["VERSION_DEFAULT"])

        step("NSIS: the installed program runs")
        check_program_runs(wine, default_dir + "\\" + config["EXE_NAME"])

        step("NSIS: installing the same version again over a running copy")
        closed = os.path.join(wine.dir, "running-copy-closed.txt")
        running = wine.start(args.running_copy, wine.windows_path(closed))
        wait_for(lambda: wine.windows("running copy"), 60, "the running copy's window")
        result = wine.run(setup, "/S", timeout=120, check_status=False)
        check(result.returncode == 0, f"second install: status {result.returncode}")
        try:
            running.wait(30)
        except subprocess.TimeoutExpired:
            running.kill()
            raise Failure("the silent install did not close the running copy")
        check(os.path.exists(closed), "the running copy did not close through WM_CLOSE")
        check_nsis_installed(wine, default_dir, config["VERSION_DEFAULT"])

        step("NSIS: the quiet uninstall fails, removing nothing, while a copy will not close")
        stuck = wine.start(args.running_copy, wine.windows_path(closed), "stay")
        try:
            wait_for(lambda: wine.windows("running copy"), 60, "the running copy's window")
            nsis_uninstall(wine, expect_status=3)
            check_nsis_installed(wine, default_dir, config["VERSION_DEFAULT"])
        finally:
            stuck.kill()
            stuck.wait()

        step("NSIS: install and uninstall fail, changing nothing, while a copy without a "
             "window runs")
        exe = default_dir + "\\" + config["EXE_NAME"]
        windowless = wine.start(exe)
        try:
            dialog = wait_for(lambda: (wine.windows("Error") or [None])[0], 60,
                              "the missing-runtime dialog of the installed program")
            result = wine.run(setup, "/S", timeout=120, check_status=False)
            check(result.returncode == 3,
                  f"install over a copy without a window: status {result.returncode}, expected 3")
            nsis_uninstall(wine, expect_status=3)
            check_nsis_installed(wine, default_dir, config["VERSION_DEFAULT"])
            wine.key(dialog, "Return")
            windowless.wait(30)
        finally:
            if windowless.poll() is None:
                windowless.kill()
                windowless.wait()

        step("NSIS: silent uninstall keeps the profile folder")
        make_profile(wine)
        nsis_uninstall(wine)
        check_nothing_left(wine, profile_kept=True)

        step("NSIS: an older version elsewhere is upgraded where it is")
        # NSIS takes /D= unquoted, so the test folder has no space in its name.
        custom_dir = r"C:\Apps\ZelvaraDesktop"
        result = wine.run(older_setup, "/S", "/D=" + custom_dir, timeout=120, check_status=False)
        check(result.returncode == 0, f"older install: status {result.returncode}")
        check(wine.reg_values(nsis_key())["DisplayVersion"][1] == "0.0.1", "older version")
        result = wine.run(setup, "/S", timeout=120, check_status=False)
        check(result.returncode == 0, f"upgrade: status {result.returncode}")
        check_nsis_installed(wine, custom_dir, config["VERSION_DEFAULT"])
        check(not os.path.exists(wine.unix_path(default_dir)),
              "the upgrade installed into the default folder as well")

        step("NSIS: the older version refuses, silently, to go over the newer one")
        before = set(wine.visible_windows())
        result = wine.run(older_setup, "/S", timeout=120, check_status=False)
        check(result.returncode == NEWER_INSTALLED,
              f"silent downgrade: status {result.returncode}, expected {NEWER_INSTALLED}")
        check(set(wine.visible_windows()) <= before, "the refused downgrade left a window open")
        check_nsis_installed(wine, custom_dir, config["VERSION_DEFAULT"])

        step("NSIS: /REMOVEPROFILE removes the profile folder too")
        nsis_uninstall(wine, ["/REMOVEPROFILE"])
        check_nothing_left(wine, profile_kept=False)
        check(not os.path.exists(wine.unix_path(custom_dir)), f"{custom_dir} is still there")
    finally:
        wine.close()


def test_nsis_interactive(setup, older_setup):
    """The installer in Russian, clicked through with the keyboard: it offers the runtime's
    download page, which goes to the system's handler. An older version says why it stops."""
    wine = Wine("nsis-ru", language="ru_RU.UTF-8")
    try:
        step("NSIS: interactive install in Russian")
        process = wine.start(setup)
        title = f"Установка {config['PRODUCT_NAME']}"
        window = wait_for(lambda: (wine.windows(title) or [None])[0], 60,
                          f"a window titled {title!r}")
        welcome = wine.settled(window, "the welcome page to be drawn")
        wine.key(window, "Return")  # welcome page: Next
        wine.settled(window, "the folder page to be drawn", unlike=welcome)
        wine.key(window, "Return")  # folder page: Install
        # The runtime prompt is a second window with the installer's title.
        prompt = wait_for(lambda: ([w for w in wine.windows(title)
                                    if w != window] or [None])[0], 60,
                          "the runtime prompt")
        wine.settled(prompt, "the runtime prompt to be drawn")
        wine.key(prompt, "Return")  # Yes
        wait_for(lambda: wine.launches(), 30, "the download page handed to the system")
        check(wine.launches() == [f"launch={config['RUNTIME_URL']}"],
              f"handed to the system: {wine.launches()}")
        wait_for(lambda: prompt not in wine.windows(title), 30, "the prompt to close")
        wine.settled(window, "the finish page to be drawn")
        # Without a window manager the keyboard focus does not come back after the prompt; a
        # click on the page's text brings it back to the installer's window. Nothing shows
        # when the focus has arrived, so Return (Finish: nothing to run without a runtime)
        # is pressed again until the installer ends.
        status = None
        deadline = time.monotonic() + 60
        while status is None and time.monotonic() < deadline:
            subprocess.run(["xdotool", "mousemove", "--window", str(window), "300", "100",
                            "click", "1"], env=wine.env, capture_output=True, timeout=30)
            wine.key(window, "Return")
            try:
                status = process.wait(3)
            except subprocess.TimeoutExpired:
                pass
        if status is None:
            process.kill()
            raise Failure("the interactive installer did not finish")
        check(status == 0, f"interactive install: status {status}")
        wine.wait()
        check(wine.launches() == [f"launch={config['RUNTIME_URL']}"],
              f"after Finish, handed to the system: {wine.launches()}")
        default_dir = wine.local_app_data + "\\Programs\\" + config["PRODUCT_NAME"]
        check_nsis_installed(wine, default_dir, config["VERSION_DEFAULT"])

        step("NSIS: in English on an English system; with a runtime, no prompt and a Run box")
        # The stand-in runtime registered as the loader finds it: the installer must find it
        # too, ask nothing, and start the program from its last page.
        wine.reg("add", STABLE_CLIENT, "/v", "EBWebView", "/t", "REG_SZ", "/d",
                 wine.windows_path(args.fake_runtime), "/f")
        log = os.path.join(wine.dir, "fake-runtime.log")
        english = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                   "ZELVARA_FAKE_RUNTIME_LOG": wine.windows_path(log),
                   "ZELVARA_FAKE_RUNTIME_RESULT": "0"}
        title = f"{config['PRODUCT_NAME']} Setup"
        process = wine.start(setup, extra_env=english)
        try:
            window = wait_for(lambda: (wine.windows(title) or [None])[0], 60,
                              f"a window titled {title!r}")
            wine.settled(window, "the welcome page to be drawn")
            wine.key(window, "Return")  # welcome page: Next; the folder page is skipped
            # Return on the last page (Finish, with "Run Zelvara" ticked) starts the program;
            # before that page it does nothing. A second window would be the runtime prompt.
            deadline = time.monotonic() + 90
            while not os.path.exists(log) and time.monotonic() < deadline:
                check(len(wine.windows(title)) <= 1, "the installer asked for a runtime")
                time.sleep(2)
                wine.key(window, "Return")
            check(os.path.exists(log), "the program was not started from the last page")
            status = process.wait(60)
            check(status == 0, f"upgrade install: status {status}")
            wine.wait()
        finally:
            if process.poll() is None:
                process.kill()
        lines = open(log, encoding="utf-8", errors="replace").read().replace("\r", "")
        check("controller.close=1" in lines.splitlines(),
              f"the program started from the installer did not run through: {lines}")
        check(wine.launches() == [f"launch={config['RUNTIME_URL']}"],
              f"the upgrade handed something to the system: {wine.launches()}")
        check_nsis_installed(wine, default_dir, config["VERSION_DEFAULT"])

        step("NSIS: an older version, run by hand, says why it stops (in Russian)")
        title = f"Установка {config['PRODUCT_NAME']}"
        process = wine.start(older_setup)
        try:
            message = wait_for(lambda: (wine.windows(title) or [None])[0], 60,
                               f"a message titled {title!r}")
            wine.settled(message, "the message to be drawn")
            wine.key(message, "Return")  # OK
            status = process.wait(60)
        finally:
            if process.poll() is None:
                process.kill()
        check(status == NEWER_INSTALLED,
              f"refused downgrade: status {status}, expected {NEWER_INSTALLED}")
        check_nsis_installed(wine, default_dir, config["VERSION_DEFAULT"])
    finally:
        wine.close()


# --- MSI ----------------------------------------------------------------------------------------

def check_msi_installed(wine, product_code, version):
    install_dir = "C:\\Program Files\\" + config["PRODUCT_NAME"]
    exe = install_dir + "\\" + config["EXE_NAME"]
    check(open(wine.unix_path(exe), "rb").read() == open(args.staged, "rb").read(),
          f"{exe} is not the staged executable")
    notices = install_dir + "\\" + NOTICES
    check(open(wine.unix_path(notices), "rb").read() == open(staged_notices(), "rb").read(),
          f"{notices} is not the staged notices file")
    # Windows Installer puts a per-machine package's ProgramMenuFolder in the all-users Start
    # menu; Wine's resolves it to the installing user's menu whatever ALLUSERS says.
    name = config["PRODUCT_NAME"] + ".lnk"
    links = [wine.unix_path(folder + "\\" + name) for folder in
             (r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs", wine.programs_menu)]
    links = [link for link in links if os.path.isfile(link)]
    check(len(links) == 1, "no Start-menu shortcut, or one in both menus")
    link = links[0]
    shortcut = windows_files.read_shortcut(link)
    check(shortcut["target"].lower() == exe.lower(), f"the shortcut points at {shortcut}")
    values = wine.reg_values(rf"HKLM\{UNINSTALL}\{product_code}")
    check(values is not None, f"no uninstall entry {product_code}")
    check(values.get("DisplayName", ("", ""))[1] == config["PRODUCT_NAME"]
          and values.get("DisplayVersion", ("", ""))[1] == version
          and values.get("Publisher", ("", ""))[1] == config["PUBLISHER"]
          and values.get("InstallLocation", ("", ""))[1].rstrip("\\") == install_dir
          and values.get("URLInfoAbout", ("", ""))[1] == config["ABOUT_URL"]
          and values.get("HelpLink", ("", ""))[1] == config["HELP_URL"],
          f"uninstall entry {values}")
    return exe


def test_msi(msi, older_msi, product_code, older_code):
    wine = Wine("msi")
    try:
        step("MSI: msiexec /i /qn")
        result = wine.run("msiexec", "/i", wine.windows_path(msi), "/qn", timeout=180,
                          check_status=False)
        check(result.returncode == 0, f"msiexec /i: status {result.returncode}")
        wine.wait()
        exe = check_msi_installed(wine, product_code, config["VERSION_DEFAULT"])

        step("MSI: the installed program runs")
        check_program_runs(wine, exe)

        step("MSI: msiexec /x /qn keeps the profile folder and leaves nothing else")
        make_profile(wine)
        result = wine.run("msiexec", "/x", wine.windows_path(msi), "/qn", timeout=180,
                          check_status=False)
        check(result.returncode == 0, f"msiexec /x: status {result.returncode}")
        wine.wait()
        check_nothing_left(wine, profile_kept=True)

        step("MSI: a later version replaces an older one")
        result = wine.run("msiexec", "/i", wine.windows_path(older_msi), "/qn", timeout=180,
                          check_status=False)
        check(result.returncode == 0, f"msiexec /i (older): status {result.returncode}")
        wine.wait()
        check(wine.reg_values(rf"HKLM\{UNINSTALL}\{older_code}") is not None,
              "the older version is not registered")
        result = wine.run("msiexec", "/i", wine.windows_path(msi), "/qn", timeout=180,
                          check_status=False)
        check(result.returncode == 0, f"msiexec /i (upgrade): status {result.returncode}")
        wine.wait()
        check(wine.reg_values(rf"HKLM\{UNINSTALL}\{older_code}") is None,
              "the older version is still registered after the upgrade")
        check_msi_installed(wine, product_code, config["VERSION_DEFAULT"])
        result = wine.run("msiexec", "/x", wine.windows_path(msi), "/qn", timeout=180,
                          check_status=False)
        check(result.returncode == 0, f"msiexec /x: status {result.returncode}")
        wine.wait()
        check_nothing_left(wine, profile_kept=True)
    finally:
        wine.close()


def main():
    global args, config
    parser = argparse.ArgumentParser()
    for name in ("config", "packages", "staged", "wine", "wineserver", "recorder",
                 "fake-runtime", "running-copy", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--only", choices=["static", "nsis", "interactive", "msi"])
    args = parser.parse_args()
    config = read_config(args.config)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    name, version = config["PRODUCT_NAME"], config["VERSION_DEFAULT"]
    setup = os.path.join(args.packages, f"{name}-{version}-x64-setup.exe")
    msi = os.path.join(args.packages, f"{name}-{version}-x64.msi")
    try:
        step("the installers' own files")
        check_setup_executable(setup, version, f"{name} Setup")
        product_code = check_msi_file(msi, version)
        step("installers of an older version")
        older_setup, older_msi = build_older("0.0.1")
        check_setup_executable(older_setup, "0.0.1", f"{name} Setup")
        older_code = check_msi_file(older_msi, "0.0.1")
        check(older_code != product_code, "the older MSI has the same product code")
        if args.only in (None, "nsis"):
            test_nsis_silent(Wine.windows_path(setup), Wine.windows_path(older_setup))
        if args.only in (None, "interactive"):
            test_nsis_interactive(Wine.windows_path(setup), Wine.windows_path(older_setup))
        if args.only in (None, "msi"):
            test_msi(msi, older_msi, product_code, older_code)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    step("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
