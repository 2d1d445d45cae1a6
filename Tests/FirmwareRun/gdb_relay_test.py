"""The firmware run's debugger relay against a stand-in for QEMU's gdbstub (a UNIX socket that
records what reaches it and answers every packet OK): the protocol goes through untouched, a
monitor request reaches the stub only as one of the read-only commands, a client past the
packet bound is dropped, and the relay ends with the machine."""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY = os.path.join(HERE, "..", "..", "FirmwareRun", "gdb-relay.py")
sys.path.insert(0, os.path.join(HERE, "..", "Debugger"))
from gdbclient import Client, frame  # noqa: E402


class Stub:
    """Accepts connections one after another; keeps every byte received."""

    def __init__(self, path):
        self.received = b""
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(1)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                link, _ = self.server.accept()
            except OSError:
                return
            with link:
                while True:
                    data = link.recv(65536)
                    if not data:
                        break
                    self.received += data
                    for _ in range(data.count(b"#")):
                        link.sendall(b"+" + frame(b"OK"))


class RelayTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.stub = Stub(os.path.join(self.folder, "run.gdb"))
        self.machine = subprocess.Popen(["sleep", "600"])
        port_file = os.path.join(self.folder, "port")
        self.relay = subprocess.Popen([sys.executable, RELAY, "--upstream", os.path.join(self.folder, "run.gdb"),
                                       "--machine", str(self.machine.pid), "--port-file", port_file],
                                      stderr=subprocess.PIPE)
        for _ in range(200):
            if os.path.exists(port_file):
                break
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())

    def tearDown(self):
        self.machine.kill()
        self.machine.wait()
        self.relay.wait(timeout=10)
        self.relay.stderr.close()
        self.stub.server.close()

    def settled(self, client):
        """The bytes the stub has seen once a marker packet behind them arrived."""
        self.assertEqual(client.request("vMarker"), b"OK")
        for _ in range(200):
            if b"vMarker" in self.stub.received:
                break
            time.sleep(0.01)
        return self.stub.received

    def test_monitor_requests_other_than_read_only_ones_never_reach_the_stub(self):
        client = Client(self.port, timeout=10)
        for command in ['migrate -d "exec:id > /tmp/owned"', "pmemsave 0 4096 /tmp/owned", "info registers\nquit",
                        "info registers -a", "INFO REGISTERS", ""]:
            client.output = b""
            self.assertEqual(client.request("qRcmd," + command.encode().hex()), b"E01", command)
            self.assertIn(b"refused", client.output, command)
        self.assertEqual(client.request("qRcmd,zz"), b"E01")  # not even hex
        self.assertNotIn(b"Rcmd", self.settled(client))
        # In no-ack mode the refusal is not acknowledged either: the next packet still lines up.
        client.no_ack()
        self.assertEqual(client.request("qRcmd," + b"quit".hex()), b"E01")
        self.assertEqual(client.request("g"), b"OK")
        self.assertNotIn(b"Rcmd", self.settled(client))
        client.close()

    def test_read_only_monitor_commands_and_the_protocol_pass_whole(self):
        client = Client(self.port, timeout=10)
        self.assertEqual(client.request("qRcmd," + b"  info registers ".hex()), b"OK")
        self.assertEqual(client.request("X1000,2:}\x03}]"), b"OK")  # binary data with escapes
        client.send_raw(b"\x03")
        seen = self.settled(client)
        self.assertIn(frame(b"qRcmd," + b"info registers".hex().encode()), seen)
        self.assertIn(frame(b"X1000,2:}\x03}]"), seen)
        self.assertIn(b"\x03", seen)
        client.close()

    def test_a_client_past_the_packet_bound_is_dropped_and_the_next_is_served(self):
        client = Client(self.port, timeout=10)
        with self.assertRaises((EOFError, ConnectionError)):
            client.send_raw(b"$" + b"a" * (1 << 20))
            client.receive()
        client.close()
        second = Client(self.port, timeout=10)
        self.assertEqual(second.request("g"), b"OK")
        second.close()

    def test_the_relay_ends_with_the_machine(self):
        client = Client(self.port, timeout=10)
        self.machine.kill()
        self.machine.wait()
        self.assertEqual(self.relay.wait(timeout=5), 0)
        with self.assertRaises((EOFError, ConnectionError)):
            client.receive()
        client.close()


if __name__ == "__main__":
    unittest.main()
