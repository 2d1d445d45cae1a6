#!/usr/bin/env bash
# Debian's OVMF package of another release than the machine's, for the firmware runs: taken
# with apt's own client through a configuration of this project's (the machine's mirrors,
# the other release's suites), unpacked with dpkg-deb into a cache folder per version.
# Nothing is installed and the machine's apt state is left alone.
#
#   FirmwareRun/debian-ovmf.sh SUITE     prints the folder the package is unpacked in
#
# The cache is ${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk/ovmf/SUITE/VERSION/ (the package's
# tree: usr/share/OVMF/...), beside the private apt state in .../orvalisk/apt/SUITE/. A
# version once unpacked is used without asking the archive again (delete the folder to
# fetch the newest). Exit status 0, 2 on a usage error, 3 when the package cannot be had
# (no mirror, no network, no such package), with the reason in one line.
set -euo pipefail
me=debian-ovmf
[ $# -eq 1 ] || { echo "$me: usage: debian-ovmf.sh SUITE (e.g. trixie)" >&2; exit 2; }
suite=$1
case $suite in ''|*[!a-z]*) echo "$me: $suite is not a Debian suite name" >&2; exit 2 ;; esac
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk
unpacked=$cache/ovmf/$suite
apt_state=$cache/apt/$suite

newest() { find "$unpacked" -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' -printf '%f\n' 2>/dev/null | sort -V | tail -n 1; }

mkdir -p "$unpacked" "$apt_state"
exec 9>"$unpacked/.lock"
flock 9  # one fetch at a time; the others then find it unpacked
version=$(newest)
if [ -n "$version" ] && [ -e "$unpacked/$version/usr/share/OVMF" ]; then
  echo "$unpacked/$version"
  exit 0
fi

command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null ||
  { echo "$me: apt-get and dpkg-deb are needed to fetch Debian's ovmf for $suite" >&2; exit 3; }
# The machine's own mirrors, each suite of its release (bookworm, bookworm-updates,
# bookworm-security) moved to the same suite of the one asked for.
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "$me: cannot tell this machine's Debian release from /etc/os-release" >&2; exit 3; }
mkdir -p "$apt_state"/{lists/partial,cache/archives/partial,sources.list.d,preferences.d}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 2>/dev/null | sort -u |
  awk -v from="$release" -v to="$suite" -v key="$keyring" \
    'index($2, from) == 1 { print "deb [signed-by=" key "] " $1 " " to substr($2, length(from) + 1) " main" }' \
    >"$apt_state/sources.list.new"
[ -s "$apt_state/sources.list.new" ] ||
  { echo "$me: the machine's apt sources name no mirror for $release to take $suite from" >&2; exit 3; }
mv "$apt_state/sources.list.new" "$apt_state/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
             -o "Dir::Etc::Preferences=$apt_state/preferences" -o "Dir::Etc::PreferencesParts=$apt_state/preferences.d"
             -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
             -o APT::Architectures::=amd64 -o Acquire::Languages=none -o APT::Sandbox::User="$(id -un)")
apt-get "${apt_options[@]}" -qq update >"$apt_state/update.log" 2>&1 ||
  { echo "$me: apt-get update for $suite failed: $(grep -m1 -E '^(E|W):' "$apt_state/update.log" || tail -n 1 "$apt_state/update.log")" >&2; exit 3; }
version=$(apt-cache "${apt_options[@]}" show ovmf 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$version" ] || { echo "$me: the $suite archive has no ovmf package" >&2; exit 3; }
download=$(mktemp -d "$unpacked/.fetch.XXXXXX")
trap 'rm -rf "$download"' EXIT
(cd "$download" && apt-get "${apt_options[@]}" -qq download "ovmf=$version") >"$apt_state/download.log" 2>&1 ||
  { echo "$me: apt-get download ovmf=$version failed: $(grep -m1 '^E:' "$apt_state/download.log" || tail -n 1 "$apt_state/download.log")" >&2; exit 3; }
dpkg-deb -x "$download"/ovmf_*.deb "$download/tree"
mv -T "$download/tree" "$unpacked/$version"
echo "$unpacked/$version"
