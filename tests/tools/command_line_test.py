"""Every companion program answers its command line the same way: --help
(usage and exit statuses on standard output, status 0), --version, and a
refusal with status 2 that names the option and the word, for an unknown
option, a missing value and a bad value, in both "--name value" and
"--name=value" spellings. One table row per program."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.processes import TempDirTest, require_private_network, run, tool  # noqa: E402

# name: the words a run needs besides its options (files); an option with
# a value and a word it refuses; options in the "--name=value" spelling that
# make a short run, and the status that run ends with (never 2). {dir} is
# the test's scratch folder.
PROGRAMS = {
    "sim": dict(files=[], option="--beams", bad="0",
                run=["--count=1", "--rate=1000", "--beams=4", "--samples=8", "--drop-first=0.5"], status=0),
    "capture": dict(files=["{dir}/c.pcap"], option="--seconds", bad="0",
                    run=["--count=1000", "--seconds=0.2"], status=0),
    "replay": dict(files=["{dir}/missing.pcap"], option="--speed", bad="0.05",
                   run=["--speed=0", "--ttl=0", "--loop"], status=1),
    "render": dict(files=["{dir}/missing.pcap", "{dir}/out"], option="--threads", bad="x",
                   run=["--threads=2"], status=1),
    "calib": dict(files=["{dir}/missing.csv"], option="--plot", bad="",
                  run=["--plot={dir}/p.png", "--log-y"], status=1),
    "web": dict(files=[], option="--camera", bad="-1",
                run=["--listen=127.0.0.1:8099", "--camera=0", "--timing-log={dir}/no/such/folder/log"], status=1),
}


class CommandLine(TempDirTest):
    def setUp(self):
        super().setUp()
        require_private_network(self)

    def words(self, words):
        return [word.format(dir=self.dir) for word in words]

    def assertRefused(self, name, args, *named):
        result = run([tool(name), *args])
        program = "fanview-" + name
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        first = result.stderr.splitlines()[0] if result.stderr else ""
        self.assertTrue(first.startswith(program + ": "), result.stderr)
        for text in named:
            self.assertIn(text, first)
        self.assertIn("Usage: " + program, result.stderr)
        self.assertIn("Try '%s --help'" % program, result.stderr)

    def test_refusals_name_the_option_and_the_word(self):
        for name, row in PROGRAMS.items():
            files = self.words(row["files"])
            option, bad = row["option"], row["bad"]
            cases = [
                ("unknown option", ["--bogus", "7", *files], ['unknown option "--bogus"']),
                ("unknown option with =", ["--bogus=7", *files], ['unknown option "--bogus"']),
                ("unknown short option", ["-q", *files], ['unknown option "-q"']),
                ("missing value", [*files, option], [option + " needs a value"]),
                ("bad value", [option, bad, *files], [option + ": expected ", 'got "%s"' % bad]),
                ("bad value with =", ["%s=%s" % (option, bad), *files], [option + ": expected ", 'got "%s"' % bad]),
                ("a word too many", [*files, "surplus"], ['unexpected argument "surplus"']),
            ]
            if bad == "":  # "--plot=" takes the next word, as "--plot" does
                cases = [case for case in cases if case[0] != "bad value with ="]
            for what, args, named in cases:
                with self.subTest(program=name, case=what):
                    self.assertRefused(name, args, *named)

    def test_help_lists_the_options_and_the_exit_statuses(self):
        for name, row in PROGRAMS.items():
            with self.subTest(name):
                for asked in ("--help", "-h"):
                    result = run([tool(name), asked])
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                    self.assertIn("Usage: fanview-%s [OPTIONS]" % name, result.stdout)
                    self.assertIn("\n  %s " % row["option"], result.stdout)
                    statuses = result.stdout.split("Exit status:\n", 1)[-1]
                    self.assertRegex(statuses, r"^  0  .+\n  1  .+\n(     .+\n)*  2  a bad command line")
                version = run([tool(name), "--version"])
                self.assertEqual((version.returncode, version.stdout.split()[0]), (0, "fanview-" + name))

    def test_the_name_equals_value_spelling_runs(self):
        for name, row in PROGRAMS.items():
            with self.subTest(name):
                result = run([tool(name), *self.words(row["run"]), *self.words(row["files"])], timeout=30)
                self.assertEqual(result.returncode, row["status"], result.stderr)
                self.assertNotIn("Usage:", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
