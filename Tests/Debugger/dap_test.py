"""An editor's session, as the Debug Adapter Protocol carries it: lldb-vscode-15 (the adapter
VS Code's lldb extensions start) attaches to the emulator's stub with the attach commands
of .vscode/launch.json, stops at a source breakpoint and shows the frame's locals."""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from gdbclient import Emulator  # noqa: E402

EMULATOR, SCENARIOS, SOURCE_DIR = (os.environ[k] for k in ("EMULATOR", "SCENARIOS", "SOURCE_DIR"))
DEBUG_IMAGE = os.environ["DEBUG_IMAGE"]
ORVALISK_CPP = os.path.join(SOURCE_DIR, "Module/Universal/Smm/Orvalisk/Orvalisk.cpp")


class Adapter:
    """lldb-vscode-15 on stdio: requests out, responses and events in."""

    def __init__(self):
        env = dict(os.environ, LLDB_USE_NATIVE_PDB_READER="1")
        self.process = subprocess.Popen(["lldb-vscode-15"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, cwd=SOURCE_DIR)
        self.seq = 0
        self.events = []

    def send(self, command, **arguments):
        self.seq += 1
        body = json.dumps({"seq": self.seq, "type": "request", "command": command, "arguments": arguments}).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()
        return self.seq

    def read(self):
        length = None
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise EOFError("the adapter closed its output")
            if line in (b"\r\n", b"\n"):
                break
            name, _, value = line.decode().partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        return json.loads(self.process.stdout.read(length))

    def request(self, command, **arguments):
        """The response to one request; events that come first are kept."""
        seq = self.send(command, **arguments)
        while True:
            message = self.read()
            if message["type"] == "response" and message["request_seq"] == seq:
                return message
            self.events.append(message)

    def event(self, name, **match):
        """The first event of that name whose body holds `match`, kept or still to come."""
        while True:
            for i, message in enumerate(self.events):
                body = message.get("body", {})
                if message.get("event") == name and all(body.get(k) == v for k, v in match.items()):
                    return self.events.pop(i)
            self.events.append(self.read())

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def launch_configuration(name):
    """The attach commands of the editor's own configuration, with the port filled in."""
    path = os.path.join(SOURCE_DIR, ".vscode", "launch.json")
    text = re.sub(r"(?m)^\s*//.*$", "", open(path).read())
    for configuration in json.loads(text)["configurations"]:
        if configuration["name"] == name:
            return configuration
    raise AssertionError("launch.json has no configuration " + name)


class DapTest(unittest.TestCase):
    def attach(self):
        """A run waiting for a debugger, and the adapter attached to it. lldb-vscode-15 now and
        then loses the process it attached to through gdb-remote ("process unloaded during
        launch or attach": it waits for the stop the stub sent before it listened); that is
        the adapter's race, not the stub's, so such an attach is tried again on a new run."""
        configuration = launch_configuration("Orvalisk: attach lldb to the emulator (debug image)")
        for attempt in range(3):
            emu = Emulator(EMULATOR, DEBUG_IMAGE, "--scenario", os.path.join(SCENARIOS, "typical-load.json"))
            substitutions = {"${workspaceFolder}": SOURCE_DIR, "${input:gdbPort}": str(emu.port)}
            commands = []
            for command in configuration["attachCommands"]:
                for key, value in substitutions.items():
                    command = command.replace(key, value)
                commands.append(command.replace(SOURCE_DIR + "/build/debug/Orvalisk.efi", DEBUG_IMAGE))
            adapter = Adapter()
            self.assertTrue(adapter.request("initialize", adapterID="lldb", clientID="test", linesStartAt1=True,
                                            columnsStartAt1=True, pathFormat="path")["success"])
            attached = adapter.request("attach", attachCommands=commands, sourcePath=SOURCE_DIR)
            if attached["success"]:
                return emu, adapter
            adapter.close()
            emu.process.kill()
            emu.finish()
            if "unloaded" not in attached.get("message", "") or attempt == 2:
                self.fail(attached)
        raise AssertionError("unreachable")

    def test_breakpoint_frames_and_locals_through_the_adapter(self):
        with open(ORVALISK_CPP) as source:
            line = next(n for n, text in enumerate(source, 1) if "VOID *Copy = AllocatePool" in text)
        emu, adapter = self.attach()
        try:
            adapter.event("initialized")
            placed = adapter.request("setBreakpoints", source={"path": ORVALISK_CPP}, breakpoints=[{"line": line}])
            self.assertTrue(placed["body"]["breakpoints"][0]["verified"], placed)
            adapter.request("configurationDone")
            thread = adapter.request("threads")["body"]["threads"][0]["id"]
            adapter.request("continue", threadId=thread)
            stop = adapter.event("stopped", reason="breakpoint")
            frames = adapter.request("stackTrace", threadId=stop["body"]["threadId"])["body"]["stackFrames"]
            self.assertIn("PublishDataBlock", frames[0]["name"])
            self.assertEqual((frames[0]["source"]["path"], frames[0]["line"]), (ORVALISK_CPP, line))
            self.assertIn("_ModuleEntryPoint", frames[-1]["name"])
            scopes = adapter.request("scopes", frameId=frames[0]["id"])["body"]["scopes"]
            shown = {}
            for scope in scopes:
                reply = adapter.request("variables", variablesReference=scope["variablesReference"])
                shown.update({v["name"]: v["value"] for v in reply["body"]["variables"]})
            self.assertEqual(shown.get("BlockSize"), "248")
            self.assertRegex(shown.get("GuidHob", ""), r"^0x0*[1-9a-f][0-9a-f]*$")
            adapter.request("disconnect", terminateDebuggee=False)
        finally:
            adapter.close()
        status, report, errors = emu.finish()
        self.assertEqual(status, 0, report + errors)
        self.assertIn("verdict       PASS", report)


if __name__ == "__main__":
    unittest.main()
