"""The zip a Windows user downloads (CPack's ZIP generator of the Windows
build): one folder holding fanview.exe, fanview-sim.exe, the dissector and
the text on starting them, and programs that load only Windows' own DLLs,
so that nothing but the zip is needed."""
import glob
import os
import re
import subprocess
import tempfile
import unittest
import zipfile

BUILD = os.environ.get("FANVIEW_BUILD", "build-windows")
SOURCE = os.environ.get("FANVIEW_SOURCE", ".")
# Wine's builds of the Windows system DLLs, one file per DLL Windows has.
WINE_SYSTEM_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# What a MinGW-w64 program loads unless its runtime is linked in.
MINGW_RUNTIME = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}
CONTENTS = {"fanview.exe", "fanview-sim.exe", "fanview.lua", "README-windows.txt"}


def imported_dlls(path):
    """The DLLs a Windows program names in its import table, lower case."""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True,
                          check=True).stdout
    return {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)$", dump, re.M)}


class WindowsZip(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="fanview-zip-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        result = subprocess.run(["cpack", "-G", "ZIP", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                                 "-B", self.dir], capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        zips = glob.glob(os.path.join(self.dir, "fanview-*-windows-x64.zip"))
        self.assertEqual(len(zips), 1, os.listdir(self.dir))
        self.zip = zipfile.ZipFile(zips[0])
        self.addCleanup(self.zip.close)
        self.folder = os.path.basename(zips[0])[:-len(".zip")]

    def test_one_folder_holds_the_programs_the_dissector_and_the_text(self):
        files = [name for name in self.zip.namelist() if not name.endswith("/")]
        self.assertEqual(sorted(files), sorted(self.folder + "/" + name for name in CONTENTS))
        with open(os.path.join(SOURCE, "tools", "wireshark", "fanview.lua"), "rb") as source:
            self.assertEqual(self.zip.read(self.folder + "/fanview.lua"), source.read())
        text = self.zip.read(self.folder + "/README-windows.txt").decode("ascii")
        for word in ("fanview.exe", "fanview-sim.exe", "fanview.lua", "Esc", "out.avi", "calib.csv"):
            self.assertIn(word, text)

    def test_the_programs_load_only_windows_own_dlls(self):
        system = {name.lower() for name in os.listdir(WINE_SYSTEM_DLLS) if name.lower().endswith(".dll")}
        self.assertIn("kernel32.dll", system)
        for program in ("fanview.exe", "fanview-sim.exe"):
            with self.subTest(program):
                path = self.zip.extract(self.folder + "/" + program, self.dir)
                dlls = imported_dlls(path)
                self.assertIn("kernel32.dll", dlls)
                self.assertFalse(dlls & MINGW_RUNTIME, dlls)
                self.assertLessEqual(dlls, system, "not Windows' own: %s" % sorted(dlls - system))


if __name__ == "__main__":
    unittest.main(verbosity=2)
