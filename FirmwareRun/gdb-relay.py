#!/usr/bin/env python3
"""The firmware run's debugger port: a relay from 127.0.0.1 to QEMU's gdbstub on a UNIX
socket in the run's private folder. It forwards the remote protocol both ways, one client at
a time, except the monitor request (qRcmd): QEMU hands that to its human monitor, which can
write host files and run host commands, so only a few read-only commands go through and
every other is answered with an error. It ends when the machine does.

    gdb-relay.py --upstream SOCKET --machine PID [--port PORT] [--port-file FILE]
--port: the TCP port on 127.0.0.1 (default 0: any free port); --port-file: where the port
taken is written once it listens. Exit status: 0 the machine ended, 2 the port could not be
taken.
"""
import argparse
import os
import select
import socket
import sys

# Monitor commands that only read the machine's state.
READ_ONLY_MONITOR = ("info registers", "info cpus", "info status")
# A packet longer than this is no debugger's: QEMU's own stub takes 4 KiB.
MAX_PACKET = 64 * 1024
SEND_SECONDS = 10.0


def checksum(payload):
    return sum(payload) & 0xFF


def packet(payload):
    return b"$" + payload + b"#%02x" % checksum(payload)


class ClientStream:
    """Splits what the client sends into acks, interrupts and whole packets."""

    def __init__(self):
        self.pending = bytearray()
        self.in_packet = False

    def feed(self, data):
        """Yields ("raw", bytes) to pass on and ("packet", payload, whole) for each packet;
        raises ValueError for a packet past the bound."""
        for byte in data:
            if not self.in_packet:
                if byte == ord("$"):
                    self.in_packet = True
                    self.pending = bytearray(b"$")
                elif byte in b"+-\x03":
                    yield ("raw", bytes([byte]))
                continue  # anything else between packets is noise
            self.pending.append(byte)
            if len(self.pending) > MAX_PACKET:
                raise ValueError("packet over %d bytes" % MAX_PACKET)
            hash_at = self.pending.find(b"#")
            if hash_at >= 0 and len(self.pending) == hash_at + 3:
                whole = bytes(self.pending)
                self.in_packet = False
                self.pending = bytearray()
                yield ("packet", whole[1:hash_at], whole)


def monitor_command(payload):
    """The text of a qRcmd request, or None when the packet is not one."""
    if not payload.startswith(b"qRcmd"):
        return None
    try:
        return bytes.fromhex(payload[len(b"qRcmd,"):].decode("ascii")).decode("ascii")
    except (ValueError, UnicodeDecodeError):
        return ""


def refusal(command):
    text = "orvalisk: the firmware run's debugger port passes only the monitor commands %s; refused: %r\n" % (
        ", ".join('"%s"' % c for c in READ_ONLY_MONITOR), command)
    return packet(b"O" + text.encode().hex().encode()) + packet(b"E01")


def session(client, upstream_path, machine):
    """Relays one client until either side closes; returns False once the machine has ended."""
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        upstream.connect(upstream_path)
    except OSError:
        return False
    client.settimeout(SEND_SECONDS)
    stream = ClientStream()
    no_ack = False
    try:
        while True:
            ready, _, _ = select.select([client, upstream, machine], [], [])
            if machine in ready:
                return False
            if upstream in ready:
                data = upstream.recv(65536)
                if not data:
                    return False
                client.sendall(data)
            if client in ready:
                data = client.recv(65536)
                if not data:
                    return True
                for item in stream.feed(data):
                    if item[0] == "raw":
                        upstream.sendall(item[1])
                        continue
                    _, payload, whole = item
                    command = monitor_command(payload)
                    if command is None:
                        no_ack = no_ack or payload == b"QStartNoAckMode"
                        upstream.sendall(whole)
                    elif command.strip() in READ_ONLY_MONITOR:
                        # Re-encoded from the text compared, so nothing rides along.
                        upstream.sendall(packet(b"qRcmd," + command.strip().encode().hex().encode()))
                    else:
                        client.sendall((b"" if no_ack else b"+") + refusal(command))
    except ValueError as error:
        print("gdb-relay: client dropped: %s" % error, file=sys.stderr)
        return True
    except OSError:
        return True
    finally:
        upstream.close()


def main():
    parser = argparse.ArgumentParser(description="The firmware run's debugger relay.")
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--machine", required=True, type=int)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    args = parser.parse_args()
    try:
        machine = os.pidfd_open(args.machine)
    except OSError as error:
        print("gdb-relay: machine %d: %s" % (args.machine, error), file=sys.stderr)
        return 2
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", args.port))
    except OSError as error:
        print("gdb-relay: 127.0.0.1:%d: %s" % (args.port, error.strerror), file=sys.stderr)
        return 2
    listener.listen(4)
    if args.port_file:
        with open(args.port_file + ".new", "w") as out:
            out.write("%d\n" % listener.getsockname()[1])
        os.replace(args.port_file + ".new", args.port_file)
    while True:
        ready, _, _ = select.select([listener, machine], [], [])
        if machine in ready:
            return 0
        client, _ = listener.accept()
        try:
            if not session(client, args.upstream, machine):
                return 0
        finally:
            client.close()


if __name__ == "__main__":
    sys.exit(main())
