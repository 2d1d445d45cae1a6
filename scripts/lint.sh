#!/usr/bin/env bash
# Checks the tree as CI does after the tests: the C++ formatting (clang-format, the
# .clang-format files; nothing is rewritten), the shell scripts (shellcheck), and the
# C++ checks of the .clang-tidy files over the build folder's compile database.
#
#   scripts/lint.sh [--no-tidy] [FILE...]     FILE: only those (default: the whole tree)
#
# clang-tidy reads each translation unit with its headers (some seconds each, some 5
# minutes for the whole tree on 5 processes), so it runs after a build and checks again
# only what changed since a pass: scripts/tidy.py keeps the passes in
# ${XDG_CACHE_HOME:-~/.cache}/orvalisk/tidy/, shared by the clones on the machine.
# ORVALISK_BUILD: the build folder (default <checkout>/build); ORVALISK_LINT_JOBS: clang-tidy
# processes (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVALISK_BUILD:-$root/build}
cd "$root"

tidy=1 files=()
while [ $# -gt 0 ]; do
  case $1 in
    --no-tidy) tidy=0 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "lint.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) files+=("$1") ;;
  esac
  shift
done
for tool in clang-format clang-tidy shellcheck python3 git; do
  command -v "$tool" >/dev/null || { echo "lint.sh: $tool is missing (as root: scripts/setup.sh --for test)" >&2; exit 2; }
done

# The tracked files of a kind, or those of the given files that are of it.
pick() {  # pick PATTERN...
  if [ ${#files[@]} -eq 0 ]; then
    git ls-files -- "$@"
  else
    local file pattern
    for file in "${files[@]}"; do
      for pattern in "$@"; do
        # shellcheck disable=SC2254  # the pattern is a glob on purpose
        case $file in $pattern) echo "$file"; break ;; esac
      done
    done
  fi
}

status=0
mapfile -t sources < <(pick '*.cpp' '*.h' '*.c')
if [ ${#sources[@]} -gt 0 ] && ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "lint.sh: formatting differs (clang-format -i FILE puts it right)" >&2
  status=1
fi

# Sourced parts say their shell in a directive; -x follows what a script sources (a
# source= path from its own folder or the checkout). Notes
# below warning level (an intended A && B || C, a trap handler it calls unreachable) are
# style, not faults.
mapfile -t scripts < <(pick '*.sh' '.ci/run')
if [ ${#scripts[@]} -gt 0 ] && ! shellcheck -x -P SCRIPTDIR -S warning "${scripts[@]}"; then
  echo "lint.sh: shellcheck findings (above)" >&2
  status=1
fi

if [ $tidy -eq 1 ]; then
  if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint.sh: no $build/compile_commands.json (build first: ./scripts/test.sh; or --no-tidy)" >&2
    exit 2
  fi
  mapfile -t units < <(pick '*.cpp' '*.c')
  if [ ${#files[@]} -eq 0 ] || [ ${#units[@]} -gt 0 ]; then
    python3 "$root/scripts/tidy.py" "$build" "${units[@]}" || status=1
  fi
fi
[ $status -eq 0 ] && echo "lint: clean"
exit $status
