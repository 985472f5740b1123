"""Base of the host tools' process tests: each test gets a fresh temporary folder,
and the programs run there with no standard input."""

import os
import subprocess
import tempfile
import unittest


class ToolTestCase(unittest.TestCase):
    """Each test runs in its own temporary folder."""

    maxDiff = 4000

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="tooltest-")
        self.addCleanup(self._tmp.cleanup)
        self.dir = self._tmp.name

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_tool(self, program, args, env=None, stdout=subprocess.PIPE, preexec_fn=None, timeout=120):
        environment = dict(os.environ)
        environment.update(env or {})
        return subprocess.run([program, *args], cwd=self.dir, env=environment, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn)

    def assertExit(self, result, code):
        self.assertEqual(result.returncode, code,
                         "exit %d, stdout %r, stderr %r" % (result.returncode, result.stdout, result.stderr))
