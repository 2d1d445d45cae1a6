#!/usr/bin/env python3
"""orvalisk-emu's reports as independent tools read them: every --json document valid
against docs/report.schema.json when its numbers are held as doubles (as jq and JavaScript
hold them), 64-bit statuses and handles intact through jq, transcripts that jq -r prints as
the UART's bytes, and --all --junit as JUnit XML with one testcase per scenario.

Usage: report_reader_test.py CASE EMULATOR IMAGE SCENARIO_DIR SCHEMA"""
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

import jsonschema

CASE, EMULATOR, IMAGE, SCENARIOS, SCHEMA = sys.argv[1:6]


def emulator(*args, expect=0):
    proc = subprocess.run([EMULATOR, "--image", IMAGE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert proc.returncode == expect, f"{args}: exit {proc.returncode}\n{proc.stderr.decode()}"
    return proc.stdout


def jq(document, program):
    proc = subprocess.run(["jq", "-r", program], input=document, stdout=subprocess.PIPE, check=True)
    return proc.stdout


def scenario(name):
    return os.path.join(SCENARIOS, name + ".json")


def check_schema():
    validator = jsonschema.Draft202012Validator(json.load(open(SCHEMA)))
    documents = {
        "run": emulator("--json", "--scenario", scenario("missing-hob-2")),
        "run --trace": emulator("--json", "--trace", "--scenario", scenario("missing-hob-1")),
        "run that stops": emulator("--json", "--scenario", scenario("stuck-uart")),
        "suite": emulator("--json", "--all"),
        "fault-matrix": emulator("--json", "--fault-matrix"),
    }
    for name, text in documents.items():
        document = json.loads(text, parse_int=float)
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        assert not errors, f"{name}: " + "; ".join(f"{list(e.path)}: {e.message[:200]}" for e in errors[:5])
        assert document["schemaVersion"] == 1, name
    stopped = json.loads(documents["run that stops"])
    assert stopped["status"] is None and stopped["stoppedAt"]["address"].startswith("0x"), stopped["stoppedAt"]


def check_words_survive_doubles():
    text = emulator("--scenario", scenario("missing-hob-2")).decode()
    document = emulator("--json", "--scenario", scenario("missing-hob-2"))
    assert jq(document, ".status.value") == b"0x800000000000000e\n"
    assert jq(document, ".status.name") == b"EFI_NOT_FOUND\n"
    # The handle the text report prints, read back through a reader of doubles.
    handle = re.search(r"\n  handle (0x[0-9a-f]+)\n", text).group(1)
    assert int(handle, 16) >= 2**53, f"handle {handle} would survive as a number too"
    assert jq(document, ".handles[0].handle").decode().strip() == handle
    interface = json.loads(document, parse_int=float)["handles"][0]["protocols"][0]["interface"]
    assert f"interface {interface}," in text, interface
    # The same status where the suite and the matrix carry it.
    suite = emulator("--json", "--all", expect=0)
    assert jq(suite, '.results[] | select(.scenario == "missing-hob-2") | .run.status.value') == b"0x800000000000000e\n"
    matrix = emulator("--json", "--fault-matrix")
    injected = jq(matrix, '[.rows[].faults[0].status.value] | unique | .[]').split()
    assert b"0x8000000000000009" in injected and b"0x5" in injected, injected


def check_transcript_is_the_bytes():
    document = emulator("--json", "--scenario", scenario("missing-hob-2"))
    console = jq(document, ".uarts[0].transcript")[:-1]  # jq -r adds a line feed
    assert console.startswith(b"ASSERT [Orvalisk] ") and console.endswith(b"GuidHob != ((void *) 0)\r\n"), console
    assert b"\\r" not in console and b"\\\\" not in console, console
    for program in ['.results[] | select(.scenario == "missing-hob-2") | .run.uarts[0].transcript']:
        assert jq(emulator("--json", "--all"), program)[:-1] == console
    row = jq(emulator("--json", "--fault-matrix", "--scenario", scenario("missing-hob-2")), ".clean.run.uarts[0].transcript")
    assert row[:-1] == console


def check_junit():
    with tempfile.TemporaryDirectory() as folder:
        for name in ("missing-hob-2", "typical-load"):
            with open(os.path.join(folder, name + ".json"), "wb") as out:
                out.write(open(scenario(name), "rb").read())
        with open(os.path.join(folder, "wrong.json"), "w") as out:
            out.write('{"expect": {"status": "EFI_NOT_FOUND", "uartContains": "<&>"}}')
        with open(os.path.join(folder, "unreadable.json"), "w") as out:
            out.write('{"expect": {}')
        junit = os.path.join(folder, "out", "results.xml")
        os.mkdir(os.path.dirname(junit))
        emulator("--all", "--scenarios", folder, "--junit", junit, expect=1)
        suite = ElementTree.parse(junit).getroot().find("testsuite")
        cases = {case.get("name"): case for case in suite.findall("testcase")}
        assert sorted(cases) == ["missing-hob-2", "typical-load", "unreadable", "wrong"], sorted(cases)
        assert suite.get("tests") == "4" and suite.get("failures") == "2", suite.attrib
        assert cases["typical-load"].find("failure") is None
        failure = cases["wrong"].find("failure")
        assert "status EFI_SUCCESS, expected EFI_NOT_FOUND" in failure.text, failure.text
        assert "<&>" in failure.text, failure.text
        assert "truncated" in cases["unreadable"].find("failure").get("message"), cases["unreadable"].find("failure").attrib
        # A refused run writes nothing, and an earlier file stays.
        before = open(junit, "rb").read()
        subprocess.run([EMULATOR, "--image", "/nonexistent", "--all", "--junit", junit], stderr=subprocess.DEVNULL)
        assert open(junit, "rb").read() == before
        assert sorted(os.listdir(os.path.dirname(junit))) == ["results.xml"]


{"schema": check_schema, "doubles": check_words_survive_doubles, "transcript": check_transcript_is_the_bytes,
 "junit": check_junit}[CASE]()
