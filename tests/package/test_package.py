"""The .deb as a user gets it: its files pass Debian's checkers, it installs, the installed
program opens its window, reports its package format, closes cleanly, and removing the
package leaves nothing behind.

Needs root (it installs the package) and the path of the .deb in KESTROVA_DEB."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "blackbox"))
import harness  # noqa: E402
import webdriver  # noqa: E402

DEB = os.environ.get("KESTROVA_DEB", "")
RPM = os.environ.get("KESTROVA_RPM", "")
BUILD_PROGRAM = os.environ.get("KESTROVA_BUILD_PROGRAM", "")
# The packaged build's deployment value (the test command passes it on).
IDENTIFIER = os.environ["KESTROVA_IDENTIFIER"]
MARKER = b"__WEBHOST_BUNDLE_TYPE_VAR_"


def markers(path):
    with open(path, "rb") as f:
        data = f.read()
    found, at = [], data.find(MARKER)
    while at >= 0:
        code = data[at + len(MARKER):at + len(MARKER) + 4]
        if code[3:] == b"\0":
            found.append(code[:3].decode())
        at = data.find(MARKER, at + 1)
    return found


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


class PackageFiles(unittest.TestCase):
    """What is inside the .deb, before anything is installed."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kestrova-deb-")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def test_the_desktop_entry_and_metadata_pass_their_validators(self):
        desktop = self.path(f"/usr/share/applications/{IDENTIFIER}.desktop")
        result = run("desktop-file-validate", desktop)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        metainfo = self.path(f"/usr/share/metainfo/{IDENTIFIER}.metainfo.xml")
        result = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(desktop) as f:
            entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
        self.assertEqual(entry["Exec"], "kestrova")
        self.assertEqual(entry["Icon"], "kestrova")
        self.assertEqual(entry["Terminal"], "false")
        self.assertIn("Network;", entry["Categories"])

    def test_lintian_reports_no_errors_or_warnings(self):
        result = run("lintian", "--allow-root", "--fail-on", "error,warning", DEB)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_package_depends_on_the_sandbox_and_webkit(self):
        depends = [d.strip() for d in run("dpkg-deb", "-f", DEB, "Depends").stdout.split(",")]
        self.assertIn("bubblewrap", depends)
        self.assertTrue([d for d in depends if d.startswith("libwebkit2gtk-4.1-0")], depends)

    def test_the_icon_theme_has_every_size(self):
        for size in (32, 48, 64, 128, 256):
            with self.subTest(size=size):
                png = self.path(f"/usr/share/icons/hicolor/{size}x{size}/apps/kestrova.png")
                with open(png, "rb") as f:
                    head = f.read(24)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(int.from_bytes(head[16:20], "big"), size)
                self.assertEqual(int.from_bytes(head[20:24], "big"), size)

    def test_the_packaged_program_carries_deb_and_the_build_tree_keeps_app(self):
        self.assertEqual(markers(self.path("/usr/bin/kestrova")), ["DEB"])
        if BUILD_PROGRAM:
            self.assertEqual(markers(BUILD_PROGRAM), ["APP"])


@unittest.skipUnless(RPM and os.path.exists(RPM), "no .rpm was made (rpmbuild is not installed)")
class RpmPackage(unittest.TestCase):
    def test_the_rpm_carries_rpm_in_its_program_and_claims_no_shared_folders(self):
        payload = subprocess.run(["rpm2cpio", RPM], capture_output=True, check=True).stdout
        found, at = [], payload.find(MARKER)
        while at >= 0:
            found.append(payload[at + len(MARKER):at + len(MARKER) + 4])
            at = payload.find(MARKER, at + 1)
        self.assertEqual(found, [b"RPM\0"])
        listed = run("rpm", "-qlp", RPM).stdout.split()
        self.assertIn("/usr/bin/kestrova", listed)
        for shared in ("/usr/share/icons", "/usr/share/applications", "/usr/share/man"):
            self.assertNotIn(shared, listed)


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = [line.split()[-1].lstrip(".") for line in
                     run("dpkg-deb", "-c", DEB).stdout.splitlines() if line.startswith("-")]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        result = subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                                 os.path.abspath(DEB)], capture_output=True, text=True, env=env)
        if result.returncode != 0:
            raise AssertionError("apt-get install failed:\n" + result.stdout + result.stderr)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["apt-get", "remove", "--purge", "-y", "-q", "kestrova"],
                       capture_output=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))

    def setUp(self):
        self.env = harness.Environment()

    def tearDown(self):
        self.env.close()

    def test_1_the_installed_program_opens_its_window_and_closes_with_status_0(self):
        self.assertEqual(shutil.which("kestrova"), "/usr/bin/kestrova")
        self.assertEqual(markers("/usr/bin/kestrova"), ["DEB"])
        p = self.env.start(program="kestrova")
        self.addCleanup(harness.stop, p)
        window = harness.find_window(self.env.xserver.x, p.pid)
        self.assertIsNotNone(window, "no window appeared")
        # The task bar groups the window under the launcher by its class.
        name, cls = window.get_wm_class()
        with open(f"/usr/share/applications/{IDENTIFIER}.desktop") as f:
            self.assertIn(f"StartupWMClass={cls}\n", f.read())
        self.assertEqual(name, "kestrova")
        harness.send_delete_window(self.env.xserver.x, window)
        status, _, err = harness.finish(p)
        self.assertEqual(status, 0, err)

    def test_2_the_installed_program_reports_its_package_format_to_its_own_page(self):
        driver, session = webdriver.automated(self, self.env.env, binary="/usr/bin/kestrova")
        self.assertTrue(session.navigate("webhost://localhost/"))
        answer = session.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__WEBHOST_INTERNALS__.invoke('plugin:app|bundle_type').then(done, done);")
        self.assertEqual(answer, "deb")
        session.end()

    def test_3_removing_the_package_leaves_none_of_its_files(self):
        result = subprocess.run(["apt-get", "remove", "--purge", "-y", "-q", "kestrova"],
                                capture_output=True, text=True,
                                env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(result.returncode, 0, result.stderr)
        left = [f for f in self.files if os.path.exists(f)]
        self.assertEqual(left, [])
        self.assertIsNone(shutil.which("kestrova"))


if __name__ == "__main__":
    if not DEB or not os.path.exists(DEB):
        sys.exit("set KESTROVA_DEB to the .deb to check")
    unittest.main(verbosity=2)
