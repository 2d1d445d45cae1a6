#!/usr/bin/env bash
# One Debian package, binary or source, of any release, for the project's own use: taken
# with apt's own clients through a configuration of this project's (the machine's mirrors,
# each suite of its release moved to the one asked for), unpacked into a cache folder per
# package and version. Nothing is installed and the machine's apt set-up is left alone.
#
#   scripts/debian-archive.sh binary SUITE PACKAGE[=VERSION]   the .deb's tree (dpkg-deb -x)
#   scripts/debian-archive.sh source SUITE PACKAGE[=VERSION]   the source tree (dpkg-source -x)
#
# Without a version, the suite's newest.
# prints the folder: ${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk/debian/SUITE/KIND/PACKAGE/VERSION,
# beside the private apt state in .../debian/SUITE/apt/. A version once unpacked is used
# without asking the archive again (delete its folder to fetch the newest). Exit status 0,
# 2 on a usage error, 3 when the package cannot be had (no mirror, no network, no such
# package), with the reason in one line.
set -euo pipefail
me=debian-archive
usage() { echo "$me: usage: debian-archive.sh binary|source SUITE PACKAGE[=VERSION]" >&2; exit 2; }
case ${1:-} in
  -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -eq 3 ] || usage
kind=$1 suite=$2 package=${3%%=*} wanted=
[ "$package" = "$3" ] || wanted=${3#*=}
case $kind in binary|source) ;; *) usage ;; esac
case $suite in ''|*[!a-z]*) echo "$me: $suite is not a Debian suite name" >&2; exit 2 ;; esac
case $package in ''|-*|*[!a-z0-9.+-]*) echo "$me: $package is not a Debian package name" >&2; exit 2 ;; esac
case $wanted in -*|*[!A-Za-z0-9.+~:-]*) echo "$me: $wanted is not a Debian version" >&2; exit 2 ;; esac
cache=${XDG_CACHE_HOME:-$HOME/.cache}/orvalisk/debian/$suite
unpacked=$cache/$kind/$package
apt_state=$cache/apt

newest() { find "$unpacked" -mindepth 1 -maxdepth 1 -type d -name '[0-9]*' -printf '%f\n' 2>/dev/null | sort -V | tail -n 1; }

mkdir -p "$unpacked"
exec 9>"$unpacked/.lock"
flock 9  # one fetch at a time; the others then find it unpacked
version=${wanted:-$(newest)}
if [ -n "$version" ] && [ -d "$unpacked/$version" ]; then
  echo "$unpacked/$version"
  exit 0
fi

for tool in apt-get apt-cache dpkg-deb dpkg-source; do
  command -v "$tool" >/dev/null || { echo "$me: $tool is needed to fetch Debian's $package for $suite" >&2; exit 3; }
done
# shellcheck disable=SC1091  # the machine's own file
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "$me: cannot tell this machine's Debian release from /etc/os-release" >&2; exit 3; }
# One fetch of the lists at a time across packages of this suite.
mkdir -p "$apt_state"/{lists/partial,cache/archives/partial,sources.list.d,preferences.d}
exec 8>"$apt_state/.lock"
flock 8
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
# shellcheck disable=SC2016  # apt's own placeholders, not the shell's
apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 2>/dev/null | sort -u |
  awk -v from="$release" -v to="$suite" -v key="$keyring" 'index($2, from) == 1 {
      line = "[signed-by=" key "] " $1 " " to substr($2, length(from) + 1) " main"
      print "deb " line; print "deb-src " line }' >"$apt_state/sources.list.new"
[ -s "$apt_state/sources.list.new" ] ||
  { echo "$me: the machine's apt sources name no mirror for $release to take $suite from" >&2; exit 3; }
mv "$apt_state/sources.list.new" "$apt_state/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
             -o "Dir::Etc::Preferences=$apt_state/preferences" -o "Dir::Etc::PreferencesParts=$apt_state/preferences.d"
             -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
             -o APT::Architectures::=amd64 -o Acquire::Languages=none -o APT::Sandbox::User="$(id -un)")
apt-get "${apt_options[@]}" -qq update >"$apt_state/update.log" 2>&1 ||
  { echo "$me: apt-get update for $suite failed: $(grep -m1 -E '^(E|W):' "$apt_state/update.log" || tail -n 1 "$apt_state/update.log")" >&2; exit 3; }
if [ -n "$wanted" ]; then
  version=$wanted
elif [ "$kind" = binary ]; then
  version=$({ apt-cache "${apt_options[@]}" show "$package" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n 1)
else
  version=$({ apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n 1)
fi
[ -n "$version" ] || { echo "$me: the $suite archive has no $kind package $package" >&2; exit 3; }
download=$(mktemp -d "$unpacked/.fetch.XXXXXX")
trap 'rm -rf "$download"' EXIT
if [ "$kind" = binary ]; then
  (cd "$download" && apt-get "${apt_options[@]}" -qq download "$package=$version") >"$apt_state/download.log" 2>&1 ||
    { echo "$me: apt-get download $package=$version failed: $(grep -m1 '^E:' "$apt_state/download.log" || tail -n 1 "$apt_state/download.log")" >&2; exit 3; }
  dpkg-deb -x "$download"/"${package}"_*.deb "$download/tree"
else
  (cd "$download" && apt-get "${apt_options[@]}" -qq source --download-only "$package=$version") >"$apt_state/download.log" 2>&1 ||
    { echo "$me: apt-get source $package=$version failed: $(grep -m1 '^E:' "$apt_state/download.log" || tail -n 1 "$apt_state/download.log")" >&2; exit 3; }
  dpkg-source -x "$download"/*.dsc "$download/tree" >"$apt_state/unpack.log" 2>&1 ||
    { echo "$me: dpkg-source could not unpack $package $version: $(tail -n 1 "$apt_state/unpack.log")" >&2; exit 3; }
fi
mv -T "$download/tree" "$unpacked/$version"
echo "$unpacked/$version"
