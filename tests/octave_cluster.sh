#!/usr/bin/env bash
# The README's recipe across machines: two servers of Octave's parallel
# package, each made a machine of its own on this machine's loopback
# network (an address of 127/8 and a host name, through the preloaded
# library), and the recipe run against them from a client, compared with
# the one-pass call. The servers are ended whatever happens. Exits 77
# (skipped) when the parallel package is missing, unless REQUIRE_ALL_SUITES
# is set (./run test, which installs it), and where its server cannot serve
# a connection at all.
#
#   tests/octave_cluster.sh <octave-cli> <folder of the .mex modules> <README.md> <loopback_node library>
set -euo pipefail
octave=$1
modules=$2
readme=$3
node_library=$4
here=$(cd "$(dirname "$0")" && pwd)
say() { echo "parallel cluster: $*"; }

octave_eval() { "$octave" -f -H --no-window-system --eval "$1"; }

# The server program, where the package's pserver looks for it.
server=$(octave_eval 'if (! isempty (pkg ("list", "parallel")))
                        pkg load parallel;
                        disp (fullfile (fileparts (which ("pserver")), "bin", "octave-pserver"));
                      endif' 2>/dev/null | tail -n 1)
if [ -z "$server" ]; then
  if [ -z "${REQUIRE_ALL_SUITES:-}" ]; then
    say "skipped: needs Octave's parallel package (Debian: octave-parallel)"
    exit 77
  fi
  say "FAILED: needs Octave's parallel package (Debian: octave-parallel)"
  exit 1
fi
[ -x "$server" ] || server=/usr/libexec/octave-pserver
[ -x "$server" ] || server=$(command -v octave-pserver) || { say "FAILED: no octave-pserver"; exit 1; }

# The server refuses to run as root: then it runs as nobody.
as_server=()
if [ "$(id -u)" = 0 ]; then
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# Two addresses of their own on the loopback network, drawn per run so that
# runs at the same time do not meet; the servers' ports are fixed.
net="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1))"
addresses=("$net.2" "$net.3")
logs=$(mktemp -d)
chmod 755 "$logs"
# The servers may run as another user, who cannot always enter the build
# tree (a checkout in root's home): they read the modules and the preloaded
# library from copies here, where anyone can.
cp -r "$modules" "$logs/mex"
cp "$node_library" "$logs/"
chmod -R a+rX "$logs"
modules=$logs/mex
node_library=$logs/$(basename "$node_library")
groups=()
cleanup() {
  for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  sleep 0.5
  for group in "${groups[@]}"; do kill -KILL -- "-$group" 2>/dev/null || true; done
  for i in "${!addresses[@]}"; do rm -f "/tmp/.octave-gaussmex-node-$$-$i.pid"; done
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A server is listening once its command port (12502) shows in
# /proc/net/tcp, where 127.a.b.c is written cbaF7 in hex.
listening() {
  local IFS=.
  read -r _ a b c <<<"$1"
  grep -q "$(printf '%02X%02X%02X7F:30D6 00000000:0000 0A' "$c" "$b" "$a")" /proc/net/tcp
}

for i in "${!addresses[@]}"; do
  # setsid: each server and the processes it starts form a group of their
  # own, ended as one.
  setsid "${as_server[@]}" env LD_PRELOAD="$node_library" \
    GAUSSMEX_NODE_ADDRESS="${addresses[$i]}" GAUSSMEX_NODE_NAME="gaussmex-node-$$-$i" \
    "$server" --octave-binary "$(command -v "$octave")" --no-auth \
    >"$logs/server$i" 2>&1 </dev/null &
  groups+=($!)
done
for _ in $(seq 300); do
  listening "${addresses[0]}" && listening "${addresses[1]}" && break
  sleep 0.1
done
for i in "${!addresses[@]}"; do
  listening "${addresses[$i]}" ||
    { say "FAILED: server $i did not start: $(cat "$logs/server$i")"; exit 1; }
done

# Debian 13's server (parallel 4.0.2) aborts in the process it starts for
# each connection ("buffer overflow detected", with or without the
# preloaded library), and the client then cannot read the server's
# information: the recipe cannot run on such a system, which is a fault of
# the package, not of the recipe.
cd "$logs"
status=0
octave_eval "addpath ('$modules'); addpath ('$here/octave');
             parallel_recipe ('$readme', {'${addresses[0]}', '${addresses[1]}'})" \
  >"$logs/client" 2>&1 || status=$?
cat "$logs/client"
if [ "$status" -ne 0 ] && grep -q "could not read server info" "$logs/client"; then
  say "skipped: this system's octave-pserver ends every connection before it starts (a fault of Octave's parallel package here)"
  exit 77
fi
exit "$status"
