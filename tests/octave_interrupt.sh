#!/usr/bin/env bash
# Ctrl-C in Octave: octave-cli runs a tolmpost call of about 10 s
# (N = M = 40000, D = 3), gets SIGINT 2 s into it, and must end within a
# second, as it does when one of its own functions is interrupted, rather
# than when the call returns.
#
#   tests/octave_interrupt.sh <octave-cli> <folder of the .mex modules>
set -euo pipefail
octave=$1
modules=$2
limit_ms=1500  # one second, and a margin for a loaded machine
fail() { echo "octave interrupt: $*" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$octave" -f -H --no-window-system --eval "
  addpath('$modules');
  X = rand(40000, 3);  Y = rand(40000, 3);
  disp('calling'); fflush(stdout);
  tolmpost(X, Y, 0.05, 0.1);
  disp('returned'); fflush(stdout);" >"$log" 2>&1 &
octave_pid=$!

# Octave's start-up takes a while on a loaded machine.
for _ in $(seq 600); do
  if grep -q calling "$log" || ! kill -0 "$octave_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
grep -q calling "$log" || fail "the call did not start: $(cat "$log")"
sleep 2
grep -q returned "$log" && fail "the call returned within 2 s: it must be made longer"

kill -INT "$octave_pid"
sent=$(date +%s%N)
status=0
wait "$octave_pid" || status=$?
elapsed_ms=$((($(date +%s%N) - sent) / 1000000))

grep -q returned "$log" && fail "the call ran to its end, ${elapsed_ms} ms after the signal"
[ "$status" -lt 128 ] || fail "Octave was killed by signal $((status - 128)): $(cat "$log")"
[ "$elapsed_ms" -le "$limit_ms" ] ||
  fail "Octave ended ${elapsed_ms} ms after the signal; at most ${limit_ms} ms are allowed"
echo "octave interrupt: Octave ended ${elapsed_ms} ms after the signal (status ${status})"
