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

DEADLINE_SEC = 45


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
    profile = tempfile.mkdtemp(prefix="kivo-chromium-")
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + DEADLINE_SEC
        port_file = os.path.join(profile, "DevToolsActivePort")

        def read_port():
            try:
                with open(port_file) as f:
                    return f.readline().strip()
            except OSError:
                return None

        port = wait_for("the DevTools port", read_port, deadline)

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
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
