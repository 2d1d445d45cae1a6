#!/usr/bin/env python3
"""Measures the emulator, the image, the print library and the build, and prints one table.

Run by scripts/bench.sh once the programs are built; see docs/benchmarks.md
for how to read the table. Every time is the median of several whole-process runs.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import bench_debugger

# The counters of engine_bench's loads on an engine of their own: what the bare baseline
# is given to do, and its options for them.
WORK = (("instructions", "--instructions"), ("blocks", "--blocks"), ("translatedBlocks", "--distinct"),
        ("translatedInstructions", "--translated-instructions"))


def spread(values):
    """The middle half of the values (first to third quartile), as "a-b"."""
    if len(values) < 4:
        return f"{min(values):.2f}-{max(values):.2f}"
    q = statistics.quantiles(values, n=4)
    return f"{q[0]:.2f}-{q[2]:.2f}"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw).stdout


def paired(cmd, yardstick, runs, ok_codes=(0, 1)):
    """Median wall seconds of cmd and of yardstick, run in turn `runs` times each (after one
    unmeasured pair), and the median of the pairs' ratios: pairing keeps the ratio when the
    machine's speed drifts."""
    times, ratios = ([], []), []
    for i in range(runs + 1):
        pair = []
        for which, c in enumerate((cmd, yardstick)):
            start = time.perf_counter()
            proc = subprocess.run(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            pair.append(time.perf_counter() - start)
            if proc.returncode not in (ok_codes if which == 0 else (0,)):
                sys.exit(f"bench: {' '.join(c)} exited with {proc.returncode}")
        if i:
            times[0].append(pair[0])
            times[1].append(pair[1])
            ratios.append(pair[0] / pair[1])
    paired.spread = spread(ratios)
    return statistics.median(times[0]), statistics.median(times[1]), statistics.median(ratios)


def load_work(args, files):
    """Each scenario's work as the release emulator does it, by scenario name."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run([f"{args.release}/Bench/engine_bench", "--benchmark_filter=^own engine/", "--benchmark_min_time=0.000001",
             f"--benchmark_out={out.name}", "--benchmark_out_format=json"] + files)
        results = json.load(open(out.name))["benchmarks"]
    return {b["name"].split("/", 1)[1]: {key: int(b[key]) for key in [k for k, _ in WORK] + ["instructionsRunAhead"]}
            for b in results}


def wall(cmd, runs, ok_codes=(0,)):
    """Median wall seconds of `runs` runs of cmd (after one unmeasured run); wall.times keeps them all."""
    times = []
    for i in range(runs + 1):
        start = time.perf_counter()
        proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if proc.returncode not in ok_codes:
            sys.exit(f"bench: {' '.join(cmd)} exited with {proc.returncode}")
        if i:
            times.append(elapsed)
    wall.times = times
    return statistics.median(times)


class Table:
    def __init__(self):
        self.rows = []

    def section(self, title):
        self.rows.append((title,))

    def row(self, what, figure, note=""):
        self.rows.append((what, figure, note))

    def print(self):
        width = max(len(r[0]) for r in self.rows if len(r) == 3)
        fig = max(len(r[1]) for r in self.rows if len(r) == 3)
        for r in self.rows:
            if len(r) == 1:
                print(f"\n{r[0]}")
            else:
                print(f"  {r[0]:<{width}}  {r[1]:>{fig}}  {r[2]}".rstrip())


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def emulator_rows(t, args):
    release = [f"{args.release}/Host/Emulator/orvalisk-emu", "--image", f"{args.release}/Orvalisk.efi"]
    sanitized = [f"{args.sanitized}/Host/Emulator/orvalisk-emu", "--image", f"{args.sanitized}/Orvalisk.efi"]
    baseline = [f"{args.release}/Bench/unicorn_baseline"]
    scenarios = sorted(f for f in os.listdir(args.scenarios) if f.endswith(".json"))

    files = [os.path.join(args.scenarios, name) for name in scenarios]
    work = load_work(args, files)
    stack = {}
    for name, path in zip(scenarios, files):
        proc = subprocess.run(release + ["--scenario", path, "--json"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
        report = json.loads(proc.stdout)
        # docs/report-schema.md: a report of another shape would be read wrongly, not at all.
        if report.get("schemaVersion") != 1 or report.get("kind") != "run":
            sys.exit(f"bench_table: {name}: not a version 1 run report (docs/report-schema.md)")
        stack[name] = report["stackHighWater"]

    def bare(w):
        return baseline + [arg for key, option in WORK for arg in (option, str(w[key]))]

    t.section(f"Emulator (wall, median of {args.runs} runs, each in turn with the bare run; bare = a Unicorn "
              "engine alone translating and running as many blocks and instructions; ratio: median of the pairs)")
    typical = work["typical-load"]
    for label, cmd in (("release", release), ("sanitized", sanitized)):
        s, b, ratio = paired(cmd, bare(typical), args.runs)
        target = "; target 1.30x" if label == "release" else ""
        t.row(f"{label} emulator, typical load", ms(s), f"{ratio:.2f}x bare ({ms(b)}; pairs {paired.spread}x{target})")
    total = {key: sum(work[name[:-5]][key] for name in scenarios) for key, _ in WORK}
    for label, cmd in (("release", release), ("sanitized", sanitized)):
        s, b, ratio = paired(cmd + ["--all"], bare(total), args.runs)
        t.row(f"{label} emulator, --all", ms(s), f"{ratio:.2f}x bare ({ms(b)}, {total['instructions']} instructions; "
              f"pairs {paired.spread}x; {len(scenarios) / s:.0f} loads/s)")
    rows = len(json.loads(run(release + ["--fault-matrix", "--json"]))["rows"])
    s = wall(release + ["--fault-matrix"], args.runs)
    t.row("release emulator, --fault-matrix", ms(s), f"{rows + 1} loads on one engine, {(rows + 1) / s:.0f} loads/s "
          f"(quartiles {ms(statistics.quantiles(wall.times, n=4)[0])}-{ms(statistics.quantiles(wall.times, n=4)[2])})")

    t.section("Scenarios (release emulator; instructions run, and counted in polling loops run ahead; blocks run "
              "and translated, stack high-water, wall, ratio to bare)")
    for name, path in zip(scenarios, files):
        w = work[name[:-5]]
        s, b, ratio = paired(release + ["--scenario", path], bare(w), args.runs)
        high = stack[name]
        t.row(name[:-5], ms(s), f"{w['instructions']:>8} instr (+{w['instructionsRunAhead']:>7} ahead) "
              f"{w['blocks']:>7} blocks {w['translatedBlocks']:>4} "
              f"translated  {high if high is not None else '?':>5} B stack  {ratio:.2f}x bare ({paired.spread})")


def warm_rows(t, args):
    """Loads on one shared engine (as --all, the fault matrix and the fuzzer run them), from
    engine_bench: each scenario in a short and a long run, each repeated; and the first load
    of a new engine, which translates the image's code."""
    scenarios = sorted(f for f in os.listdir(args.scenarios) if f.endswith(".json"))
    files = [os.path.join(args.scenarios, name) for name in scenarios]
    reps = max(5, min(args.runs, 11))

    def measure(extra):
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            run([f"{args.release}/Bench/engine_bench", f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                 f"--benchmark_repetitions={reps}"] + extra + files)
            results = json.load(open(out.name))["benchmarks"]
        times = {}
        for b in results:
            if b.get("run_type") == "iteration":
                times.setdefault(b["run_name"], []).append(b["real_time"])
        return times

    short = measure(["--benchmark_filter=^shared engine/", "--benchmark_min_time=0.01"])
    long = measure(["--benchmark_filter=^shared engine/", "--benchmark_min_time=0.5"])
    first = measure(["--benchmark_filter=^first load/typical-load$", "--benchmark_min_time=0.2"])
    t.section(f"Warm loads (release, one shared engine; median of {reps} repetitions, us per load, quartiles; "
              "short: 10 ms per repetition, long: 500 ms)")
    for name in scenarios:
        key = "shared engine/" + name[:-5]
        if key not in long:
            continue
        lo, sh = statistics.median(long[key]), statistics.median(short[key])
        lq, sq = statistics.quantiles(long[key], n=4), statistics.quantiles(short[key], n=4)
        t.row(name[:-5], f"{lo:.0f} us", f"{1e6 / lo:>6.0f} loads/s  long {lq[0]:.0f}-{lq[2]:.0f} us, "
              f"short {sh:.0f} us ({sq[0]:.0f}-{sq[2]:.0f})")
    # The heap guard's own cost: the same loads with the pool's redzones, quarantine and
    # written-byte watch off, repetitions of the two interleaved.
    guard = measure(["--benchmark_filter=^shared engine(, pool unguarded)?/typical-load$", "--benchmark_min_time=0.2",
                     "--benchmark_enable_random_interleaving=true"])
    on, off = guard.get("shared engine/typical-load"), guard.get("shared engine, pool unguarded/typical-load")
    if on and off:
        t.row("typical load, pool guard off", f"{statistics.median(off):.0f} us",
              f"guarded {statistics.median(on):.0f} us: the guard's look-ups cost "
              f"{statistics.median(on) / statistics.median(off):.2f}x")
    # The bare warm limit (Bench/unicorn_baseline --warm): a bare engine running the load's
    # work again and again from a saved state, its page of stores put back with memcpy.
    work = load_work(args, [f for f in files if os.path.basename(f) in ("typical-load.json", "missing-hob-1.json")])
    for name, w in sorted(work.items()):
        key = "shared engine/" + name
        if key not in long:
            continue
        bare = []
        for _ in range(reps):
            out = subprocess.run([f"{args.release}/Bench/unicorn_baseline", "--warm", "20000"] +
                                 [arg for k, option in WORK for arg in (option, str(w[k]))],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
            bare.append(float(re.search(r"warm: ([0-9.]+) us per run", out).group(1)))
        lo, b = statistics.median(long[key]), statistics.median(bare)
        t.row(f"{name}, vs the bare warm limit", f"{lo:.0f} us",
              f"bare warm limit {b:.1f} us ({spread(bare)}): {lo / b:.1f}x")
    f = first.get("first load/typical-load")
    if f:
        t.row("first load of a new engine", f"{statistics.median(f):.0f} us",
              "typical load: its translations are made here and kept for the loads after it")
    fuzz = f"{args.fuzz}/Fuzz/fuzz-image_load"
    if os.path.exists(fuzz):
        seed = os.path.join(args.root, "Fuzz", "corpus", "image_load", "typical-load")
        runs = 20000
        s = wall([fuzz, f"-runs={runs}", seed], max(3, args.runs // 4))
        typical = statistics.median(long["shared engine/typical-load"])
        t.row("fuzz target, typical seed", f"{runs / s:.0f} exec/s",
              f"campaign build, in-process; warm engine {1e6 / typical:.0f} loads/s")


def peak_rss(cmd):
    """Wall seconds and peak resident memory (MiB) of one run of cmd. The peak is read from
    /proc while it runs: a child's own rusage would count this script's memory too, which
    it inherits across fork and exec."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError):
            pass
        time.sleep(0.005)
    if proc.returncode not in (0, 1):
        sys.exit(f"bench: {' '.join(cmd)} exited with {proc.returncode}")
    return time.perf_counter() - start, peak / 1024


def memory_rows(t, args):
    """A run's memory must not grow with its budget or a suite's with its length."""
    release = [f"{args.release}/Host/Emulator/orvalisk-emu", "--image", f"{args.release}/Orvalisk.efi"]
    stuck = os.path.join(args.scenarios, "stuck-uart.json")
    t.section("Memory (release emulator, one run each: peak resident set)")
    for budget in (100_000_000, 1_000_000_000):
        s, rss = peak_rss(release + ["--scenario", stuck, "--budget", str(budget)])
        t.row(f"hang on a stuck UART, budget {budget:,}", f"{rss:.1f} MiB", f"{s:.1f} s")
    with tempfile.TemporaryDirectory() as folder:
        for copies in (100, 1000):
            for i in range(copies):
                shutil.copy(os.path.join(args.scenarios, "missing-hob-2.json"), os.path.join(folder, f"s{i:04}.json"))
            s, rss = peak_rss(release + ["--all", "--scenarios", folder])
            t.row(f"--all over {copies} scenarios", f"{rss:.1f} MiB", f"{s:.1f} s")


def pe_sections(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional
    for i in range(count):
        name, vsize, _, rawsize = struct.unpack_from("<8sIII", data, table + 40 * i)
        yield name.rstrip(b"\0").decode(), vsize, rawsize


def demangled(names):
    """The map's Microsoft-mangled C++ names as declarations, through llvm-undname; C names
    (the library classes' extern "C" functions) and anything it cannot read stay as they are."""
    mangled = sorted({n for n in names if n.startswith("?")})
    undname = shutil.which("llvm-undname") or shutil.which("llvm-undname-14")
    if not mangled or not undname:
        return {}
    out = run([undname, "--no-calling-convention", "--no-return-type", "--no-access-specifier"] + mangled)
    # One "mangled\ndemangled\n" pair per name, with a blank line after each.
    lines = [line for line in out.splitlines() if line.strip()]
    pairs = dict(zip(lines[0::2], lines[1::2]))
    def short(declaration):
        text = re.sub(r"\b(struct|class|union|enum) ", "", declaration.replace("`anonymous namespace'::", ""))
        return text if len(text) <= 60 else text[:text.index("(")] + "(...)" if "(" in text else text
    return {m: short(pairs[m]) for m in mangled if m in pairs and not pairs[m].startswith("error")}


def map_functions(path, text_size):
    """Sizes of the functions in .text (section 0001), from the distance to the next symbol."""
    starts = {}
    for line in open(path):
        m = re.match(r"\s*0001:([0-9a-f]{8})\s+(\S+)\s+[0-9a-f]{16}", line)
        if m:
            starts.setdefault(int(m.group(1), 16), m.group(2))
    addresses = sorted(starts)
    ends = addresses[1:] + [text_size]
    return sorted(((end - a, starts[a]) for a, end in zip(addresses, ends)), reverse=True)


def image_rows(t, args):
    image = f"{args.release}/Orvalisk.efi"
    t.section(f"Image ({os.path.getsize(image)} bytes on file)")
    text = 0
    for name, vsize, rawsize in pe_sections(image):
        t.row(name, f"{vsize} B", f"{rawsize} B on file")
        text = vsize if name == ".text" else text
    t.section("Ten biggest functions in .text (from the map)")
    biggest = map_functions(f"{args.release}/Orvalisk.map", text)[:10]
    readable = demangled(name for _, name in biggest)
    for size, name in biggest:
        t.row(readable.get(name, name), f"{size} B", f"{100 * size / text:.0f}% of .text")


def debug_image_rows(t, args):
    """The debug variant beside the shipped image: what debugging costs in SMRAM."""
    t.section("Shipped image, its debug variant and EDK II's build of it (file size, sections loaded, typical load's stack and instructions)")
    images = [("shipped (-Oz, LTO)", f"{args.release}/Orvalisk.efi"),
              ("debug (-O0, frame pointers)", f"{args.release}/debug/Orvalisk.efi")]
    # The same sources built by EDK II's own build against MdePkg (docs/edk2.md), when bench.sh could.
    if os.path.exists(f"{args.release}/edk2-image/Orvalisk.efi"):
        images.append(("EDK II build (CLANGPDB, MdePkg)", f"{args.release}/edk2-image/Orvalisk.efi"))
    for label, image in images:
        loaded = sum(vsize for _, vsize, _ in pe_sections(image))
        report = json.loads(run([f"{args.release}/Host/Emulator/orvalisk-emu", "--image", image, "--json"]))
        t.row(label, f"{os.path.getsize(image)} B on file, {loaded} B loaded",
              f"{report['stackHighWater']} B stack, {report['instructions']} instructions")


def print_rows(t, args):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run([f"{args.release}/Bench/print_bench", f"--benchmark_out={out.name}", "--benchmark_out_format=json",
             f"--benchmark_repetitions={args.runs}", "--benchmark_report_aggregates_only=true"])
        results = json.load(open(out.name))["benchmarks"]
    medians = {b["run_name"]: b["real_time"] for b in results if b.get("aggregate_name") == "median"}
    t.section("Print library vs the C library's snprintf (median ns per call; ratio > 1: ours faster)")
    for name, ours in medians.items():
        if name.startswith("printLib"):
            theirs = medians.get("snprintf" + name[len("printLib"):])
            note = f"snprintf {theirs:.1f} ns, {theirs / ours:.2f}x" if theirs else ""
            t.row(name[len("printLib"):], f"{ours:.1f} ns", note)


# The one-line change of the warm rerun: a line of code at the end of a module source, after
# every assertion (no line number in a text moves), that compiles to nothing; its message is
# new each time, so no cache has seen the file.
WARM_SOURCE = "Module/Universal/Smm/Orvalisk/Orvalisk.cpp"


def timed_test_command(checkout):
    """Wall seconds of scripts/test.sh in checkout, its ctest part, and its ten slowest tests."""
    start = time.perf_counter()
    env = {k: v for k, v in os.environ.items() if k != "ORVALISK_BUILD"}  # the clone's own build/
    output = run([os.path.join(checkout, "scripts", "test.sh")], cwd=checkout, env=env)
    wall = time.perf_counter() - start
    ctest = re.search(r"^Total Test time \(real\) = +([\d.]+) sec", output, re.M)
    slowest = sorted(((float(s), name) for name, s in
                      re.findall(r"Test +#\d+: (\S+) .*? +Passed +([\d.]+) sec", output)), reverse=True)[:10]
    return wall, float(ctest.group(1)) if ctest else 0.0, slowest


def build_rows(t, args):
    """The test command on a fresh clone of HEAD (caches outside the checkout as they are),
    then again after a one-line change to a module source."""
    cores = len(os.sched_getaffinity(0))
    t.section(f"Test command (scripts/test.sh on a fresh clone of HEAD, {cores} cores; median of {args.build_runs})")
    clone = os.path.join(args.scratch, "clone")
    fresh, warm = [], []
    for _ in range(args.build_runs):
        shutil.rmtree(clone, ignore_errors=True)
        run(["git", "clone", "--quiet", args.root, clone])
        fresh.append(timed_test_command(clone))
        with open(os.path.join(clone, WARM_SOURCE), "a") as source:
            source.write(f'static_assert(sizeof(UINT8) == 1, "change {time.time_ns()}");\n')
        warm.append(timed_test_command(clone))
    shutil.rmtree(clone, ignore_errors=True)
    for name, runs in (("fresh clone", fresh), ("warm, one-line module change", warm)):
        wall, ctest, slowest = sorted(runs)[len(runs) // 2]
        t.row(f"test command, {name}", f"{wall:.1f} s",
              f"build {wall - ctest:.1f} s, ctest {ctest:.1f} s; slowest: "
              + ", ".join(f"{n} {s:.0f} s" for s, n in slowest[:5]))


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--root", required=True)
    p.add_argument("--release", required=True, help="unsanitized build folder")
    p.add_argument("--sanitized", required=True, help="the test command's build folder")
    p.add_argument("--scratch", required=True, help="folder for the fresh clone (removed)")
    p.add_argument("--fuzz", required=True, help="the real-image fuzz target's campaign build folder")
    p.add_argument("--runs", type=int, default=21, help="runs per timed command, in pairs (default 21)")
    p.add_argument("--build-runs", type=int, default=1, help="test command runs; 0 leaves them out")
    args = p.parse_args()
    args.scenarios = os.path.join(args.root, "Host", "Emulator", "scenarios")

    t = Table()
    emulator_rows(t, args)
    warm_rows(t, args)
    memory_rows(t, args)
    bench_debugger.debugger_rows(t, args, wall)
    image_rows(t, args)
    debug_image_rows(t, args)
    print_rows(t, args)
    if args.build_runs:
        build_rows(t, args)
    t.print()


if __name__ == "__main__":
    main()
