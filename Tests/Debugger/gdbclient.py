"""A small GDB remote serial protocol client and an emulator started under --gdb, for the
debugger tests and the stepping benchmark."""
import os
import re
import socket
import subprocess
import tempfile


def checksum(payload: bytes) -> bytes:
    return b"%02x" % (sum(payload) & 0xFF)


def frame(payload: bytes) -> bytes:
    return b"$" + payload + b"#" + checksum(payload)


class Client:
    """One connection; acknowledges what it receives until no-ack mode is on."""

    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.ack = True
        self.output = b""  # console output ('O' packets), decoded

    def close(self):
        self.sock.close()

    def send_raw(self, data: bytes):
        self.sock.sendall(data)

    def _more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("the stub closed the connection")
        self.buffer += chunk

    def read_byte(self) -> bytes:
        while not self.buffer:
            self._more()
        byte, self.buffer = self.buffer[:1], self.buffer[1:]
        return byte

    def receive(self) -> bytes:
        """The next packet's payload, skipping acknowledgements and console output."""
        while True:
            payload = self._packet()
            if payload.startswith(b"O") and payload != b"OK":
                self.output += bytes.fromhex(payload[1:].decode())
                continue
            return payload

    def _packet(self) -> bytes:
        while True:
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start + 1) if start >= 0 else -1
            if start >= 0 and end >= 0 and len(self.buffer) >= end + 3:
                payload = self.buffer[start + 1:end]
                assert self.buffer[end + 1:end + 3] == checksum(payload), self.buffer
                self.buffer = self.buffer[end + 3:]
                if self.ack:
                    self.sock.sendall(b"+")
                return payload
            self._more()

    def request(self, payload, expect_ack=None) -> bytes:
        payload = payload.encode() if isinstance(payload, str) else payload
        self.sock.sendall(frame(payload))
        return self.receive()

    def no_ack(self):
        assert self.request("QStartNoAckMode") == b"OK"
        self.ack = False

    def rip(self, stop_reply: bytes) -> int:
        value = re.search(rb";10:([0-9a-f]{16});", stop_reply).group(1)
        return int.from_bytes(bytes.fromhex(value.decode()), "little")


class Emulator:
    """orvalisk-emu with --gdb on a free port; `port` once it listens."""

    def __init__(self, emulator, image, *arguments):
        self.stderr = tempfile.TemporaryFile()
        self.stdout = tempfile.TemporaryFile()
        self.process = subprocess.Popen([emulator, "--image", image, "--gdb", "0", *arguments],
                                        stdout=self.stdout, stderr=subprocess.PIPE)
        line = self.process.stderr.readline().decode()
        found = re.search(r"on 127\.0\.0\.1:(\d+)", line)
        if not found:
            self.process.kill()
            raise RuntimeError("the emulator did not listen: " + line + self.process.stderr.read().decode())
        self.port = int(found.group(1))
        # Then the lldb and gdb commands, written with it before the run waits.
        for _ in range(2):
            line += self.process.stderr.readline().decode()
        self.banner = line

    def finish(self, timeout=60):
        """Exit status, standard output (the report) and the rest of standard error."""
        err = self.process.stderr.read().decode()
        status = self.process.wait(timeout=timeout)
        self.stdout.seek(0)
        return status, self.stdout.read().decode(), self.banner + err


def source_map(banner):
    """The lldb command the emulator's banner gives for the sources: the PDB names them under a
    root of no machine's, which the command maps to the checkout."""
    found = re.search(r"-o '(settings set target\.source-map [^']+)'", banner)
    assert found, "no source map in the banner: " + banner
    return found.group(1)


def plain_run(emulator, image, *arguments):
    """The same run without a debugger: exit status and report."""
    done = subprocess.run([emulator, "--image", image, *arguments], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout


def environment():
    return {k: os.environ[k] for k in ("EMULATOR", "IMAGE", "SCENARIOS", "GUARD_IMAGES", "SOURCE_DIR", "PDB")
            if k in os.environ}
