#!/usr/bin/env bash
# Runs the real zelvara-desktop.exe under Wine (and Xvfb where a window or dialog appears) and
# checks exit statuses and the exact failure reports on standard error.
#
# Usage: run_executable.sh WINE WINESERVER EXE SPAWN_WITH_ENV RECORD_LAUNCH FAKE_RUNTIME_FOLDER
#                          FAKE_RUNTIME_VERSION ARTIFACTS
# Expects WINEPREFIX (booted) and the other Wine variables in the environment. Screenshots go
# to ARTIFACTS.
set -uo pipefail

wine=$1 wineserver=$2 exe=$3 spawn=$4 recorder=$5 fake_folder=$6 fake_version=$7 artifacts=$8
mkdir -p "${artifacts}"
work=$(mktemp -d)
failures=0
prefix="Failed to setup app: error encountered during setup hook: "
https_text="ZELVARA_URL must be HTTPS (HTTP is allowed only for localhost in debug builds)"
stable_key='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# start OUT ERR COMMAND...: runs COMMAND, a Windows program under Wine, with a time limit and
# its output in OUT and ERR, and returns its exit status. Wine's own start-up failures end a
# program with status 1 and, with its messages off, without a word; the program itself never
# ends that way (it reports every failure, and a crash ends with the exception's code). Such a
# start is reported and tried once more, so that it is never taken for the program's answer.
start() {
  local out=$1 err=$2; shift 2
  timeout 60 "$@" >"${out}" 2>"${err}" </dev/null
  local status=$?
  if [ "${status}" -eq 1 ] && [ ! -s "${err}" ]; then
    echo "NOTE: [$*] ended with status 1 and no output; starting it once more"
    timeout 60 "$@" >"${out}" 2>"${err}" </dev/null
    status=$?
  fi
  return "${status}"
}

# Wine's desktop takes the display of the process that starts it: begin with no Wine process
# left over from a run without a display, and leave none behind.
"${wineserver}" -k >/dev/null 2>&1
"${wineserver}" -w >/dev/null 2>&1
# The server is started here, persistent, with its own log: one that is not starts to shut
# down 3 s after the last program ended, and a program that starts just then can be ended with
# status 1 without a word.
start_server() {
  "${wineserver}" -p >>"${work}/wineserver.log" 2>&1 </dev/null ||
    fail "the Wine server did not start"
}

# A private X server for the cases that open a window or a dialog.
exec 3>"${work}/display"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp >"${work}/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "${work}/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "${work}/display")"
start_server
handler_key() { echo "HKLM\\Software\\Classes\\$1\\shell\\open\\command"; }
set_handlers() {
  for scheme in https http mailto; do
    "${wine}" reg add "$(handler_key "${scheme}")" /ve /t REG_SZ /d "$1" /f >/dev/null 2>&1 ||
      fail "could not set the ${scheme} handler"
  done
}
cleanup() {
  "${wine}" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
  set_handlers '"C:\windows\system32\winebrowser.exe" "%1"'
  "${wine}" reg delete "${stable_key}" /f >/dev/null 2>&1
  "${wineserver}" -k >/dev/null 2>&1
  kill "${xvfb}" 2>/dev/null
  rm -rf "${work}"
}
trap cleanup EXIT

# run NAME EXPECTED_STATUS EXPECTED_STDERR COMMAND... : the whole of standard error must match.
run() {
  local name=$1 status=$2 expected=$3; shift 3
  start "${work}/${name}.out" "${work}/${name}.err" "$@"
  local actual=$?
  [ "${actual}" -eq "${status}" ] || fail "${name}: exit status ${actual}, expected ${status}"
  local err; err=$(tr -d '\r' <"${work}/${name}.err")
  [ "${err}" == "${expected}" ] || fail "${name}: standard error was [${err}], expected [${expected}]"
  [ ! -s "${work}/${name}.out" ] || fail "${name}: wrote to standard output"
}

# Target URL values that end start-up before any window exists.
ZELVARA_URL=http://example.com/ run http 101 "${prefix}${https_text}" "${wine}" "${exe}"
ZELVARA_URL=http://localhost:8080/ run http_localhost 101 "${prefix}${https_text}" \
  "${wine}" "${exe}"
ZELVARA_URL= run empty 101 "${prefix}relative URL without a base" "${wine}" "${exe}"
ZELVARA_URL=$' \t ' run white_space 101 "${prefix}relative URL without a base" "${wine}" "${exe}"
ZELVARA_URL=http://example.com/ run arguments_ignored 101 "${prefix}${https_text}" \
  "${wine}" "${exe}" https://example.com/ --help
ZELVARA_URL='https://exa mple.com/' run invalid_host 101 \
  "${prefix}invalid domain character" "${wine}" "${exe}"
