"""The debug variant of the image under lldb-15 and gdb against the emulator's stub: locals
and arguments, `next` over a call, `finish` back to the caller, a backtrace from the
serial port's write up to the entry point; and the same for gdb from the DWARF copy."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gdbclient import Emulator, plain_run, source_map  # noqa: E402

EMULATOR, SCENARIOS, SOURCE_DIR = (os.environ[k] for k in ("EMULATOR", "SCENARIOS", "SOURCE_DIR"))
DEBUG_IMAGE, DWARF_IMAGE = os.environ["DEBUG_IMAGE"], os.environ["DEBUG_DWARF_IMAGE"]


def scenario(name):
    return os.path.join(SCENARIOS, name + ".json")


def source_line(path, text):
    """The number of the line of `path` (from the checkout) that holds `text`."""
    with open(os.path.join(SOURCE_DIR, path)) as source:
        for number, line in enumerate(source, 1):
            if text in line:
                return number
    raise AssertionError("%s has no line with %r" % (path, text))


def preferred_base(image):
    """The PE32+ optional header's ImageBase."""
    with open(image, "rb") as f:
        data = f.read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[pe + 24 + 24:pe + 24 + 32], "little")


def slide(banner):
    loaded = int(re.search(r"is loaded at (0x[0-9a-f]+)", banner).group(1), 16)
    return hex((loaded - preferred_base(DEBUG_IMAGE)) % (1 << 64))


class DebugImageTest(unittest.TestCase):
    def session(self, name, argv_for_port):
        """The debugger's transcript; the run's report and status are those of the same run
        without a debugger."""
        emu = Emulator(EMULATOR, DEBUG_IMAGE, "--scenario", scenario(name))
        argv = argv_for_port(emu.port, emu.banner)
        transcript = subprocess.run(argv, capture_output=True, text=True, timeout=120, cwd=SOURCE_DIR,
                                    env=dict(os.environ, LLDB_USE_NATIVE_PDB_READER="1")).stdout
        status, report, errors = emu.finish()
        self.assertEqual((status, report), plain_run(EMULATOR, DEBUG_IMAGE, "--scenario", scenario(name)),
                         transcript + errors)
        return transcript

    def lldb(self, name, commands, on_crash=()):
        """lldb's transcript: `commands` in order, `on_crash` once the run stops on a signal."""
        def argv(port, banner):
            # The sources through the map the emulator's banner gives (the PDB names no checkout).
            out = ["lldb-15", "--batch", "--no-lldbinit", "-o", "target create " + DEBUG_IMAGE,
                   "-o", source_map(banner), "-o", "gdb-remote %d" % port]
            for command in commands:
                out += ["-o", command]
            for command in on_crash:
                out += ["-k", command]
            return out
        return self.session(name, argv)

    def test_lldb_shows_locals_and_arguments_and_steps_over_a_call(self):
        allocate = source_line("Module/Universal/Smm/Orvalisk/Orvalisk.cpp", "VOID *Copy = AllocatePool")
        out = self.lldb("typical-load", ["breakpoint set -f Orvalisk.cpp -l %d" % allocate, "continue",
                                         "frame variable GuidHob BlockSize", "next", "frame variable Copy",
                                         "breakpoint delete 1", "continue"])
        self.assertRegex(out, r"PublishDataBlock\(HobGuid=0x[0-9a-f]+, BlockSize=248, ")
        self.assertRegex(out, r"\(EFI_HOB_GUID_TYPE \*\) GuidHob = 0x0*[1-9a-f][0-9a-f]*\n")
        self.assertIn("(unsigned long long) BlockSize = 248", out)
        # `next` runs AllocatePool as a whole and stops on the next line of this frame, with
        # the block it returned: where the report says block 1's copy lives.
        step = out[out.index("(lldb) next"):out.index("(lldb) frame variable Copy")]
        self.assertIn("stop reason = step over", step)
        self.assertIn("at Orvalisk.cpp:%d" % (allocate + 1), step)
        copy = int(re.search(r"\(void \*\) Copy = (0x[0-9a-f]+)", out).group(1), 16)
        report = plain_run(EMULATOR, DEBUG_IMAGE, "--scenario", scenario("typical-load"))[1]
        self.assertIn("interface 0x%x, 248 bytes" % copy, report)
        self.assertIn("Process 1 exited with status = 0", out)

    def test_lldb_backtrace_from_the_serial_port_and_finish(self):
        out = self.lldb("missing-hob-1", ["breakpoint set -n SerialPortWrite", "continue", "bt", "finish",
                                          "frame variable Buffer", "breakpoint delete 1", "continue"],
                        on_crash=["continue"])
        backtrace = out[out.index("(lldb) bt"):out.index("(lldb) finish")]
        frames = re.findall(r"frame #\d+: 0x[0-9a-f]+ Orvalisk\.efi`(?:`anonymous namespace'::)?(\w+)", backtrace)
        self.assertEqual(frames, ["SerialPortWrite", "SendToConsole", "DebugAssert", "PublishDataBlock",
                                  "PublishSmmDataBlocks", "ProcessModuleEntryPointList", "_ModuleEntryPoint"])
        self.assertIn('Buffer="ASSERT [Orvalisk] Universal/Smm/Orvalisk/Orvalisk.cpp(', backtrace)
        finish = out[out.index("(lldb) finish"):out.index("(lldb) frame variable Buffer")]
        self.assertIn("stop reason = step out", finish)
        self.assertRegex(finish, r"Return value: \(unsigned long long\) \$0 = \d+")
        self.assertRegex(finish, r"frame #0: 0x[0-9a-f]+ Orvalisk\.efi`SendToConsole")
        self.assertIn("Process 1 exited with status = 14", out)

    def test_gdb_reads_the_dwarf_copy(self):
        def argv(port, banner):
            return ["gdb-multiarch", "-nx", "-batch", "-ex", "set architecture i386:x86-64",
                    "-ex", "add-symbol-file %s -o %s" % (DWARF_IMAGE, slide(banner)),
                    "-ex", "target remote 127.0.0.1:%d" % port, "-ex", "break PublishSmmDataBlocks", "-ex", "continue",
                    "-ex", "next", "-ex", "info locals", "-ex", "info args", "-ex", "list", "-ex", "detach"]
        out = self.session("typical-load", argv)
        self.assertRegex(out, r"Breakpoint 1, PublishSmmDataBlocks \(ImageHandle=0x[0-9a-f]+, SystemTable=0x[0-9a-f]+\)"
                              r" at Module/Universal/Smm/Orvalisk/Orvalisk\.cpp:\d+")
        self.assertRegex(out, r"(?m)^Handle = ")
        self.assertRegex(out, r"(?m)^SystemTable = 0x[0-9a-f]+")
        first = source_line("Module/Universal/Smm/Orvalisk/Orvalisk.cpp", "EFI_HANDLE Handle = nullptr;")
        self.assertRegex(out, r"(?m)^%d\s+  EFI_HANDLE Handle = nullptr;" % first)


if __name__ == "__main__":
    unittest.main()
