#!/usr/bin/python3
"""The configuration generator refuses an inconsistent configuration instead of building it."""
import copy
import glob
import json
import os
import subprocess
import sys
import tempfile
import unittest

CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
GENERATOR = os.path.join(CONFIG, "generate_config.py")


def load(path):
    with open(os.path.join(CONFIG, path), encoding="utf-8") as f:
        return json.load(f)


class GenerateConfig(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.app = load("app.json")
        self.grants = load("permissions/grants.json")
        self.manifests = {os.path.basename(p): load(p) for p in glob.glob(os.path.join(CONFIG, "permissions/manifests/*.json"))}
        self.icon = bytes(4096)
        self.host = "api.orvelvpn.com"

    def tearDown(self):
        self.dir.cleanup()

    def run_generator(self):
        def write(name, data):
            path = os.path.join(self.dir.name, name)
            with open(path, "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data if isinstance(data, bytes) else json.dumps(data))
            return path

        manifests = [write(name, data) for name, data in self.manifests.items()]
        output = os.path.join(self.dir.name, "out.cpp")
        result = subprocess.run(
            [sys.executable, GENERATOR, "--app", write("app.json", self.app), "--grants", write("grants.json", self.grants),
             "--window-icon", write("icon.rgba", self.icon), "--api-host", self.host, "--output", output] + manifests,
            capture_output=True, text=True)
        return result, os.path.exists(output)

    def assertRefused(self, reason):
        result, written = self.run_generator()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(reason, result.stderr)
        self.assertFalse(written, "nothing is written for a refused configuration")

    def test_the_configuration_as_committed_generates(self):
        result, written = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(written)

    def test_a_command_named_twice(self):
        self.manifests["core-window.json"]["commands"].append("close")
        self.assertRefused("names a command twice")

    def test_a_default_set_naming_an_unknown_permission(self):
        self.manifests["autostart.json"]["defaultSet"].append("allow-everything")
        self.assertRefused("unknown permission allow-everything")

    def test_a_grant_of_an_unknown_permission_or_manifest(self):
        self.grants["permissions"].append("core:window:allow-teleport")
        self.assertRefused("unknown permission core:window:allow-teleport")
        self.grants["permissions"][-1] = "core:nothing:allow-close"
        self.assertRefused("unknown manifest")

    def test_a_grant_to_remote_pages_or_to_no_window(self):
        grants = copy.deepcopy(self.grants)
        self.grants["local"] = False
        self.assertRefused("only grants to the program's own pages")
        self.grants = grants
        self.grants["windows"] = []
        self.assertRefused("needs a window or web-view pattern")

    def test_an_api_host_that_is_not_a_plain_host_name(self):
        for host in ["api.orvelvpn.com; script-src *", "https://api.orvelvpn.com", "API.orvelvpn.com", ""]:
            self.host = host
            self.assertRefused("is not a plain host name")

    def test_a_window_icon_of_another_size(self):
        self.icon = bytes(4095)
        self.assertRefused("4096 bytes")

    def test_an_unknown_window_setting_or_a_wrong_type(self):
        self.app["mainWindow"]["maximiseOnStart"] = True
        self.assertRefused("unknown window setting")
        del self.app["mainWindow"]["maximiseOnStart"]
        self.app["mainWindow"]["width"] = "480"
        self.assertRefused("bad type for width")


if __name__ == "__main__":
    unittest.main()
