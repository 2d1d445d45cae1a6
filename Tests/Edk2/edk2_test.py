"""The driver as EDK II's own build makes it (Module/OrvaliskPkg.dsc, with MdePkg's library
instances): the image's shape, the package's GUIDs against OrvaliskFacts.h, every shipped
scenario on the emulator (with the differences differences.json names, each with its cause),
the fault matrix, coverage and a debugger session on its PDB."""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Debugger"))
from gdbclient import Emulator  # noqa: E402

EMULATOR, IMAGE, SCENARIOS, SOURCE_DIR = (os.environ[k] for k in ("EMULATOR", "IMAGE", "SCENARIOS", "SOURCE_DIR"))
with open(os.path.join(os.path.dirname(__file__), "differences.json")) as differences:
    DIFFERENCES = json.load(differences)


def emulate(*args):
    done = subprocess.run([EMULATOR, "--image", IMAGE, *args], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def read(path):
    with open(path) as f:
        return f.read()


def shipped():
    return sorted(f[:-5] for f in os.listdir(SCENARIOS) if f.endswith(".json"))


def adapted(text):
    """A scenario file's text with our build's texts replaced by EDK II's, and whether any was."""
    out = text
    for difference in DIFFERENCES["texts"]:
        # The scenario files are JSON: the texts appear there JSON-escaped.
        out = out.replace(json.dumps(difference["ours"])[1:-1], json.dumps(difference["edk2"])[1:-1])
    return out, out != text


class ImageTest(unittest.TestCase):
    """What an SMM core and our tools need of the file, read from its headers."""

    def setUp(self):
        self.data = open(IMAGE, "rb").read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        self.assertEqual(self.data[pe:pe + 4], b"PE\0\0")
        self.machine, self.sections, _, _, _, self.optional_size, _ = struct.unpack_from("<HHIIIHH", self.data, pe + 4)
        self.optional = pe + 24
        self.section_table = self.optional + self.optional_size

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.optional + 112 + 8 * index)

    def test_pe32_plus_amd64_smm_driver(self):
        self.assertEqual(self.machine, 0x8664)
        magic = struct.unpack_from("<H", self.data, self.optional)[0]
        self.assertEqual(magic, 0x20B)
        section_alignment = struct.unpack_from("<I", self.data, self.optional + 32)[0]
        self.assertEqual(section_alignment, 0x1000)
        subsystem = struct.unpack_from("<H", self.data, self.optional + 68)[0]
        self.assertEqual(subsystem, 11)

    def test_relocations_and_no_imports(self):
        self.assertEqual(self.directory(1), (0, 0), "import directory")
        rva, size = self.directory(5)
        self.assertGreater(size, 0, "no base relocations")

    def test_no_section_writable_and_executable(self):
        names = []
        for index in range(self.sections):
            entry = self.section_table + 40 * index
            name = self.data[entry:entry + 8].rstrip(b"\0").decode()
            flags = struct.unpack_from("<I", self.data, entry + 36)[0]
            names.append(name)
            self.assertFalse(flags & 0x20000000 and flags & 0x80000000, name + " is writable and executable")
        self.assertIn(".reloc", names)


class PackageTest(unittest.TestCase):
    def test_dec_guids_are_the_facts(self):
        dec = read(os.path.join(SOURCE_DIR, "Module/OrvaliskPkg.dec"))
        facts = read(os.path.join(SOURCE_DIR, "Module/Include/OrvaliskFacts.h"))

        def numbers(text):
            return [int(n, 16) for n in re.findall(r"0x[0-9a-fA-F]+", text)]

        for block in (1, 2, 3):
            for kind, macro in (("Hob", "HOB"), ("Protocol", "PROTOCOL")):
                declared = re.search(r"gDataBlock%d%sGuid\s*=\s*(\{[^\n]*\})" % (block, kind), dec).group(1)
                fact = facts.split("#define DATA_BLOCK%d_%s_GUID" % (block, macro))[1].split("#define")[0]
                self.assertEqual(numbers(declared), numbers(fact)[:11], "block %d %s" % (block, kind))


