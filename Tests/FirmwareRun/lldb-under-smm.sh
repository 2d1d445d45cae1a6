# shellcheck shell=bash disable=SC2034  # status, port and slide are the sourcing test's
# What the two debugger-under-SMM tests share: a firmware run stopped for the debugger
# before the driver's entry point, the checks of lldb's transcript, and the run's end once
# the debugger has killed the machine. Sourced; the caller sets -euo pipefail.
#   start_stopped_run CHECKOUT BUILD [firmware-run.sh options]
#       starts the run in the background (its output in $work/run.txt) and returns once it
#       has printed its debugger commands, with $port and $slide read from them. A run that
#       ends without a load line ends the test: with firmware-run's status 3 (a core this
#       machine cannot have: skipped) or as a failure.
#   check PATTERN WHAT     lldb's transcript ($work/lldb.txt) matches PATTERN, else a failure
#   check_run_ended        the firmware run ended within 10 s of the debugger's kill
# $status is 0 until a check fails.
work=$(mktemp -d)
run_pid=
status=0
trap '[ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

start_stopped_run() {
  local checkout=$1 build=$2
  shift 2
  ORVALISK_BUILD=$build "$checkout/FirmwareRun/firmware-run.sh" --no-build "$@" --gdb 0 >"$work/run.txt" 2>&1 &
  run_pid=$!
  # Bounded by the run's own --timeout: it ends when the entry point is not reached in time.
  # The commands follow the load line in a write of their own: wait for their last line.
  while ! grep -q '^  then "continue"' "$work/run.txt"; do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^orvalisk loaded at 0x' "$work/run.txt"; then
    local rc=0
    wait "$run_pid" || rc=$?
    run_pid=
    cat "$work/run.txt"
    [ $rc -ne 3 ] || exit 3
    echo "FAIL: no load line"
    exit 1
  fi
  port=$(sed -n "s/.*-o 'gdb-remote 127.0.0.1:\([0-9]*\)'.*/\1/p" "$work/run.txt")
  slide=$(sed -n "s/.*--slide \(0x[0-9A-F]*\)'.*/\1/p" "$work/run.txt")
  [ -n "$port" ] && [ -n "$slide" ] || { cat "$work/run.txt"; echo "FAIL: no debugger commands"; exit 1; }
}

check() {
  grep -qE "$1" "$work/lldb.txt" || { echo "FAIL: lldb's transcript lacks /$1/ ($2)"; status=1; }
}

check_run_ended() {
  for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$run_pid" 2>/dev/null; then
    echo "FAIL: the firmware run did not end after the debugger killed the machine"
    status=1
  fi
}
