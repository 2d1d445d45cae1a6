"""The stub's protocol with a raw client: what lldb and gdb do not exercise, its error
paths, and the stops a run's own end makes."""
import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gdbclient import Client, Emulator, frame, plain_run  # noqa: E402

EMULATOR, IMAGE, SCENARIOS, GUARD_IMAGES = (os.environ[k] for k in ("EMULATOR", "IMAGE", "SCENARIOS", "GUARD_IMAGES"))
STUCK = os.path.join(SCENARIOS, "stuck-uart.json")
ECAM = 0x80000000  # a device window (PCI configuration space)


def le64(value):
    return value.to_bytes(8, "little").hex()


class ProtocolTest(unittest.TestCase):
    def start(self, *arguments, image=IMAGE):
        emu = Emulator(EMULATOR, image, *arguments)
        client = Client(emu.port)
        return emu, client

    def assertSameRun(self, emu, arguments, image=IMAGE):
        status, report, errors = emu.finish()
        self.assertEqual((status, report), plain_run(EMULATOR, image, *arguments), errors)
        return errors

    def test_packet_errors_each_get_an_answer(self):
        emu, c = self.start()
        c.send_raw(b"$g#00")                      # checksum error: refused, asked for again
        self.assertEqual(c.read_byte(), b"-")
        self.assertEqual(c.request("m7f100000"), b"E16")          # malformed
        self.assertEqual(c.request("m7f100000,zz"), b"E16")
        self.assertEqual(c.request("Pzz=00"), b"E0d")
        self.assertEqual(c.request("vMustReplyEmpty"), b"")          # unknown: empty
        c.send_raw(frame(b"m" + b"0" * 20000))     # longer than PacketSize
        self.assertEqual(c.receive(), b"E16")
        self.assertEqual(c.request("?")[:3], b"T05")                  # the session is intact
        c.no_ack()
        c.send_raw(b"$?#00")                                           # no-ack mode: an error reply
        self.assertEqual(c.receive(), b"E16")
        self.assertIn(b"PacketSize=4000", c.request("qSupported:xmlRegisters=i386"))
        c.request("D")
        errors = self.assertSameRun(emu, [])
        self.assertIn("gdb: a packet with a bad checksum (asked for again)\n", errors)
        self.assertIn("gdb: a packet longer than 16384 bytes, refused\n", errors)

    def test_registers_memory_and_invisible_breakpoints(self):
        emu, c = self.start()
        c.no_ack()
        xml = c.request("qXfer:features:read:target.xml:0,3fff")
        self.assertTrue(xml.startswith(b"l"))
        for name in (b"rip", b"eflags", b"cs", b"ss", b"fs_base", b"gs_base", b"xmm15"):
            self.assertIn(b'<reg name="' + name + b'"', xml)
        entry = c.rip(c.request("?"))
        self.assertEqual(int(c.request("qFileLoadAddress:" + b"Orvalisk.efi".hex()), 16), 0x7F100000)
        # Register write, read back (r11: nothing the entry point's first instructions need).
        self.assertEqual(c.request("Pb=" + le64(0x1122334455667788)), b"OK")
        self.assertEqual(c.request("pb"), le64(0x1122334455667788).encode())
        # The code as the image has it, with a breakpoint in it or not.
        code = c.request("m%x,10" % entry)
        self.assertEqual(c.request("Z0,%x,1" % (entry + 4)), b"OK")
        self.assertEqual(c.request("m%x,10" % entry), code)
        # SMRAM is read and written; a device window is refused, and so is nowhere.
        self.assertEqual(c.request("M7f7ff000,4:deadbeef"), b"OK")
        self.assertEqual(c.request("m7f7ff000,4"), b"deadbeef")
        self.assertEqual(c.request("m%x,4" % ECAM), b"E0e")
        self.assertEqual(c.request("m0,4"), b"E0e")
        # More watchpoints than debug registers are refused.
        for i in range(4):
            self.assertEqual(c.request("Z2,7f7ff0%02x,8" % (i * 8)), b"OK")
        self.assertEqual(c.request("Z2,7f7ff100,8"), b"E10")
        for i in range(4):
            self.assertEqual(c.request("z2,7f7ff0%02x,8" % (i * 8)), b"OK")
        # Continue to the breakpoint, then a single step moves on by one instruction.
        stop = c.request("c")
        self.assertTrue(stop.startswith(b"T05"), stop)
        self.assertEqual(c.rip(stop), entry + 4)
        self.assertEqual(c.request("z0,%x,1" % (entry + 4)), b"OK")
        self.assertGreater(c.rip(c.request("vCont;s:1")), entry + 4)
        c.request("D")
        # The run is the module's with r11 and SMRAM bytes changed: it says so, and cannot pass.
        status, report, errors = emu.finish()
        self.assertEqual(status, 3, report + errors)
        self.assertIn("changed by the debugger: register r11; memory 0x7f7ff000, 4 bytes\n", report)

    def test_a_run_the_debugger_changed_says_so_and_code_written_at_rip_runs(self):
        # Writes that leave every value as it was change nothing.
        emu, c = self.start()
        c.no_ack()
        entry = c.rip(c.request("?"))
        code = c.request("m%x,5" % entry)
        self.assertEqual(c.request("M%x,5:%s" % (entry, code.decode())), b"OK")
        self.assertEqual(c.request("Pb=" + c.request("pb").decode()), b"OK")
        c.request("D")
        self.assertSameRun(emu, [])
        # New code at RIP: the step runs it (mov eax, 0x12345678), not what was decoded there.
        emu, c = self.start()
        c.no_ack()
        entry = c.rip(c.request("?"))
        self.assertEqual(c.request("M%x,5:b878563412" % entry), b"OK")
        self.assertEqual(c.rip(c.request("s")), entry + 5)
        self.assertEqual(c.request("p0")[:8], b"78563412")
        self.assertEqual(c.request("k"), b"X09")
        status, report, errors = emu.finish()
        self.assertEqual(status, 3, report + errors)
        self.assertIn("changed by the debugger: memory 0x%x, 5 bytes" % entry, report)
        # RIP written to 0: the fetch there is the client's jump, not the module's null pointer.
        emu, c = self.start()
        c.no_ack()
        self.assertEqual(c.request("P10=" + le64(0)), b"OK")
        stop = c.request("c")
        c.request("D")
        status, report, errors = emu.finish()
        self.assertEqual(status, 3, report + errors)
        self.assertIn("changed by the debugger: register rip", report)
        self.assertIn("execution at 0x0, where the debugger set RIP", report)
        self.assertNotIn("null pointer", report)

    def test_guard_violation_is_sigsegv_at_the_faulting_instruction(self):
        image = os.path.join(GUARD_IMAGES, "WriteIntoCode.efi")
        emu, c = self.start(image=image)
        c.no_ack()
        stop = c.request("c")
        self.assertTrue(stop.startswith(b"T0b"), stop)
        description = bytes.fromhex(re.search(rb"description:([0-9a-f]+);", stop).group(1).decode()).decode()
        self.assertEqual(c.request("qRcmd," + b"why".hex()), b"OK")
        self.assertEqual(c.output.decode(), description[len("SIGSEGV: "):] + "\n")
        pc = c.rip(stop)
        self.assertEqual(c.request("s")[:3], b"X0b")  # the run cannot go on: even a step ends it
        c.close()
        errors = self.assertSameRun(emu, [], image=image)
        status, report = plain_run(EMULATOR, image)
        self.assertIn(description[len("SIGSEGV: "):], report)
        self.assertIn("by the instruction at 0x%x" % pc, report)

    def test_budget_interrupt_and_a_client_gone_mid_step(self):
        arguments = ["--scenario", STUCK, "--budget", "3000000"]
        emu, c = self.start(*arguments)
        c.no_ack()
        c.send_raw(frame(b"c"))
        c.send_raw(b"\x03")                       # Ctrl-C stops the stuck run
        stop = c.receive()
        self.assertTrue(stop.startswith(b"T02"), stop)
        stop = c.request("c")                      # then the budget runs out: inspectable
        self.assertTrue(stop.startswith(b"T18"), stop)
        self.assertIn("instruction budget of 3000000 exhausted".encode().hex().encode(), stop)
        self.assertEqual(len(c.request("g")) % 2, 0)
        self.assertEqual(c.request("c")[:3], b"X18")
        self.assertSameRun(emu, arguments)

        for resume in (b"s", b"c"):                # gone before the step's reply, or while running
            emu, c = self.start(*arguments)
            c.send_raw(frame(resume))
            c.close()
            errors = self.assertSameRun(emu, arguments)
            self.assertRegex(errors, r"gdb: the client('s connection broke| closed the connection); the run goes on "
                                     r"without it\n")

    def test_what_a_client_can_make_the_stub_keep_is_bounded(self):
        arguments = ["--scenario", STUCK, "--budget", "20000000"]
        emu, c = self.start(*arguments)
        c.no_ack()
        answers = {c.request("Z0,%x,1" % (0x7f000000 + i)) for i in range(4096)}
        self.assertEqual(answers, {b"OK"})
        self.assertEqual(c.request("Z0,7effffff,1"), b"E10")  # no room for one more
        for i in range(4096):
            c.send_raw(frame(b"z0,%x,1" % (0x7f000000 + i)))
        for _ in range(4096):
            c.receive()
        # While the target runs, a packet that never ends: the stub drops the client at the
        # bound instead of keeping what it sends, and the run goes on as without a debugger.
        c.send_raw(frame(b"c"))
        try:
            c.send_raw(b"$" + b"a" * (4 << 20))
        except ConnectionError:
            pass
        with self.assertRaises((EOFError, ConnectionError)):
            print(c.receive())
        errors = self.assertSameRun(emu, arguments)
        self.assertIn("gdb: the client sent more than 16448 bytes while the target ran; dropped", errors)

    def test_rip_write_kill_and_a_port_in_use_is_one_line(self):
        emu, c = self.start()
        c.no_ack()
        entry = c.rip(c.request("?"))
        second = c.rip(c.request("s"))
        # Back to the entry by RIP: the stop says so, and a step runs the entry's first
        # instruction again, not the one RIP was written away from.
        self.assertEqual(c.request("P10=" + le64(entry)), b"OK")
        self.assertEqual(c.rip(c.request("?")), entry)
        self.assertEqual(c.rip(c.request("s")), second)
        self.assertEqual(c.request("k"), b"X09")
        status, report, errors = emu.finish()
        self.assertEqual(status, 3)
        self.assertIn("the debugger ended the run at 0x", report)
        self.assertIn("changed by the debugger: register rip", report)

        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        done = subprocess.run([EMULATOR, "--image", IMAGE, "--gdb", str(port)], capture_output=True, text=True, timeout=60)
        taken.close()
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, "orvalisk-emu: error: --gdb: cannot listen on 127.0.0.1:%d: Address already in use\n" % port)
        self.assertEqual(done.stdout, "")
        done = subprocess.run([EMULATOR, "--image", IMAGE, "--gdb", "localhost:99999"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)


if __name__ == "__main__":
    unittest.main()
