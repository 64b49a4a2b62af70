#!/usr/bin/env python3
"""Drives headless Chromium through the dev server's Google consent page.

  chromium_consent.py --report FILE [--click allow|deny] URL

Opens URL in a fresh headless Chromium, clicks the button with that id when asked, waits for
the page the browser lands on and writes {"path": ..., "text": ...} of that page to FILE. The
address itself is never printed: it carries the flow's state. The browser is always stopped.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

import websocket

DEADLINE_SEC = 150
START_ATTEMPTS = 3
START_WAIT_SEC = 40


def start_browser(chromium):
    # A short folder of its own, whatever TMPDIR the test runs with: Chromium puts its
    # singleton socket in a folder under TMPDIR, and a Unix socket's address holds only 107
    # bytes (under a deep build folder the browser never opens its DevTools port).
    base = tempfile.mkdtemp(prefix="kivo-chr-", dir="/tmp" if os.path.isdir("/tmp") else None)
    profile = os.path.join(base, "profile")
    os.mkdir(profile, 0o700)
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-dev-shm-usage", "--user-data-dir=" + profile,
               "--remote-debugging-port=0", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    log = tempfile.TemporaryFile(prefix="kivo-chromium-log-")
    browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=log,
                               env=dict(os.environ, TMPDIR=base))
    return browser, base, log


def wait_for_port(browser, base, deadline):
    port_file = os.path.join(base, "profile", "DevToolsActivePort")
    while time.monotonic() < deadline:
        try:
            with open(port_file) as f:
                port = f.readline().strip()
            if port:
                return port
        except OSError:
            pass
        if browser.poll() is not None:
            return None
        time.sleep(0.1)
    return None


def log_tail(log):
    """The browser's last words, without anything that could carry the flow's state."""
    try:
        log.seek(0)
        lines = log.read().decode("utf-8", "replace").splitlines()
    except OSError:
        return ""
    kept = [line for line in lines[-20:] if "state=" not in line and "code=" not in line]
    return ("; the browser said:\n  " + "\n  ".join(kept)) if kept else ""


def stop_browser(browser, base, log):
    browser.terminate()
    try:
        browser.wait(10)
    except subprocess.TimeoutExpired:
        browser.kill()
        browser.wait()
    log.close()
    shutil.rmtree(base, ignore_errors=True)


def wait_for(what, probe, deadline):
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    raise TimeoutError("timed out waiting for " + what)


class Page:
    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=10, suppress_origin=True)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(method + ": " + message["error"].get("message", ""))
                return message.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--report", required=True)
    parser.add_argument("--click", choices=["allow", "deny"])
    parser.add_argument("url")
    args = parser.parse_args()

    chromium = shutil.which("chromium")
    if not chromium:
        print("chromium_consent: chromium is not on PATH", file=sys.stderr)
        return 2
    deadline = time.monotonic() + DEADLINE_SEC
    browser, base, log, port = None, None, None, None
    try:
        # A browser that dies or stalls while starting (a loaded machine, a first run that
        # builds its caches) is started again with a fresh profile, up to three times.
        for attempt in range(1, START_ATTEMPTS + 1):
            browser, base, log = start_browser(chromium)
            port = wait_for_port(browser, base,
                                 min(deadline, time.monotonic() + START_WAIT_SEC))
            if port:
                break
            print("chromium_consent: the browser did not open its DevTools port (attempt %d,"
                  " exit code %s)%s" % (attempt, browser.poll(), log_tail(log)), file=sys.stderr)
            stop_browser(browser, base, log)
            browser = None
            if time.monotonic() >= deadline:
                break
        if not port:
            raise TimeoutError("timed out waiting for the DevTools port")

        def page_target():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=5) as r:
                    targets = json.load(r)
            except OSError:
                return None
            pages = [t for t in targets if t.get("type") == "page"]
            return pages[0]["webSocketDebuggerUrl"] if pages else None

        page = Page(wait_for("a page target", page_target, deadline))
        page.call("Page.enable")
        page.call("Page.navigate", url=args.url)
        if args.click:
            button = "document.getElementById(%s)" % json.dumps(args.click)
            wait_for("the consent button",
                     lambda: page.evaluate("document.readyState === 'complete' && !!" + button),
                     deadline)
            page.evaluate(button + ".click()")
            landed = lambda: page.evaluate(
                "location.pathname === '/oauth2callback' && document.readyState === 'complete'"
                " && document.body !== null && document.body.innerText.length > 0")
        else:
            landed = lambda: page.evaluate(
                "document.readyState === 'complete' && document.body !== null"
                " && document.body.innerText.length > 0")
        wait_for("the landing page", landed, deadline)
        report = {"path": page.evaluate("location.pathname"),
                  "text": page.evaluate("document.body.innerText")}
        with open(args.report, "w", encoding="utf-8") as f:
            json.dump(report, f)
        return 0
    finally:
        if browser is not None:
            stop_browser(browser, base, log)


if __name__ == "__main__":
    sys.exit(main())
