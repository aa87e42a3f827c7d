"""Headless Chromium driven over its DevTools pipe (standard library only).

Chromium reads commands from descriptor 3 and writes answers and events to
descriptor 4, each a JSON text ended by a NUL byte (--remote-debugging-pipe),
so no port is opened and no WebSocket library is needed.

  Browser(profile_dir, width, height, webgl)
                                       starts Debian's chromium on about:blank;
                                       WebGL2 on the software renderer, or
                                       none with webgl=False
  Browser.call(method, **params)       one command to the page; its result
  Browser.call_browser(method, ...)    one command to the browser itself
  Browser.press(key)                   a key pressed and released on the page
  Browser.downloads_to(folder)         downloads are written to `folder`
  Browser.evaluate(expression)         the value of a JavaScript expression
  Browser.wait_for(expression)         its value once truthy
  Browser.wait_for_paint()             after what the page drew is on the screen
  Browser.events(method)               events of that kind seen so far
  Browser.close()
  CONTENT_BOX                          a JavaScript expression: the mosaic's
                                       box on the page as [left, top, scale]
  SHOWS_PICTURE                        a JavaScript function: whether the
                                       mosaic shows the picture at a path
"""
import fcntl
import json
import os
import select
import subprocess
import time

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--no-first-run", "--hide-scrollbars",
                  "--remote-debugging-pipe", "--force-device-scale-factor=1", "--force-color-profile=srgb"]
# WebGL2 without a GPU: ANGLE on SwiftShader, the CPU's renderer.
WEBGL_FLAGS = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"]
NO_WEBGL_FLAGS = ["--disable-3d-apis"]

# The mosaic's content box on the page: the canvas's box, its shape the
# mosaic's at every zoom.
CONTENT_BOX = """(() => {
  const r = document.getElementById('mosaic').getBoundingClientRect();
  const scale = Math.min(r.width / 1200, r.height / 800);
  return [r.left + (r.width - 1200 * scale) / 2, r.top + (r.height - 800 * scale) / 2, scale];
})()"""

# (async (path) => bool): whether the mosaic's canvas holds the pixels of the
# picture at `path` (decoded by the same browser, so equal means the same).
SHOWS_PICTURE = """(async (path) => {
  const pixels = (image) => {
    const canvas = document.createElement('canvas');
    canvas.width = 1200;
    canvas.height = 800;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return context.getImageData(0, 0, 1200, 800).data;
  };
  const shown = pixels(document.getElementById('mosaic'));
  const served = pixels(await createImageBitmap(await (await fetch(path)).blob()));
  return shown.length === served.length && shown.every((value, i) => value === served[i]);
})"""


class Browser:
    def __init__(self, profile_dir, width=1400, height=900, timeout=60, webgl=True):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        # The child's descriptors 3 and 4 are the pipe ends it uses; dup2 makes
        # them inheritable, and every other descriptor closes on exec. The ends
        # move above 4 first: a pipe end may itself be 3 or 4, and dup2 onto
        # itself would leave it closing on exec.
        def place_pipes():
            reading = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD_CLOEXEC, 10)
            writing = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD_CLOEXEC, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)
        flags = CHROMIUM_FLAGS + (WEBGL_FLAGS if webgl else NO_WEBGL_FLAGS)
        self.process = subprocess.Popen(["chromium", *flags, "--user-data-dir=" + profile_dir,
                                         "--window-size=%d,%d" % (width, height), "about:blank"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=place_pipes, close_fds=False)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.timeout = timeout
        self.buffer = b""
        self.next_id = 0
        self.seen = []
        self.session = None
        page = None
        deadline = time.monotonic() + timeout
        while page is None:
            targets = self._command("Target.getTargets")["targetInfos"]
            page = next((t["targetId"] for t in targets if t["type"] == "page"), None)
            if page is None:
                assert time.monotonic() < deadline, "chromium opened no page"
                time.sleep(0.1)
        self.session = self._command("Target.attachToTarget", targetId=page, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")

    def _read_message(self):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.from_browser], [], [], self.timeout)
            if not ready:
                raise AssertionError("chromium did not answer within %.0f s" % self.timeout)
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise AssertionError("chromium closed its DevTools pipe")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def _command(self, method, session=None, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._read_message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise AssertionError("%s: %s" % (method, answer["error"]))
                return answer["result"]
            if "method" in answer:
                self.seen.append(answer)

    def call(self, method, **params):
        return self._command(method, session=self.session, **params)

    def call_browser(self, method, **params):
        return self._command(method, **params)

    KEY_CODES = {" ": ("Space", 32), "ArrowLeft": ("ArrowLeft", 37), "ArrowRight": ("ArrowRight", 39),
                 "Home": ("Home", 36), "End": ("End", 35), "Escape": ("Escape", 27), "a": ("KeyA", 65),
                 "b": ("KeyB", 66), "l": ("KeyL", 76), "-": ("Minus", 189), "+": ("Equal", 187),
                 "?": ("Slash", 191)}

    def press(self, key):
        code, number = self.KEY_CODES[key]
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code, windowsVirtualKeyCode=number)

    def downloads_to(self, folder):
        self.call_browser("Browser.setDownloadBehavior", behavior="allow", downloadPath=folder)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise AssertionError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30):
        """The value of `expression` once it is truthy; an exception (the page
        not loaded yet) counts as not yet."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except AssertionError as failure:
                value = failure
            if value and not isinstance(value, AssertionError):
                return value
            if time.monotonic() > deadline:
                raise AssertionError("%s still %r after %.0f s" % (expression, value, timeout))
            time.sleep(0.2)

    def wait_for_paint(self):
        """Returns after two animation frames: what the page drew before the
        call is on the screen."""
        self.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))")

    def events(self, method):
        self.call("Runtime.evaluate", expression="0")  # takes in what came meanwhile
        return [event["params"] for event in self.seen if event["method"] == method]

    def close(self):
        try:
            self._command("Browser.close")
        except (AssertionError, OSError):
            pass
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