class ScenarioTest(unittest.TestCase):
    def test_every_shipped_scenario(self):
        listed = DIFFERENCES["scenarios"]
        self.assertLessEqual(set(listed), set(shipped()), "differences.json names a scenario that is not shipped")
        used = set()
        for name in shipped():
            path = os.path.join(SCENARIOS, name + ".json")
            with self.subTest(scenario=name):
                if name in listed:
                    self.check_named(name, path, listed[name])
                    continue
                text, changed = adapted(read(path))
                for difference in DIFFERENCES["texts"]:
                    if json.dumps(difference["ours"])[1:-1] in read(path):
                        used.add(difference["ours"])
                with tempfile.TemporaryDirectory() as tmp:
                    copy = os.path.join(tmp, name + ".json")
                    with open(copy, "w") as f:
                        f.write(text)
                    status, out, err = emulate("--scenario", copy)
                self.assertEqual(status, 0, out + err)
                if changed:
                    # The difference is real: the scenario as shipped fails on this image.
                    status, out, err = emulate("--scenario", path)
                    self.assertEqual(status, 1, out + err)
        self.assertEqual(used, {d["ours"] for d in DIFFERENCES["texts"]}, "a named text difference no scenario shows")

    def check_named(self, name, path, difference):
        status, out, _ = emulate("--scenario", path, "--json")
        self.assertEqual(status, 1, "%s passes now: take it out of differences.json" % name)
        report = json.loads(out)
        self.assertEqual(report["outcome"], difference["outcome"])
        functions = [place["function"] for place in report["stoppedAt"]["source"]]
        self.assertIn(difference["in"], functions)


class FaultMatrixTest(unittest.TestCase):
    def test_failing_rows_are_the_named_ones(self):
        status, out, err = emulate("--fault-matrix")
        self.assertIn(status, (0, 1), err)
        rows = re.findall(r"^\s*\d+ (PASS|FAIL)  (.*)$", out, re.M)
        self.assertGreater(len(rows), 40, out)
        failing = [label for verdict, label in rows if verdict == "FAIL"]
        self.assertEqual(failing, DIFFERENCES["faultMatrix"]["failing"], out)
        self.assertEqual(rows[0], ("PASS", "no fault (clean run)"))


class CoverageTest(unittest.TestCase):
    def test_driver_and_platform_lines_counted(self):
        with tempfile.TemporaryDirectory() as tmp:
            info = os.path.join(tmp, "edk2.info")
            status, out, err = emulate("--all", "--coverage", info, "--sources", SOURCE_DIR)
            self.assertIn(status, (0, 1), err)
            records = read(info).split("end_of_record")
        hits = {}
        for record in records:
            source = re.search(r"^SF:(.*)$", record, re.M)
            if source:
                hits[os.path.basename(source.group(1))] = sum(int(n) > 0 for n in re.findall(r"^DA:\d+,(\d+)", record, re.M))
        # The checkout's files: MdePkg's are in the EDK II cache, which --sources does not name.
        for name in ("Orvalisk.cpp", "DebugLib.cpp", "SerialPortLib.cpp", "MemoryLogLib.cpp", "PlatformHookLib.cpp"):
            self.assertGreater(hits.get(name, 0), 0, "%s: %s" % (name, sorted(hits)))


class DebuggerTest(unittest.TestCase):
    def test_lldb_stops_in_the_driver_on_its_pdb(self):
        source = os.path.join(SOURCE_DIR, "Module/Universal/Smm/Orvalisk/Orvalisk.cpp")
        lines = read(source).splitlines()
        line = next(n for n, text in enumerate(lines, 1) if "PublishDataBlock (&gDataBlock1HobGuid" in text)
        emu = Emulator(EMULATOR, IMAGE, "--scenario", os.path.join(SCENARIOS, "typical-load.json"))
        argv = ["lldb-15", "--batch", "--no-lldbinit", "-o", "target create " + IMAGE, "-o", "gdb-remote %d" % emu.port,
                "-o", "breakpoint set -f Orvalisk.cpp -l %d" % line, "-o", "continue", "-o", "bt", "-o", "continue"]
        env = dict(os.environ, LLDB_USE_NATIVE_PDB_READER="1")
        out = subprocess.run(argv, capture_output=True, text=True, timeout=120, env=env, cwd=SOURCE_DIR).stdout
        status, _, errors = emu.finish()
        self.assertEqual(status, 0, out + errors)
        self.assertRegex(out, r"stop reason = breakpoint 1\.1\n\s+frame #0: 0x[0-9a-f]+ Orvalisk\.efi`.* at Orvalisk\.cpp:%d" % line)
        self.assertIn("-> %d  \t%s" % (line, lines[line - 1]), out)
        backtrace = out[out.index("(lldb) bt"):]
        self.assertIn("_ModuleEntryPoint", backtrace)
        self.assertIn("Process 1 exited with status = 0", out)


if __name__ == "__main__":
    unittest.main()
