"""lldb-15 in batch mode against the emulator's GDB remote stub, reading the image's PDB."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gdbclient import Emulator, plain_run, source_map  # noqa: E402

EMULATOR, IMAGE, SCENARIOS, SOURCE_DIR = (os.environ[k] for k in ("EMULATOR", "IMAGE", "SCENARIOS", "SOURCE_DIR"))


def lldb(emu, commands, on_crash=()):
    """lldb's transcript: `commands` run in order, `on_crash` once the process stops on a signal;
    the sources found through the map the emulator's banner gives."""
    argv = ["lldb-15", "--batch", "--no-lldbinit", "-o", "target create " + IMAGE, "-o", source_map(emu.banner),
            "-o", "gdb-remote %d" % emu.port]
    for command in commands:
        argv += ["-o", command]
    for command in on_crash:
        argv += ["-k", command]
    env = dict(os.environ, LLDB_USE_NATIVE_PDB_READER="1")
    done = subprocess.run(argv, capture_output=True, text=True, timeout=120, env=env, cwd=SOURCE_DIR)
    return done.stdout


def scenario(name):
    return os.path.join(SCENARIOS, name + ".json")


def listed_lines(transcript):
    return re.findall(r"^(?:-> |   )(\d+)  \t(.*)$", transcript, re.M)


class LldbTest(unittest.TestCase):
    def test_source_list_by_name_shows_the_checkouts_file(self):
        # The PDB names no checkout (the image is the same from any); the map the emulator
        # prints for its debugger points lldb at this one.
        emu = Emulator(EMULATOR, IMAGE, "--scenario", scenario("typical-load"))
        mapping = source_map(emu.banner)
        emu.process.kill()  # no client comes: only its banner was wanted
        emu.finish()
        self.assertIn('"%s"' % SOURCE_DIR, mapping)
        env = dict(os.environ, LLDB_USE_NATIVE_PDB_READER="1")
        out = subprocess.run(["lldb-15", "--batch", "--no-lldbinit", "-o", "target create " + IMAGE,
                              "-o", mapping, "-o", "source list -n PublishSmmDataBlocks"],
                             capture_output=True, text=True, timeout=120, env=env, cwd="/").stdout
        # lldb names the file as the PDB does and reads it from the checkout the map points at.
        pdb_root = mapping.split()[3]
        self.assertIn("File: " + pdb_root + "/Module/Universal/Smm/Orvalisk/Orvalisk.cpp", out)
        source = os.path.join(SOURCE_DIR, "Module/Universal/Smm/Orvalisk/Orvalisk.cpp")
        lines = open(source).read().splitlines()
        shown = listed_lines(out)
        self.assertTrue(any("PublishSmmDataBlocks" in text for _, text in shown), out)
        for number, text in shown:
            self.assertEqual(text, lines[int(number) - 1])

    def session(self, name, commands, on_crash=()):
        """The lldb transcript, and the emulator's report and status, checked against the
        same run without a debugger."""
        emu = Emulator(EMULATOR, IMAGE, "--scenario", scenario(name))
        transcript = lldb(emu, commands, on_crash)
        status, report, errors = emu.finish()
        self.assertEqual((status, report), plain_run(EMULATOR, IMAGE, "--scenario", scenario(name)), transcript + errors)
        return transcript

    def test_breakpoint_backtrace_step_and_source(self):
        out = self.session("typical-load", ["breakpoint set -n PublishSmmDataBlocks", "continue", "bt", "next",
                                            "source list", "continue"])
        self.assertRegex(out, r"stop reason = breakpoint 1\.1\n\s+frame #0: 0x[0-9a-f]+ Orvalisk\.efi`PublishSmmDataBlocks")
        backtrace = out[out.index("(lldb) bt"):out.index("(lldb) next")]
        frames = re.findall(r"frame #\d+: 0x[0-9a-f]+ Orvalisk\.efi`(\w+)", backtrace)
        self.assertEqual(frames[0], "PublishSmmDataBlocks")
        self.assertEqual(frames[-1], "_ModuleEntryPoint")
        # The step lands on the next line of the real file, and lldb lists the file's own text.
        source = os.path.join(SOURCE_DIR, "Module/Universal/Smm/Orvalisk/Orvalisk.cpp")
        lines = open(source).read().splitlines()
        step = out[out.index("(lldb) next"):out.index("(lldb) source list")]
        line = int(re.search(r"at Orvalisk\.cpp:(\d+)", step).group(1))
        self.assertIn("-> %d  \t%s" % (line, lines[line - 1]), step)
        listing = out[out.index("(lldb) source list"):]
        shown = listed_lines(listing)
        self.assertGreater(len(shown), 5)
        for number, text in shown:
            self.assertEqual(text, lines[int(number) - 1])
        self.assertIn("Process 1 exited with status = 0", out)
        self.assertIn("_ModuleEntryPoint returned EFI_SUCCESS (0x0)", out)

    def test_hob_data_and_watchpoint_on_block_1s_copy(self):
        # At the copy into block 1's pool buffer RDX points at the HOB's data (typical-load:
        # bytes counting up from 0x10) and RCX at the copy; a write watchpoint on the copy
        # fires at the first store, before the rest of the 248 bytes is written.
        out = self.session("typical-load", [
            "breakpoint set -n InternalMemCopyMem", "continue",
            "memory read --size 1 --count 8 --format x $rdx",
            "register read rcx",
            "watchpoint set expression -w write -s 8 -- $rcx",
            "breakpoint delete 1",
            "continue",
            "register read rcx",
            "memory read --size 1 --count 2 --format x $rdi-1",
            "watchpoint delete 1",
            "continue"])
        self.assertRegex(out, r": 0x10 0x11 0x12 0x13 0x14 0x15 0x16 0x17\n")
        copy = int(re.search(r"rcx = (0x[0-9a-f]+)", out).group(1), 16)
        self.assertIn("stop reason = watchpoint 1", out)
        hit = out[out.index("stop reason = watchpoint 1"):]
        self.assertRegex(hit, r"frame #0: 0x[0-9a-f]+ Orvalisk\.efi`InternalMemCopyMem")
        # One byte of 248 copied (rep movsb counts RCX down), the next not yet.
        self.assertIn("rcx = 0x00000000000000f7", hit)
        self.assertRegex(hit, r"0x%x: 0x10 0x(?!11)" % copy)
        # The report says where block 1's copy lives: the same address.
        self.assertIn("interface 0x%x, 248 bytes" % copy, plain_run(EMULATOR, IMAGE, "--scenario", scenario("typical-load"))[1])

    def test_assertion_int3_is_sigtrap_in_cpubreakpoint(self):
        out = self.session("missing-hob-1", ["continue"], on_crash=["bt", "continue"])
        self.assertRegex(out, r"stop reason = SIGTRAP: the module's breakpoint instruction \(INT3\)[^\n]*\n"
                              r"\s+frame #0: (0x[0-9a-f]+) Orvalisk\.efi`CpuBreakpoint")
        self.assertRegex(out, r"frame #\d+: 0x[0-9a-f]+ Orvalisk\.efi`DebugAssert")
        self.assertIn("_ModuleEntryPoint returned EFI_NOT_FOUND (0x800000000000000e)", out)
        self.assertIn("Process 1 exited with status = 14", out)


if __name__ == "__main__":
    unittest.main()
