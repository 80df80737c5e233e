#!/usr/bin/env bash
# sweep_jobs_same_output.sh SWEEP KNOWN: runs side by side report as one run at a time does.
# Seeds 48 to 51 of the swarm: seed 49's run with a failed stopped report hangs (a known
# finding) until its watchdog ends it, while the later seeds' runs end in the other slot;
# its report must still come before theirs (and before the last progress line, "[4/4 seeds]"),
# and every line must be the same as with one job. Only the timing figures, and the progress
# lines before the last (every ten seconds), may differ.
set -uo pipefail
sweep=$1
known=$2
run() { "$sweep" --swarm 4 --seed 48 --timeout 5 --known "$known" --jobs "$1" | grep -v '^\[[0-3]/4 seeds\]' |
  sed -E 's/, [0-9.]+ s$//; s/^(\[4\/4 seeds\]) [0-9]+ s,/\1/'; }
one=$(run 1)
two=$(run 2)
if ! printf '%s\n' "$one" | grep -q '^known finding with seed 49, '; then
  echo "FAILED: seed 49 no longer hangs; choose seeds with a known finding for this test:"
  printf '%s\n' "$one"
  exit 1
fi
for output in "$one" "$two"; do
  finding=$(printf '%s\n' "$output" | grep -n '^known finding with seed 49, ' | cut -d: -f1)
  last=$(printf '%s\n' "$output" | grep -n '^\[4/4 seeds\]' | cut -d: -f1)
  if [ -z "$last" ] || [ "$finding" -gt "$last" ]; then
    echo "FAILED: seed 49's finding is not reported before the last seed's progress line:"
    printf '%s\n' "$output"
    exit 1
  fi
done
if [ "$one" != "$two" ]; then
  echo "FAILED: two jobs report otherwise than one (< one job, > two jobs):"
  diff <(printf '%s\n' "$one") <(printf '%s\n' "$two")
  exit 1
fi
printf '%s\n' "$two"
echo "ok: the same report with one job and with two"
