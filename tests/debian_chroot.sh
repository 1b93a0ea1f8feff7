#!/usr/bin/env bash
# ./run demo and ./run test as a new user runs them: on a fresh, minimal
# Debian of the given release (only bash and apt), as root, in a chroot, on
# a clean copy of this repository's committed HEAD. Takes about twenty
# minutes; not part of ./run test.
#
#   tests/debian_chroot.sh <release> [<folder for the chroots>]
#   make test-debian RELEASE=trixie [CHROOTS=<folder>]
#
# Must run as root on a Debian system (it installs debootstrap with apt-get
# when it is missing). The chroots come from the Debian archive that apt
# here already uses (set MIRROR to use another). In the folder
# (/var/tmp/gaussmex-chroots by default):
#   <release>-base/        the pristine debootstrap result, made once, reused
#   <release>-archives/    the packages apt downloaded, reused
#   <release>/             this run's system, a copy of the base; it stays
#                          for inspection and is replaced by the next run
#   <release>.log          this run's output
# Exit status: 0 when both commands passed, 1 when either failed, 2 when the
# chroot could not be made. Nothing stays mounted afterwards.
set -euo pipefail

release=${1:?usage: tests/debian_chroot.sh <release> [<folder for the chroots>]}
folder=${2:-/var/tmp/gaussmex-chroots}
repo=$(cd "$(dirname "$0")/.." && pwd)
[[ $release =~ ^[a-z]+$ ]] || { echo "debian chroot: '$release' is not a release name such as bookworm or trixie" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "debian chroot: must run as root (debootstrap, chroot, mount)" >&2; exit 2; }
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
base=$folder/$release-base
root=$folder/$release
archives=$folder/$release-archives
log=$folder/$release.log

# The Debian archive apt uses here: the first source, in either format of
# apt's source lists, one of whose suites is this system's own release (not
# its -updates or -security).
debian_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  {
    # "deb [options] uri suite component...", one a line
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$file" ] || continue
      sed -E 's/#.*//; s/\[[^]]*\]//' "$file" | awk '$1 == "deb" {print $2, $3}'
    done
    # stanzas of "Field: value" lines, separated by blank lines
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      awk 'BEGIN {RS = ""; FS = "\n"}
        { types = uris = suites = ""; enabled = "yes"
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^#/ || !match($i, /^[A-Za-z-]+:/)) continue
            field = tolower(substr($i, 1, RLENGTH - 1)); value = substr($i, RLENGTH + 1)
            if (field == "types") types = value
            else if (field == "uris") uris = value
            else if (field == "suites") suites = value
            else if (field == "enabled") enabled = tolower(value)
          }
          split(uris, uri, " ")
          if (types ~ /(^| )deb( |$)/ && enabled !~ /no/ && uri[1] != "") print uri[1], suites
        }' "$file"
    done
  } | awk -v codename="$codename" \
      'codename != "" {for (i = 2; i <= NF; i++) if ($i == codename) {print $1; exit}}'
}

# The processes still running inside the chroot: ours, started by the
# commands below (an Octave worker, say).
processes_inside() {
  local entry
  for entry in /proc/[0-9]*; do
    [ "$(readlink "$entry/root" 2>/dev/null)" = "$root" ] && echo "${entry#/proc/}"
  done
  return 0
}

mounts_inside() {
  awk -v root="$root" '$2 == root || index($2, root "/") == 1 {print $2}' /proc/mounts
}

mounted=()
cleanup() {
  local pids i
  pids=$(processes_inside)
  if [ -n "$pids" ]; then
    echo "debian chroot: ending processes left inside: $(echo $pids)"
    kill $pids 2>/dev/null || true
    sleep 2
    pids=$(processes_inside)
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
  if [ -n "$(mounts_inside)" ]; then
    echo "debian chroot: still mounted: $(mounts_inside | tr '\n' ' ')" >&2
  fi
}

mount_inside() {
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

# Unpacks a fresh copy of the base system with the committed tree in
# /root/gaussmex, the packages' download folder shared between runs. Any
# failure ends the script (errexit).
prepare() {
  if [ -n "$(mounts_inside)" ]; then
    echo "debian chroot: $root still has mounts (another run?): $(mounts_inside | tr '\n' ' ')" >&2
    exit 2
  fi
  if ! command -v debootstrap >/dev/null; then
    echo "debian chroot: installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null
  fi
  if [ ! -e "$base/.complete" ]; then
    local mirror=${MIRROR:-$(debian_mirror)}
    [ -n "$mirror" ] || { echo "debian chroot: no Debian archive found in apt's sources; set MIRROR" >&2; exit 2; }
    echo "debian chroot: debootstrap --variant=minbase $release from $mirror"
    rm -rf --one-file-system "$base"
    debootstrap --variant=minbase "$release" "$base" "$mirror" >"$base.debootstrap.log" 2>&1 || {
      tail -n 20 "$base.debootstrap.log"
      echo "debian chroot: debootstrap failed; its output is in $base.debootstrap.log" >&2
      exit 2
    }
    # A fresh system has no package lists: ./run must fetch them itself.
    rm -rf "$base"/var/lib/apt/lists/*
    touch "$base/.complete"
  fi

  rm -rf --one-file-system "$root"
  cp -a "$base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mkdir -p "$root/root/gaussmex" "$archives"
  git -C "$repo" archive HEAD | tar -x -C "$root/root/gaussmex"

  mount_inside /proc -t proc proc
  mount_inside /sys -t sysfs sysfs
  mount_inside /dev --bind /dev
  mount_inside /dev/pts --bind /dev/pts
  mount_inside /dev/shm -t tmpfs tmpfs
  mount_inside /var/cache/apt/archives --bind "$archives"
}

# ./run <command> inside, as root, with a clean environment; says how it went.
run_inside() {
  local command=$1 start status=0 seconds
  echo "debian chroot: ./run $command"
  start=$(date +%s)
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/gaussmex && ./run $command" || status=$?
  seconds=$(($(date +%s) - start))
  results+=("./run $command $( ((status == 0)) && echo passed || echo "FAILED (exit status $status)") in $((seconds / 60)) min $((seconds % 60)) s")
  return "$status"
}

# Whatever fails before the commands run means the chroot could not be made.
stage=setup
finish() {
  local status=$?
  cleanup
  if [ "$status" -ne 0 ] && [ "$stage" = setup ]; then exit 2; fi
}

main() {
  trap finish EXIT
  trap 'exit 130' INT TERM
  local commit status=0
  commit=$(git -C "$repo" log -1 --format=%h HEAD)
  echo "debian chroot: $release in $root, commit $(git -C "$repo" log -1 --format='%h %s' HEAD)"
  if ! git -C "$repo" diff --quiet HEAD; then
    echo "debian chroot: note: uncommitted changes in $repo are not tested"
  fi
  prepare
  stage=commands
  results=()
  # The demo first: its smaller set of packages must suffice on its own.
  run_inside demo || status=1
  run_inside test || status=1
  cleanup
  echo "debian chroot: $release ($(. "$root/etc/os-release" && echo "$PRETTY_NAME"), $(cat "$root/etc/debian_version")), commit $commit:"
  printf 'debian chroot:   %s\n' "${results[@]}"
  exit "$status"
}

# The log receives everything; tee outlives an interrupt so that the
# clean-up's messages are kept too. One line, read whole before it runs, so
# that editing this file during a run does not change what the run does.
main 2>&1 | (trap '' INT TERM; exec tee "$log"); exit "${PIPESTATUS[0]}"
