# shellcheck shell=bash
# shellcheck disable=SC2154  # me: firmware-run.sh's, which sources this
# Run names and run folders for firmware-run.sh (sourced by it; $me names the script).
#
# A run's name becomes a folder, a socket's name and a word on the report, so it comes from
# one place: run_name. A run folder is held by a lock for as long as any process of its run
# lives (the lock's descriptor is inherited by the machines and their watchdogs); old folders
# are removed only when nothing holds theirs.

# The characters a run name keeps; any other becomes "_".
run_name_alphabet='A-Za-z0-9._+-'
# How many of the newest run folders are kept (this invocation's among them).
runs_kept=8

# run_name NAME: NAME with every character outside the alphabet replaced, on stdout; a
# name that is empty, a dot name (".", "..", hidden) or an option ("-x") is refused.
run_name() {
  local name
  name=$(printf '%s' "$1" | LC_ALL=C tr -c "$run_name_alphabet" '_')
  case $name in
    '' | .* | -*)
      echo "$me: \"$(printf '%s' "$1" | LC_ALL=C tr -c '[:print:]' '?')\" cannot name a run (empty, or starting with . or -)" >&2
      return 2
      ;;
  esac
  printf '%s\n' "$name"
}

# claim_run_folder ROOT: makes this invocation's folder under ROOT, locked on descriptor
# run_lock for the rest of the script, its path in `out`; then removes the folders older than
# the newest $runs_kept whose lock nobody holds. Making and pruning take ROOT's lock, so a
# folder is never removed between being made and being locked.
claim_run_folder() {
  local root=$1 guard
  mkdir -p "$root"
  exec {guard}>"$root/.lock"
  flock "$guard"
  out=$(mktemp -d "$root/$(date +%Y%m%d-%H%M%S)-XXXX")
  exec {run_lock}>"$out/.lock"
  flock -n "$run_lock"
  local dir
  while IFS= read -r -d '' dir; do
    flock -n "$dir/.lock" rm -rf -- "$dir" 2>/dev/null || true
  done < <(find "$root" -mindepth 1 -maxdepth 1 -type d -name '2*' -print0 | sort -z | head -z -n "-$runs_kept")
  exec {guard}>&-
}
