#!/usr/bin/env bash
# A failing scenario case in ctest's JUnit XML, after scripts/junit_messages.py: its failure
# message is the scenario's first failing verdict line; a passing case gets no failure.
#   junit_messages.sh <checkout> <orvalisk-emu> <image>
set -euo pipefail
checkout=$1 emu=$2 image=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo '{"expect": {"status": "EFI_NOT_FOUND", "uartContains": "no such text"}}' >"$scratch/wrong.json"
echo '{"expect": {"status": "EFI_SUCCESS"}}' >"$scratch/right.json"
cat >"$scratch/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(junit NONE)
enable_testing()
add_test(NAME scenario.wrong COMMAND "$emu" --image "$image" --scenario "$scratch/wrong.json")
add_test(NAME scenario.right COMMAND "$emu" --image "$image" --scenario "$scratch/right.json")
CMAKE
cmake -S "$scratch" -B "$scratch/build" >/dev/null
ctest --test-dir "$scratch/build" --output-junit "$scratch/junit.xml" >/dev/null 2>&1 || true
python3 "$checkout/scripts/junit_messages.py" "$scratch/junit.xml"
python3 - "$scratch/junit.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET
cases = {c.get("name"): c for c in ET.parse(sys.argv[1]).iter("testcase")}
failure = cases["scenario.wrong"].find("failure")
assert failure is not None, "the failing case has no failure"
assert failure.get("message") == "status EFI_SUCCESS, expected EFI_NOT_FOUND", failure.get("message")
assert cases["scenario.right"].find("failure") is None, "the passing case failed"
print("PASS: " + failure.get("message"))
PY
