"""OVMF built from the same EDK II source as the package (scripts/edk2.sh ovmf), booted by the
firmware run as a platform with EDK II's build of the driver and the firmware run's PEIM and probe
added through its DSC and FDF (--images). With the SMM heap guard on the typical run stays
clean, each data block's SMRAM copy ending where a guard page begins."""
import json
import os
import re
import subprocess
import unittest

ROOT = os.environ["SOURCE_DIR"]
EDK2 = os.path.join(ROOT, "scripts", "edk2.sh")
BLOCK_SIZES = {"gDataBlock1ProtocolGuid": 248, "gDataBlock2ProtocolGuid": 2, "gDataBlock3ProtocolGuid": 10}
with open(os.path.join(os.path.dirname(__file__), "differences.json")) as differences:
    NAMED = json.load(differences)["firmwareImages"]["failing"]


def images(*options):
    done = subprocess.run([EDK2, "ovmf-path", "--modules", *options], capture_output=True, text=True)
    if done.returncode:
        raise AssertionError(done.stderr)
    return done.stdout.strip()


def firmware_run(*arguments):
    """The firmware run's exit status, transcript and run folder."""
    done = subprocess.run([os.path.join(ROOT, "FirmwareRun", "firmware-run.sh"), "--no-build", *arguments],
                          capture_output=True, text=True, timeout=900)
    out = done.stdout + done.stderr
    found = re.search(r"^run folders: (\S+)", out, re.M)
    return done.returncode, out, found.group(1) if found else None


def com1(runs, name):
    with open(os.path.join(runs, name, "com1.txt"), errors="replace") as f:
        return f.read()


def failed_checks(out):
    return re.findall(r"^\s*\[FAIL\] (.*)$", out, re.M)


def assert_guarded(test, text):
    test.assertNotIn("!!!! ", text)  # no exception in SMM
    copies = dict(re.findall(r"protocol (\w+) handle=0x[0-9A-F]+ interface=0x([0-9A-F]+)", text))
    test.assertEqual(set(copies), set(BLOCK_SIZES), text)
    # The guard is on: each pool block lies against its tail guard page (8-byte granules).
    for name, size in BLOCK_SIZES.items():
        end = int(copies[name], 16) + (size + 7) // 8 * 8
        test.assertEqual(end % 4096, 0, "%s at 0x%s does not end at a guard page" % (name, copies[name]))


# Our own image inserted into the same firmware is the firmware run's cores edk2-source and
# edk2-source-heapguard, which the firmware tests boot (firmware_core_*).
class PlatformBuildTest(unittest.TestCase):
    """The driver as the platform builds it: only the checks differences.json names fail."""

    def test_typical_and_missing_hob_1(self):
        status, out, runs = firmware_run("--images", images(), "typical", "missing-hob-1")
        self.assertRegex(out, r"== firmware run typical: stopped by probe-done")
        self.assertRegex(out, r"== firmware run missing-hob-1: stopped by exception")
        self.assertEqual(set(failed_checks(out)), set(NAMED), out)
        self.assertEqual(status, 1 if NAMED else 0, out)
        # GCC's __FILE__ is the path the build gave the compiler: the package's, on PACKAGES_PATH.
        self.assertRegex(com1(runs, "missing-hob-1"),
                         r"ASSERT \[Orvalisk\] /\S*/Module/Universal/Smm/Orvalisk/Orvalisk\.cpp\(\d+\): "
                         r"GuidHob != \(\(void \*\) 0\)\r?\n")

    def test_heap_guard_typical_run_stays_clean(self):
        status, out, runs = firmware_run("--images", images("--heap-guard"), "typical")
        self.assertRegex(out, r"== firmware run typical: stopped by probe-done")
        self.assertLessEqual(set(failed_checks(out)), set(NAMED), out)
        assert_guarded(self, com1(runs, "typical"))


if __name__ == "__main__":
    unittest.main()
