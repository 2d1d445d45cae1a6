#!/usr/bin/env python3
"""Gives each failure in ctest's JUnit XML its first failing line as its message.

ctest --output-junit writes <failure message=""> for a test that failed by its exit status:
the reason is only in the case's system-out. A CI page shows the message, so it should say
what failed: a scenario's first verdict line ("status EFI_SUCCESS, expected EFI_NOT_FOUND"),
a GoogleTest case's first failed check, else the output's last line. The file is rewritten
whole (a new file renamed over it).

    junit_messages.py FILE
"""
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET


def first_failing_line(output):
    lines = [line.rstrip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        # A scenario's report: "verdict       FAIL", then one indented line per failure.
        if re.match(r"^verdict\s+FAIL\b", line):
            for failure in lines[i + 1:]:
                if failure.strip():
                    return failure.strip()
    for i, line in enumerate(lines):
        # GoogleTest: "file.cpp:12: Failure", then what the check saw.
        if re.search(r":\d+: Failure$", line):
            detail = next((l.strip() for l in lines[i + 1:] if l.strip()), "")
            return f"{line.strip()} {detail}".strip()
    for line in lines:
        # An --all or --fault-matrix line: "FAIL <name> <what>".
        if re.match(r"^FAIL\b", line):
            return line.strip()
    return next((l.strip() for l in reversed(lines) if l.strip()), "failed")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    path = sys.argv[1]
    tree = ET.parse(path)
    for case in tree.iter("testcase"):
        failure = case.find("failure")
        if failure is None or failure.get("message"):
            continue
        out = case.find("system-out")
        failure.set("message", first_failing_line(out.text if out is not None and out.text else ""))
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile("wb", dir=folder, delete=False) as tmp:
        tree.write(tmp, encoding="UTF-8", xml_declaration=True)
    os.chmod(tmp.name, os.stat(path).st_mode & 0o7777)
    os.replace(tmp.name, path)


if __name__ == "__main__":
    main()
