#!/usr/bin/env python3
"""Runs a Windows program under Wine, in a Wine prefix of its own.

    wine_run.py PROGRAM.exe [ARG...]
    wine_run.py --create-prefix FOLDER    (the template, once per test run)

Run only inside scripts/netns-run. Wine's server opens the Windows program's
sockets in its own process, so every run starts a server of its own inside
the private namespace: each run gets a fresh copy of the template prefix
(FANVIEW_WINE_TEMPLATE, made once by scripts/test-windows; made here when it
is not set), and its server is ended before the run returns.

As a module: WinePrefix gives tests the same, for programs they start
themselves (env(), then close()).
"""
import os
import shutil
import subprocess
import sys
import tempfile

# No prompts to install Mono or Gecko; no debug channels on stderr.
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import require_private_network  # noqa: E402


def wine_environment(prefix, base=None):
    env = dict(os.environ if base is None else base)
    env.update(WINE_ENV)
    env["WINEPREFIX"] = prefix
    return env


def create_prefix(prefix, tries=3):
    """A new prefix; waits until its server has ended. The first start of
    Wine on a machine can fail on its own (it sets itself up meanwhile): then
    its server is ended and the prefix made again, and after the last try
    its words are shown."""
    env = wine_environment(prefix)
    for attempt in range(tries):
        boot = subprocess.run(["wine", "wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=300)
        if boot.returncode == 0:
            subprocess.run(["wineserver", "--wait"], env=env, check=True, timeout=120)
            return
        subprocess.run(["wineserver", "--kill"], env=env, timeout=120)
        shutil.rmtree(prefix, ignore_errors=True)
        if attempt + 1 == tries:
            raise AssertionError("wineboot --init failed (%d) %d times:\n%s" % (boot.returncode, tries, boot.stderr))


def copy_prefix(template, prefix):
    """Hard links for the read-only bulk (the DLLs); the registry files, which
    the server rewrites, as copies."""
    def link_or_copy(source, target):
        if source.endswith(".reg"):
            return shutil.copy2(source, target)
        return os.link(source, target)
    shutil.copytree(template, prefix, symlinks=True, copy_function=link_or_copy)


class WinePrefix:
    """A prefix of its own for the programs a test starts; close() ends its
    server and removes it."""

    def __init__(self):
        require_private_network()
        self.folder = tempfile.mkdtemp(prefix="fanview-wine-")
        self.prefix = os.path.join(self.folder, "prefix")
        template = os.environ.get("FANVIEW_WINE_TEMPLATE")
        if template:
            copy_prefix(template, self.prefix)
        else:
            create_prefix(self.prefix)

    def env(self, base=None):
        return wine_environment(self.prefix, base)

    def close(self):
        subprocess.run(["wineserver", "--kill"], env=self.env(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run(["wineserver", "--wait"], env=self.env(), timeout=60)
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    if sys.argv[1] == "--create-prefix" and len(sys.argv) == 3:
        require_private_network()
        create_prefix(sys.argv[2])
        return 0
    prefix = WinePrefix()
    try:
        status = subprocess.run(["wine"] + sys.argv[1:], env=prefix.env()).returncode
    finally:
        prefix.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
