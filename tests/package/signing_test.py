#!/usr/bin/python3
"""Signing the executable and both installers with a throwaway certificate.

Usage: signing_test.py --config PACKAGE_CONFIG --wine WINE --wineserver WINESERVER --work DIR

Makes a self-signed code-signing certificate and a password-protected key, runs the packaging
with ZELVARA_SIGN_CERT, ZELVARA_SIGN_KEY and ZELVARA_SIGN_PASSWORD_FILE in the environment, and
checks that osslsigncode accepts the signature of the executable, the NSIS installer and the
MSI (against the throwaway certificate as the trusted root). The signed NSIS installer still
passes its own integrity check under Wine, and the uninstaller it writes is signed too.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

import windows_files


def verify(path, certificate):
    result = subprocess.run(["osslsigncode", "verify", "-in", path, "-CAfile", certificate],
                            capture_output=True, text=True)
    output = result.stdout + result.stderr
    problems = []
    if result.returncode != 0 or "Signature verification: ok" not in output:
        problems.append(f"{path}: osslsigncode verify failed ({result.returncode}):\n{output}")
    elif "CN=Zelvara test signing" not in output:
        problems.append(f"{path}: the signer is not the test certificate:\n{output}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    for name in ("config", "wine", "wineserver", "work"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    config = {m.group(1): m.group(2) for m in
              (re.match(r'set\((\w+) "(.*)"\)$', line.strip())
               for line in open(args.config, encoding="utf-8"))
              if m}
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    certificate = os.path.join(args.work, "certificate.pem")
    key = os.path.join(args.work, "key.pem")
    password = os.path.join(args.work, "password.txt")
    with open(password, "w") as f:
        f.write("throwaway password\n")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-keyout", key,
                    "-passout", f"file:{password}", "-out", certificate, "-days", "2",
                    "-subj", "/CN=Zelvara test signing",
                    "-addext", "keyUsage=critical,digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)

    out, work = os.path.join(args.work, "out"), os.path.join(args.work, "package-work")
    env = dict(os.environ, ZELVARA_SIGN_CERT=certificate, ZELVARA_SIGN_KEY=key,
               ZELVARA_SIGN_PASSWORD_FILE=password)
    result = subprocess.run(
        ["cmake", f"-DCONFIG={args.config}", f"-DOUT_DIR={out}", f"-DWORK_DIR={work}", "-P",
         os.path.join(config["SOURCE_DIR"], "packaging", "windows", "package.cmake")],
        env=env, capture_output=True, text=True)
    if result.returncode != 0:
        print(f"FAIL: packaging with signing: {result.stdout}{result.stderr}")
        return 1
    name, version = config["PRODUCT_NAME"], config["VERSION_DEFAULT"]
    executable = os.path.join(work, version, config["EXE_NAME"])
    setup = os.path.join(out, f"{name}-{version}-x64-setup.exe")
    msi = os.path.join(out, f"{name}-{version}-x64.msi")
    problems = []
    for path in (executable, setup, msi):
        problems += verify(path, certificate)
    streams = subprocess.run(["msiinfo", "streams", msi], capture_output=True,
                             text=True).stdout.split()
    if "\x05DigitalSignature" not in streams and "DigitalSignature" not in " ".join(streams):
        problems.append(f"{msi}: no DigitalSignature stream in {streams}")

    # The signed installer runs (its integrity check covers everything but the signature) and
    # installs a signed executable and a signed uninstaller.
    prefix = os.path.join(args.work, "prefix")
    wine_env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", DISPLAY="",
                    WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=",
                    HOME=os.path.join(args.work, "home"), DBUS_SESSION_BUS_ADDRESS="disabled:")
    os.makedirs(wine_env["HOME"])
    try:
        subprocess.run([args.wine, "wineboot", "-i"], env=wine_env, capture_output=True,
                       timeout=180)
        result = subprocess.run([args.wine, "Z:" + setup.replace("/", "\\"), "/S"],
                                env=wine_env, capture_output=True, timeout=180)
        if result.returncode != 0:
            problems.append(f"the signed installer failed under Wine ({result.returncode})")
        else:
            users = [u for u in os.listdir(os.path.join(prefix, "drive_c", "users"))
                     if u != "Public"]
            installed = os.path.join(prefix, "drive_c", "users", users[0], "AppData", "Local",
                                     "Programs", name)
            for file in (config["EXE_NAME"], "uninstall.exe"):
                path = os.path.join(installed, file)
                if not os.path.exists(path):
                    problems.append(f"{file} was not installed")
                    continue
                problems += verify(path, certificate)
                if windows_files.PortableExecutable(path).signature_size == 0:
                    problems.append(f"{file}: no certificate table")
    finally:
        subprocess.run([args.wineserver, "-k"], env=wine_env, capture_output=True)

    for problem in problems:
        print("FAIL:", problem)
    print(f"{len(problems)} problem(s)")
    if not problems:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
