"""Installing into a scratch prefix: every program the build makes lands in bin
and runs from there, each with its manual page, the dissector lands in the
folder where Wireshark looks for Lua plugins and loads, and the .deb holds the
same files with its dependencies filled in and gnuplot recommended."""
import glob
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import BUILD, SOURCE, TempDirTest, run, without_group_route  # noqa: E402

# Always built; tools added later are found in the build tree.
PROGRAMS = ["fanview", "fanview-capture", "fanview-render", "fanview-replay", "fanview-sim"]
DISSECTOR = os.path.join(SOURCE, "tools", "wireshark", "fanview.lua")


def built_programs():
    """fanview and every companion program in the build tree (tools/*/fanview-*)."""
    tools = [os.path.basename(path) for path in glob.glob(os.path.join(BUILD, "tools", "*", "fanview-*"))
             if os.path.isfile(path) and os.access(path, os.X_OK)]
    return sorted(["fanview"] + tools)


def wireshark_lua_folder():
    """Wireshark's own global folder for Lua plugins, relative to its prefix /usr."""
    folders = run(["tshark", "-G", "folders"]).stdout
    folder = re.search(r"^Global Lua Plugins:\s*(\S+)$", folders, re.M).group(1)
    assert folder.startswith("/usr/"), folder
    return folder[len("/usr/"):]


class Install(TempDirTest):
    def setUp(self):
        super().setUp()
        self.prefix = self.path("prefix")
        result = run(["cmake", "--install", BUILD, "--prefix", self.prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_every_program_lands_in_bin_and_nothing_else(self):
        self.assertLessEqual(set(PROGRAMS), set(built_programs()))
        self.assertEqual(sorted(os.listdir(os.path.join(self.prefix, "bin"))), built_programs())

    def test_the_installed_tools_run(self):
        for name in built_programs():
            if name == "fanview":
                continue
            with self.subTest(name):
                result = run([os.path.join(self.prefix, "bin", name), "--help"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(name, result.stdout + result.stderr)

    def test_every_program_has_a_manual_page_that_man_renders(self):
        folder = os.path.join(self.prefix, "share", "man", "man1")
        self.assertEqual(sorted(os.listdir(folder)), sorted(name + ".1" for name in built_programs()))
        for name in built_programs():
            with self.subTest(name):
                page = run(["man", "--warnings", "-l", os.path.join(folder, name + ".1")],
                           env=dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", MAN_KEEP_FORMATTING=""))
                self.assertEqual(page.returncode, 0, page.stderr)
                self.assertEqual(page.stderr, "")
                text = page.stdout
                self.assertRegex(text, r"NAME\n +%s +- +\w" % re.escape(name))
                self.assertRegex(text, r"(?i)exit status")
                if name == "fanview":
                    for word in ("image", "Video", "Esc", "out.avi", "calib.csv", "239.0.0.1"):
                        self.assertIn(word, text)
                else:
                    # Made from --help: the options are there.
                    self.assertRegex(text, r"OPTIONS\n(.*\n)*? +-h,--help\n")

    def test_the_installed_viewer_runs_up_to_its_join(self):
        # A namespace of its own without a route for the group: the viewer
        # starts, announces its steps and stops at the join, before any window.
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        result = run(without_group_route([os.path.join(self.prefix, "bin", "fanview")]), env=env)
        lines = result.stderr.splitlines()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(lines[0], "WSA Startup")
        self.assertEqual(lines[-1], "setsockopt: No such device")

    def test_the_dissector_lands_where_wireshark_looks_and_loads(self):
        installed = os.path.join(self.prefix, wireshark_lua_folder(), "fanview.lua")
        with open(installed, "rb") as copy, open(DISSECTOR, "rb") as source:
            self.assertEqual(copy.read(), source.read())
        protocols = run(["tshark", "-G", "protocols", "-X", "lua_script:" + installed], env=dict(os.environ, HOME=self.dir))
        self.assertEqual(protocols.returncode, 0, protocols.stderr)
        self.assertIn("fanview sensor data set\tFANVIEW\tfanview", protocols.stdout.splitlines())


class Package(TempDirTest):
    def test_the_deb_holds_every_program_and_the_dissector(self):
        result = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", self.dir], timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        packages = glob.glob(self.path("fanview_*.deb"))
        self.assertEqual(len(packages), 1, os.listdir(self.dir))
        listing = subprocess.run(["dpkg-deb", "-c", packages[0]], capture_output=True, text=True, check=True).stdout
        paths = [line.split()[-1] for line in listing.splitlines()]
        self.assertEqual(sorted(p[len("./usr/bin/"):] for p in paths if p.startswith("./usr/bin/") and p[-1] != "/"),
                         built_programs())
        self.assertIn("./usr/%s/fanview.lua" % wireshark_lua_folder(), paths)
        self.assertEqual(sorted(p[len("./usr/share/man/man1/"):] for p in paths
                                if p.startswith("./usr/share/man/man1/") and p[-1] != "/"),
                         sorted(name + ".1" for name in built_programs()))
        fields = subprocess.run(["dpkg-deb", "-f", packages[0], "Package", "Depends", "Recommends"],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("Package: fanview\n", fields)
        # dpkg-shlibdeps filled in the libraries the programs link.
        self.assertRegex(fields, r"Depends:.*\blibopencv-highgui\d")
        self.assertRegex(fields, r"Depends:.*\blibpcap0\.8\b")
        # fanview-calib --plot needs gnuplot, which no library brings.
        self.assertIn("Recommends: gnuplot-nox\n", fields)


if __name__ == "__main__":
    unittest.main(verbosity=2)
