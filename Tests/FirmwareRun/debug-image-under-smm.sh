#!/usr/bin/env bash
# The debug build under the firmware's SMM core, as a firmware engineer debugs it:
# firmware-run.sh --gdb --debug-image stops the machine before the driver's entry point;
# lldb-15, in batch mode with the commands it printed, breaks in PublishDataBlock, shows
# its local and argument there, steps over the allocation, backtraces to _ModuleEntryPoint
# and finishes back into PublishSmmDataBlocks, all in SMM (CS 0x38).
#   debug-image-under-smm.sh CHECKOUT BUILD LLDB
set -euo pipefail
checkout=$1 build=$2 lldb=$3
# shellcheck source=Tests/FirmwareRun/lldb-under-smm.sh
. "$checkout/Tests/FirmwareRun/lldb-under-smm.sh"
start_stopped_run "$checkout" "$build" --debug-image
image=$(sed -n "s/.*lldb-15 \(.*\/debug\/Orvalisk\.efi\) .*/\1/p" "$work/run.txt")
[ "$image" = "$build/debug/Orvalisk.efi" ] || { cat "$work/run.txt"; echo "FAIL: the run does not name the debug build"; exit 1; }
allocate=$(grep -n 'VOID \*Copy = AllocatePool' "$checkout/Module/Universal/Smm/Orvalisk/Orvalisk.cpp" | cut -d: -f1)

LLDB_USE_NATIVE_PDB_READER=1 timeout 180 "$lldb" -b "$image" \
  -o "gdb-remote 127.0.0.1:$port" \
  -o "target modules load --file Orvalisk.efi --slide $slide" \
  -o "breakpoint set -f Orvalisk.cpp -l $allocate" \
  -o continue -o 'frame variable GuidHob BlockSize' -o next -o 'frame variable Copy' -o bt -o finish \
  -o 'register read cs' -o 'process kill' >"$work/lldb.txt" 2>&1 || true

check 'stop reason = breakpoint 1\.1' "the breakpoint was hit"
check "PublishDataBlock\(HobGuid=0x[0-9a-f]+, BlockSize=248, " "the frame's arguments"
check '\(EFI_HOB_GUID_TYPE \*\) GuidHob = 0x0*[1-9a-f]' "the HOB pointer, a local"
check "stop reason = step over" "next stepped over the allocation"
check "at Orvalisk\.cpp:$((allocate + 1))" "onto the next line"
check '\(void \*\) Copy = 0x0*1[0-9a-f]{7}' "the pool block the real core handed out (in TSEG)"
check 'frame #[0-9]+: 0x[0-9a-f]+ Orvalisk\.efi`_ModuleEntryPoint' "the backtrace reaches the entry point"
check 'stop reason = step out' "finish returned"
check 'frame #0: 0x[0-9a-f]+ Orvalisk\.efi`PublishSmmDataBlocks' "into the caller"
check 'cs = 0x00000038' "in SMM's code segment"
check_run_ended
[ $status -eq 0 ] || { cat "$work/run.txt" "$work/lldb.txt"; exit 1; }
grep -E 'GuidHob =|Copy =|step out|cs =' "$work/lldb.txt" | sort -u