# Wine has no icu.dll, so an international name cannot be converted.
ZELVARA_URL='https://bücher.example/' run international_host 101 \
  "${prefix}invalid international domain name" "${wine}" "${exe}"

# No runtime installed: the task dialog appears, its link goes to the system's handler, OK
# dismisses it, and start-up fails.
unset ZELVARA_URL
set_handlers "\"Z:${recorder//\//\\}\" \"%1\""
export ZELVARA_FAKE_RUNTIME_LOG="Z:${work//\//\\}\\fake-runtime.log"
mkdir -p "${work}/launches"
export ZELVARA_TEST_LAUNCH_DIR="Z:${work//\//\\}\\launches"
launches() { cat "${work}"/launches/launch-*.txt 2>/dev/null | tr -d '\r' | sort; }
"${wine}" reg delete "${stable_key}" /f >/dev/null 2>&1
( "${wine}" "${exe}" >"${work}/no_runtime.out" 2>"${work}/no_runtime.err" </dev/null
  echo $? >"${work}/no_runtime.status" ) &
runner=$!
if window=$(timeout 60 xdotool search --sync --name '^Error$' 2>/dev/null | head -n 1) &&
   [ -n "${window}" ]; then
  sleep 1
  import -window root "${artifacts}/missing-runtime-dialog.png" 2>/dev/null ||
    fail "no_runtime: screenshot failed"
  # Tab moves the focus from OK to the link; Return follows it.
  xdotool key --window "${window}" Tab Return >/dev/null 2>&1
  for _ in $(seq 50); do
    [ -n "$(launches)" ] && break
    sleep 0.1
  done
  [ "$(launches)" == "launch=https://developer.microsoft.com/microsoft-edge/webview2/" ] ||
    fail "no_runtime: the link handed over [$(launches)]"
  # Without a window manager the dialog does not get the keyboard back after the hand-off, so
  # OK is clicked: the button sits in the dialog's lower right corner.
  eval "$(xdotool getwindowgeometry --shell "${window}")"
  xdotool mousemove --window "${window}" $((WIDTH - 48)) $((HEIGHT - 17)) click 1 >/dev/null 2>&1 ||
    fail "no_runtime: no click sent"
else
  fail "no_runtime: no window titled 'Error' appeared"
fi
if ! timeout 30 tail --pid="${runner}" -f /dev/null; then
  fail "no_runtime: the program did not end after the dialog"
  kill "${runner}" 2>/dev/null
fi
[ "$(cat "${work}/no_runtime.status" 2>/dev/null)" == 101 ] ||
  fail "no_runtime: exit status $(cat "${work}/no_runtime.status" 2>/dev/null)"
err=$(tr -d '\r' <"${work}/no_runtime.err")
[ "${err}" == "${prefix}could not find the WebView2 Runtime" ] ||
  fail "no_runtime: standard error was [${err}]"
