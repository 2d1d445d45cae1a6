"""The debugger's rows of the benchmark table: a run without --gdb (what every run costs)
and single steps through the GDB remote stub, from a raw client in no-ack mode as lldb
and gdb use it."""
import os
import statistics
import sys
import time

STEPS = 20000


def step_rate(emulator, image, scenario):
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Tests", "Debugger"))
    from gdbclient import Client, Emulator
    emu = Emulator(emulator, image, "--scenario", scenario, "--budget", str(10 * STEPS))
    client = Client(emu.port)
    client.no_ack()
    start = time.perf_counter()
    for _ in range(STEPS):
        reply = client.request("s")
        if not reply.startswith(b"T05"):
            sys.exit(f"bench: a step answered {reply[:40]!r}")
    elapsed = time.perf_counter() - start
    client.request("D")
    client.close()
    emu.finish()
    return STEPS / elapsed


def debugger_rows(t, args, wall):
    release = [f"{args.release}/Host/Emulator/orvalisk-emu", "--image", f"{args.release}/Orvalisk.efi"]
    stuck = os.path.join(args.root, "Host", "Emulator", "scenarios", "stuck-uart.json")
    t.section(f"Debugger (release emulator; wall, median of {args.runs} runs; steps: {STEPS} single steps on the "
              "stuck UART's poll loop)")
    t.row("typical load, no --gdb", f"{wall(release, args.runs) * 1000:.1f} ms", "the run every test and user makes")
    rates = [step_rate(release[0], release[2], stuck) for _ in range(3)]
    t.row("single steps under --gdb", f"{statistics.median(rates):,.0f} /s", "median of 3 sessions")
