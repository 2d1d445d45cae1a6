"""gdb-multiarch (no PDB reader) against the emulator's stub: it takes the target
description, reads registers, steps by instruction and disassembles guest memory."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gdbclient import Emulator, plain_run  # noqa: E402

EMULATOR, IMAGE = os.environ["EMULATOR"], os.environ["IMAGE"]


class GdbTest(unittest.TestCase):
    def test_registers_step_and_disassembly(self):
        emu = Emulator(EMULATOR, IMAGE)
        argv = ["gdb-multiarch", "-nx", "-batch", "-ex", "set architecture i386:x86-64",
                "-ex", "target remote 127.0.0.1:%d" % emu.port,
                "-ex", "info registers rip eflags cs fs_base gs_base", "-ex", "stepi", "-ex", "x/2i $pc",
                "-ex", "detach"]
        out = subprocess.run(argv, capture_output=True, text=True, timeout=120).stdout
        status, report, errors = emu.finish()
        self.assertEqual((status, report), plain_run(EMULATOR, IMAGE), out + errors)
        entry = int(re.search(r"^rip\s+(0x[0-9a-f]+)", out, re.M).group(1), 16)
        for name in ("eflags", "cs", "fs_base", "gs_base"):
            self.assertRegex(out, r"(?m)^%s\s+0x[0-9a-f]+" % name)
        after = int(re.search(r"=> (0x[0-9a-f]+):", out).group(1), 16)
        self.assertGreater(after, entry)
        self.assertLess(after, entry + 16)
        self.assertIn("[Inferior 1 (Remote target) detached]", out)


if __name__ == "__main__":
    unittest.main()
