#!/usr/bin/env bash
# Fetches Debian's imgui source package and unpacks it into the cache folder that CMake reads
# (CLIPWRIGHT_IMGUI_SRC, default ~/.cache/clipwright/imgui-src). Does nothing when it is there.
#
# The download goes through a private source list made of deb-src lines for the machine's own
# Debian suites, with private package lists, so the machine's apt state is untouched; apt checks
# the files against the signed index.
set -euo pipefail

dest=${CLIPWRIGHT_IMGUI_SRC:-${XDG_CACHE_HOME:-$HOME/.cache}/clipwright/imgui-src}
[ -f "$dest/.unpacked" ] && [ -f "$dest/imgui.cpp" ] && exit 0

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || { echo "fetch_imgui: no release code name in /etc/os-release" >&2; exit 1; }
command -v dpkg-source >/dev/null || { echo "fetch_imgui: dpkg-source missing (dpkg-dev)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/parts" "$work/cache/archives/partial" "$work/download"

# deb-src lines for every enabled "deb" source of this release, one-line and deb822 alike.
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^|[[:space:]])deb($|[[:space:]])/ && tolower(enabled) != "no" && uris != "" && suites != "") {
          opt = signed != "" ? "[signed-by=" signed "] " : ""
          n = split(uris, u, /[[:space:]]+/); m = split(suites, s, /[[:space:]]+/)
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
            if (u[i] != "" && s[j] != "") print "deb-src " opt u[i] " " s[j] " " comps
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^[[:space:]]+/, "")
        if (key == "types") types = $0
        else if (key == "uris") uris = $0
        else if (key == "suites") suites = $0
        else if (key == "components") comps = $0
        else if (key == "signed-by") signed = $0
        else if (key == "enabled") enabled = $0
      }
      END { flush() }' "$f"
  done
} | awk -v c="$codename" '{
    # the suite is the field after the URI; options in brackets come before it
    i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
    if ($(i + 1) == c || index($(i + 1), c "-") == 1) print
  }' | sort -u >"$work/sources.list"

if [ ! -s "$work/sources.list" ]; then
  echo "fetch_imgui: no apt source for $codename" >&2
  exit 1
fi

apt_opts=(
  -o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
)
# apt drops its rights to _apt for downloads; let it write there.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown -R _apt "$work"; fi

echo "fetch_imgui: fetching Debian's imgui source package"
apt-get "${apt_opts[@]}" -q update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
(cd "$work/download" && apt-get "${apt_opts[@]}" -q source --download-only imgui) >"$work/source.log" 2>&1 ||
  { cat "$work/source.log" >&2; exit 1; }
dsc=$(ls "$work"/download/imgui_*.dsc | head -n 1)
# The signature check needs the maintainers' keyring, which is optional: apt has checked the hashes.
dpkg-source -x "$dsc" "$work/tree" >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; exit 1; }

mkdir -p "$(dirname "$dest")"
rm -rf "$dest.new" "$dest"
mv "$work/tree" "$dest.new"
basename "$dsc" >"$dest.new/.unpacked"
mv "$dest.new" "$dest"
echo "fetch_imgui: unpacked $(basename "$dsc" .dsc) into $dest"