rm -f "${work}/fake-runtime.log" "${work}"/launches/*

# A runtime that refuses to create an environment: the loader reaches its entry point with our
# arguments, and the refusal ends start-up through the set-up failure report.
"${wine}" reg add "${stable_key}" /v EBWebView /t REG_SZ /d "${fake_folder}" /f >/dev/null 2>&1 ||
  fail "fake_runtime: reg add failed"
export ZELVARA_FAKE_RUNTIME_RESULT=80070005
# The system's description of the error sits between the two fixed parts.
check_refused() {
  local name=$1
  local err; err=$(tr -d '\r' <"${work}/${name}.err")
  [[ "${err}" == "${prefix}failed to create the WebView2 environment: "?*" (0x80070005)" ]] ||
    fail "${name}: standard error was [${err}]"
}
start /dev/null "${work}/fake_runtime.err" "${wine}" "${exe}"
status=$?
[ "${status}" -eq 101 ] || fail "fake_runtime: exit status ${status}"
check_refused fake_runtime
log=$(tr -d '\r' <"${work}/fake-runtime.log" 2>/dev/null)
for line in "first=1" "type=0" "target=${fake_version}" \
            "args=--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"; do
  grep -qxF -- "${line}" <<<"${log}" || fail "fake_runtime: runtime did not get [${line}]: ${log}"
done
grep -qE '^udf=C:\\users\\[^\\]+\\AppData\\Local\\com\.zelvara\.desktop$' <<<"${log}" ||
  fail "fake_runtime: profile folder not under the local application data: ${log}"

# From a Windows parent: a value with an unpaired surrogate is not text, so the default target
# URL is used (start-up gets as far as the runtime); the same value without it is refused.
start /dev/null "${work}/surrogate.err" \
  "${wine}" "${spawn}" ZELVARA_URL 'http://example.com/\uD800' "${exe}"
status=$?
[ "${status}" -eq 101 ] || fail "surrogate: exit status ${status}"
check_refused surrogate
start /dev/null "${work}/spawned_http.err" \
  "${wine}" "${spawn}" ZELVARA_URL 'http://example.com/' "${exe}"
status=$?
[ "${status}" -eq 101 ] || fail "spawned_http: exit status ${status}"
[ "$(tr -d '\r' <"${work}/spawned_http.err")" == "${prefix}${https_text}" ] ||
  fail "spawned_http: standard error was [$(cat "${work}/spawned_http.err")]"

# A runtime with a (stand-in) web view: the window is built, the first document is served from
# the embedded assets, the page's navigations and new-window requests get the policy's answers,
# addresses that leave go to the system's handler, and closing the window ends with status 0.
# The local asset host is the program's own over https as over http: served, and never handed
# to the system's handler.
# Runtime calls that fail (after the "!") never let a local asset request reach the network nor
# a refused address load or open a window: the shell answers 500 when it cannot serve the
# asset, holds the request and stops loading when it cannot even answer, stops loading when a
# refused navigation cannot be cancelled, and holds a new-window request that cannot be marked
# handled.
rm -f "${work}/fake-runtime.log" "${work}"/launches/*
export ZELVARA_FAKE_RUNTIME_RESULT=0
css=http://zelvara.localhost/bootstrap.css
secure_css=https://zelvara.localhost/bootstrap.css
faults_answered=(get_request request_uri create_response:1 put_response:1)
faults_held=(create_response put_response)
export ZELVARA_FAKE_RUNTIME_NAVIGATIONS="https://app.zelvara.com/ https://www.app.zelvara.com/x?y#z \
HTTPS://Evil.Test/path http://app.zelvara.com/ mailto:someone@example.com tel:123 \
${css} ${secure_css} about:blank https://evil.test/cancel-fails!put_cancel \
${faults_answered[*]/#/${css}!} ${faults_held[*]/#/${css}!}"
popup=https://app.zelvara.com/popup!put_handled
export ZELVARA_FAKE_RUNTIME_NEW_WINDOWS="HTTPS://APP.zelvara.com/help about:blank ${popup}"
start /dev/null "${work}/web_view.err" "${wine}" "${exe}"
status=$?
[ "${status}" -eq 0 ] || fail "web_view: exit status ${status}"
[ ! -s "${work}/web_view.err" ] || fail "web_view: standard error [$(cat "${work}/web_view.err")]"
# The handler runs on its own; give it a moment to record the six hand-offs.
for _ in $(seq 100); do
  [ "$(launches | wc -l)" -ge 6 ] && break
  sleep 0.1
done
log=$(tr -d '\r' <"${work}/fake-runtime.log" 2>/dev/null)
expect_lines() {
  for line in "$@"; do
    grep -qxF -- "${line}" <<<"${log}" || fail "web_view: no line [${line}]"
  done
}
expect_lines \
  "setting.IsStatusBarEnabled=0" "setting.IsZoomControlEnabled=1" "setting.AreDevToolsEnabled=0" \
  "setting.AreHostObjectsAllowed=0" "setting.IsWebMessageEnabled=0" \
  "filter=http://zelvara.localhost/* context=0" "filter=https://zelvara.localhost/* context=0" \
  "script.defines_target_url=1" "script.before_navigate=1" \
  "navigate=http://zelvara.localhost/index.html" \
  "navigation=http://zelvara.localhost/index.html cancel=0" \
  "window.title=Zelvara" "window.small_icon=1" "window.big_icon=0" "window.class_icon=0" \
  "window.min_client=1080x680" "window.resizable=1" "focus=0" \
  "navigation=https://app.zelvara.com/ cancel=0" \
  "navigation=https://www.app.zelvara.com/x?y#z cancel=0" \
  "navigation=HTTPS://Evil.Test/path cancel=1" "navigation=http://app.zelvara.com/ cancel=1" \
  "navigation=mailto:someone@example.com cancel=1" "navigation=tel:123 cancel=1" \
  "navigation=${css} cancel=0" "navigation=${secure_css} cancel=0" \
  "navigation=about:blank cancel=0" \
  "new_window=HTTPS://APP.zelvara.com/help handled" "new_window=about:blank handled" \
  "new_window=${popup} held" "deferral.released=${popup} completed=0 closed=1" \
  "controller.close=1"
expect_lines "bounds=1440x900 client=1440x900"
expect_lines "navigation=https://evil.test/cancel-fails!put_cancel cancel=0 stopped=1"
for fault in "${faults_answered[@]}"; do
  expect_lines "resource=${css}!${fault} status=500 Internal Server Error body=0 headers="
done
for fault in "${faults_held[@]}"; do
  expect_lines "resource=${css}!${fault} held stopped=1" \
    "deferral.released=${css}!${fault} completed=0 closed=1"
done
! grep -E ' network( |$)' <<<"${log}" || fail "web_view: local asset requests went to the network"
grep -qxE "resource=http://zelvara.localhost/index.html status=200 OK body=[1-9][0-9]* \
headers=Content-Type: text/html\|\|Content-Security-Policy: default-src 'self'; style-src 'self'; \
img-src 'self' data:; script-src 'self' 'sha256-[A-Za-z0-9+/=]+'" <<<"${log}" ||
  fail "web_view: the start-up page was not served with its policy"
for sheet in "${css}" "${secure_css}"; do
  grep -qxE "resource=${sheet} status=200 OK body=[1-9][0-9]* headers=Content-Type: text/css" \
    <<<"${log}" || fail "web_view: ${sheet} was not served"
done
expected_launches=$(printf '%s\n' "launch=http://app.zelvara.com/" \
  "launch=https://app.zelvara.com/help" "launch=https://app.zelvara.com/popup" \
  "launch=https://evil.test/cancel-fails" "launch=https://evil.test/path" \
  "launch=mailto:someone@example.com")
[ "$(launches)" == "${expected_launches}" ] || fail "web_view: hand-offs were [$(launches)]"
cp "${work}/fake-runtime.log" "${artifacts}/web-view.log" 2>/dev/null

# A creation step whose completion handler throws (its first allocation fails) ends start-up
# through the set-up failure report, instead of leaving the window waiting for an answer.
export ZELVARA_FAKE_RUNTIME_NAVIGATIONS="" ZELVARA_FAKE_RUNTIME_NEW_WINDOWS=""
for row in "environment:failed to create the WebView2 environment" \
           "controller:failed to set up the web view"; do
  step=${row%%:*} text=${row#*:}
  rm -f "${work}/fake-runtime.log"
  ZELVARA_FAKE_RUNTIME_THROW=${step} start /dev/null "${work}/throw_${step}.err" \
    "${wine}" "${exe}"
  status=$?
  [ "${status}" -eq 101 ] || fail "throw_${step}: exit status ${status}"
  err=$(tr -d '\r' <"${work}/throw_${step}.err")
  [[ "${err}" == "${prefix}${text}: "?*" (0x8007000E)" ]] ||
    fail "throw_${step}: standard error was [${err}]"
  grep -qxF "${step}.invoke=0x8007000E failed_allocations=1" "${work}/fake-runtime.log" ||
    fail "throw_${step}: [$(grep -F "${step}." "${work}/fake-runtime.log" 2>/dev/null)]"
done

# An exception from the set-up's own code, outside every completion handler (here the first
# allocation once the runtime's entry point has returned fails), ends start-up through the
# set-up failure report as well, and the process ends normally.
rm -f "${work}/fake-runtime.log"
ZELVARA_FAKE_RUNTIME_THROW=returned start /dev/null "${work}/throw_returned.err" "${wine}" "${exe}"
status=$?
[ "${status}" -eq 101 ] || fail "throw_returned: exit status ${status}"
err=$(tr -d '\r' <"${work}/throw_returned.err")
[ "${err}" == "${prefix}std::bad_alloc" ] || fail "throw_returned: standard error was [${err}]"
grep -qxF "process_end.failed_allocations=1" "${work}/fake-runtime.log" ||
  fail "throw_returned: [$(grep -F "process_end." "${work}/fake-runtime.log" 2>/dev/null)]"

# At 150 % display scaling the logical sizes become 1.5 times as many pixels.
"${wine}" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
"${wineserver}" -k >/dev/null 2>&1
"${wineserver}" -w >/dev/null 2>&1
start_server
rm -f "${work}/fake-runtime.log"
export ZELVARA_FAKE_RUNTIME_NAVIGATIONS="" ZELVARA_FAKE_RUNTIME_NEW_WINDOWS=""
start /dev/null "${work}/scaled.err" "${wine}" "${exe}"
status=$?
[ "${status}" -eq 0 ] || fail "scaled: exit status ${status}"
log=$(tr -d '\r' <"${work}/fake-runtime.log" 2>/dev/null)
grep -qxF "bounds=2160x1350 client=2160x1350" <<<"${log}" ||
  fail "scaled: [$(grep '^bounds=' <<<"${log}")], expected a 2160x1350 client area"
grep -qxF "window.min_client=1620x1020" <<<"${log}" ||
  fail "scaled: [$(grep '^window.min_client=' <<<"${log}")], expected 1620x1020"
"${wine}" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
"${wineserver}" -k >/dev/null 2>&1

if [ "${failures}" -ne 0 ] && [ -s "${work}/wineserver.log" ]; then
  echo "The Wine server wrote:"; cat "${work}/wineserver.log"
fi
echo "${failures} failure(s)"
[ "${failures}" -eq 0 ]
