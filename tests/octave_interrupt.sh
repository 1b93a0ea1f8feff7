#!/usr/bin/env bash
# Ctrl-C in Octave: octave-cli runs a long call, gets SIGINT 2 s into it,
# and must end well within a second, as it does when one of its own
# functions is interrupted, rather than when the call returns. Two calls of
# several seconds each: tolmpost (N = M = 80000, D = 3), and velquery with a large
# model (4000 centres of 4950 terms, every one admitted by every target),
# whose single blocks of targets take seconds. Another signal (a child
# process ending, SIGCHLD) 1 s into a call of a few seconds leaves it to
# return its result.
#
#   tests/octave_interrupt.sh <octave-cli> <folder of the .mex modules>
set -euo pipefail
octave=$1
modules=$2
limit_ms=1000  # within a second, measured from the signal, on a loaded machine
fail() { echo "octave interrupt: $*" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# signalled <what> <signal> <seconds> <Octave code that sets up, prints
# 'calling', makes the call>: starts Octave on the call and sends it the
# signal that many seconds into the call; octave_pid is Octave's.
signalled() {
  local what=$1 signal=$2 seconds=$3 code=$4
  : >"$log"
  "$octave" -f -H --no-window-system --eval "
    addpath('$modules');
    $code
    disp('returned'); fflush(stdout);" >"$log" 2>&1 &
  octave_pid=$!

  # Octave's start-up takes a while on a loaded machine.
  for _ in $(seq 600); do
    if grep -q calling "$log" || ! kill -0 "$octave_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  grep -q calling "$log" || fail "$what: the call did not start: $(cat "$log")"
  sleep "$seconds"
  grep -q returned "$log" && fail "$what: the call returned within $seconds s: it must be made longer"
  kill "-$signal" "$octave_pid"
}

# interrupted <what> <code, as for signalled>
interrupted() {
  local what=$1
  signalled "$what" INT 2 "$2"
  local sent status=0 elapsed_ms
  sent=$(date +%s%N)
  wait "$octave_pid" || status=$?
  elapsed_ms=$((($(date +%s%N) - sent) / 1000000))

  grep -q returned "$log" && fail "$what: the call ran to its end, ${elapsed_ms} ms after the signal"
  [ "$status" -lt 128 ] || fail "$what: Octave was killed by signal $((status - 128)): $(cat "$log")"
  [ "$elapsed_ms" -le "$limit_ms" ] ||
    fail "$what: Octave ended ${elapsed_ms} ms after the signal; at most ${limit_ms} ms are allowed"
  echo "octave interrupt: $what: Octave ended ${elapsed_ms} ms after the signal (status ${status})"
}

# not_interrupted <what> <code, as for signalled>
not_interrupted() {
  local what=$1 status=0
  signalled "$what" CHLD 1 "$2"
  wait "$octave_pid" || status=$?
  grep -q returned "$log" || fail "$what: the call did not return after SIGCHLD: $(cat "$log")"
  [ "$status" -eq 0 ] || fail "$what: Octave ended with status $status: $(cat "$log")"
  echo "octave interrupt: $what: returned after SIGCHLD"
}

interrupted tolmpost "
  X = rand(80000, 3);  Y = rand(80000, 3);
  disp('calling'); fflush(stdout);
  tolmpost(X, Y, 0.05, 0.1);"
interrupted velquery "
  xc = rand(2, 4000);  A_k = rand(4950, 4000);  y = rand(2, 2000);
  disp('calling'); fflush(stdout);
  velquery(y, xc, A_k, 10, 1e6);"
not_interrupted "tolmpost, SIGCHLD" "
  X = rand(50000, 3);  Y = rand(50000, 3);
  disp('calling'); fflush(stdout);
  tolmpost(X, Y, 0.05, 0.1);"
