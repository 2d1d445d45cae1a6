#!/usr/bin/env python3
"""One command on a QEMU human monitor socket: waits for the prompt, sends the command and
prints what the monitor answers, up to its next prompt (or until QEMU closes the socket,
as after "quit"). Waiting for the prompt, not for a fixed time, keeps a slow machine's
answer whole.

    monitor.py [--seconds N] [--taken FILE] SOCKET COMMAND      default: 30 seconds in all
--taken FILE: create FILE once the monitor has taken the line (it echoes the line's end just
before it runs the command), for a command such as "stop" that answers only later.
Exit status: 0 answered, 1 no answer in time or no monitor there.
"""
import argparse
import socket
import sys
import time

PROMPT = b"(qemu) "


def main(path, command, seconds, taken):
    deadline = time.monotonic() + seconds
    link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)

    def read_until(data, marker):
        while marker not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            link.settimeout(left)
            more = link.recv(65536)
            if not more:
                return data, True
            data += more
        return data, False

    try:
        link.settimeout(seconds)
        link.connect(path)
        banner, closed = read_until(b"", PROMPT)
        if closed:
            return 1
        link.sendall(command.encode() + b"\n")
        # The monitor echoes the line (with its editing codes), then answers.
        answer, closed = read_until(b"", b"\n")
        if taken:
            open(taken, "w").close()
        answer = answer.split(b"\n", 1)[1] if b"\n" in answer else b""
        if not closed:
            answer, closed = read_until(answer, PROMPT)
        sys.stdout.write(answer.split(PROMPT, 1)[0].decode(errors="replace").replace("\r", ""))
        return 0
    except (OSError, TimeoutError):
        return 1
    finally:
        link.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="One command on a QEMU human monitor socket.")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--taken")
    parser.add_argument("socket")
    parser.add_argument("command")
    args = parser.parse_args()
    sys.exit(main(args.socket, args.command, args.seconds, args.taken))
