#!/usr/bin/env python3
"""The tree's include rules (docs/architecture.md), checked on every #include line.

usage: check-layers.py ROOT          every rule over the checkout at ROOT
       check-layers.py --self-test   each rule against a file made to break it

Prints each include that breaks a rule, with the rule, and exits 1 if there is any.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)

# Host libraries, lowest first: each may include only its own headers and those before it.
HOST_LAYERS = [
    ("Host/Common", ("cli/", "files/", "uefi/", "text/", "lazy/")),
    ("Host/Pdb", ("pdb/",)),
    ("Host/Sim", ("sim/",)),
    ("Host/MemoryLog", ("memlog/",)),
    ("Host/Emulator", ("emu/",)),
    ("Host/Prover", ("prove/",)),
    ("Host/FirmwareVolume", ("fw/",)),
]

# The emulator's layers, lowest first, by folder under src/ and include/emu/; "" is the
# runs at the top (Runner, Suite, FaultMatrix, DebugRun, JUnit, main).
EMULATOR_LAYERS = ["base", "scenario", "image", "engine", "load", "debug", "report", ""]

# The simulated board: the device families and the SMM core never include the board that
# assembles them.
SIM_FAMILIES = ("lpc", "pci", "smm")


def host_library_of(path):
    for index, (folder, _) in enumerate(HOST_LAYERS):
        if path.startswith(folder + "/"):
            return index
    return None


def library_of_include(name):
    for index, (_, prefixes) in enumerate(HOST_LAYERS):
        if name.startswith(prefixes):
            return index
    return None


def emulator_layer_of_path(path):
    for base in ("Host/Emulator/src/", "Host/Emulator/include/emu/"):
        if path.startswith(base):
            rest = path[len(base):]
            folder = rest.split("/", 1)[0] if "/" in rest else ""
            return EMULATOR_LAYERS.index(folder) if folder in EMULATOR_LAYERS else None
    return None


def emulator_layer_of_include(name):
    if not name.startswith("emu/"):
        return None
    rest = name[len("emu/"):]
    folder = rest.split("/", 1)[0] if "/" in rest else ""
    return EMULATOR_LAYERS.index(folder) if folder in EMULATOR_LAYERS else None


def module_file(path):
    """Code that goes into an image: the module, the firmware-run modules, the guard images."""
    return path.startswith(("Module/", "FirmwareRun/Modules/", "Tests/Emulator/GuardImages/"))


def breaks(path, name):
    """Why `#include <name>` in `path` breaks a rule, or None."""
    if module_file(path):
        # The driver is freestanding: its own headers, relative ones and the compiler's.
        if library_of_include(name) is not None or name.startswith(("gtest/", "nlohmann/", "fmt/", "unicorn/")):
            return "module code includes a host header"
        return None
    if os.path.basename(name) == "AutoGen.h":
        return "host code reads the module's start-up file (AutoGen.h); its facts are in OrvaliskFacts.h"
    library = host_library_of(path)
    included = library_of_include(name)
    # A program (a folder's src/main.cpp) stands above every library it links.
    program = path.endswith("/src/main.cpp")
    if library is not None and included is not None and included > library and not program:
        return f"{HOST_LAYERS[library][0]} includes {HOST_LAYERS[included][0]}, which is built on it"
    if path.startswith("Host/Sim/"):
        if name.startswith(("Library/", "Protocol/", "Guid/", "Uefi", "Pi")) or name.endswith("AutoGen.h"):
            return "the simulated board knows the module only through OrvaliskFacts.h"
        for family in SIM_FAMILIES:
            if f"/{family}/" in path and name.startswith("sim/board/"):
                return f"sim/{family} includes the board that assembles it"
    layer = emulator_layer_of_path(path)
    target = emulator_layer_of_include(name)
    if layer is not None and target is not None and target > layer:
        return (f"emulator layer {EMULATOR_LAYERS[layer] or 'runs'} includes "
                f"{EMULATOR_LAYERS[target] or 'runs'}, a layer above it")
    if path.startswith(("Host/Emulator/src/image/", "Host/Emulator/include/emu/image/")) and name.startswith("unicorn/"):
        return "the image readers include Unicorn"
    return None


def check(root):
    found = []
    for folder in ("Module", "Host", "FirmwareRun", "Tests", "Fuzz", "Bench"):
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for file in names:
                if not file.endswith((".cpp", ".h", ".c")):
                    continue
                full = os.path.join(dirpath, file)
                path = os.path.relpath(full, root)
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    why = breaks(path, match.group(1))
                    if why:
                        line = text.count("\n", 0, match.start()) + 1
                        found.append(f"{path}:{line}: #include <{match.group(1)}>: {why}")
    return found


def self_test():
    """Each rule must catch the include that breaks it, and pass its neighbours."""
    cases = [
        ("Module/Library/SerialPortLib/SerialPortLib.cpp", "sim/Machine.h", True),
        ("Module/Library/SerialPortLib/SerialPortLib.cpp", "Library/IoLib.h", False),
        ("Host/Sim/src/Machine.cpp", "emu/base/Text.h", True),
        ("Host/Emulator/src/Runner.cpp", "sim/Machine.h", False),
        ("Host/Common/src/Guid.cpp", "fw/Bytes.h", True),
        ("Host/Emulator/src/Runner.cpp", "prove/Prove.h", True),
        ("Host/Emulator/src/main.cpp", "prove/Prove.h", False),
        ("Host/Sim/src/pci/LogDevice.cpp", "sim/board/Platform.h", True),
        ("Host/Sim/src/board/Platform.cpp", "sim/pci/LogDevice.h", False),
        ("Host/Sim/include/sim/ModuleFacts.h", "OrvaliskFacts.h", False),
        ("Host/Sim/src/smm/SmmCore.cpp", "Library/DebugLib.h", True),
        ("Host/Emulator/src/engine/GuestMachine.cpp", "emu/report/RunFacts.h", True),
        ("Host/Emulator/src/report/Verdict.cpp", "emu/engine/GuestMachine.h", False),
        ("Host/Emulator/src/base/Text.cpp", "emu/Runner.h", True),
        ("Host/Emulator/src/image/PeImage.cpp", "emu/engine/GuestMachine.h", True),
        ("Host/Emulator/src/image/PeImage.cpp", "unicorn/unicorn.h", True),
        ("Host/Emulator/src/debug/GdbStub.cpp", "emu/engine/GuestMachine.h", False),
        ("Tests/Startup/StartupFixture.h", "AutoGen.h", True),
        ("FirmwareRun/Modules/BoardDataPei/BoardDataPei.cpp", "uefi/Guid.h", True),
        ("Module/Universal/Smm/Orvalisk/Orvalisk.cpp", "AutoGen.h", False),
    ]
    wrong = [(p, n, want) for p, n, want in cases if (breaks(p, n) is not None) != want]
    for p, n, want in wrong:
        print(f"self-test: {p} including {n} should {'break' if want else 'keep'} the rules")
    return 1 if wrong else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    found = check(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
