#!/usr/bin/env bash
# sweep_jobs_same_output.sh SWEEP KNOWN SCENARIOS: runs side by side report as one run at a
# time does. The first scenario is one the test makes, a service whose every status report is
# refused: its run hangs until its watchdog ends it, while the second scenario's runs end in
# the other slot. Its report must still come first, and every line must be the same as with
# one job; only the timing figures may differ. The test's own known list takes that hang.
set -uo pipefail
sweep=$1
known=$2
scenarios=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$scenarios/new-printer.json" "$work/refused-reports.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["name"] = "a service whose every status report is refused"
d["machine"]["faults"] = [{"call": "SetServiceStatus", "error": 6}]
json.dump(d, open(sys.argv[2], "w"))
PY
{ printf 'broken\tdid not end within\tthe hang this test makes\n'; cat "$known"; } >"$work/known.tsv"
run() {
  "$sweep" "$work/refused-reports.json" "$scenarios/bound-port-address-changed.json" --bounded 1 --timeout 2 \
    --known "$work/known.tsv" --jobs "$1" | grep -v '^\[' | sed -E 's/ \([0-9.]+ s\)//; s/, [0-9.]+ s$//'
}
one=$(run 1)
two=$(run 2)
for output in "$one" "$two"; do
  hang=$(printf '%s\n' "$output" | grep -n '^known finding with no fault' | head -1 | cut -d: -f1)
  second=$(printf '%s\n' "$output" | grep -n '^== sweep of .*bound-port-address-changed' | head -1 | cut -d: -f1)
  if [ -z "$hang" ] || [ -z "$second" ] || [ "$hang" -gt "$second" ]; then
    echo "FAILED: the hung run's finding is not reported before the second scenario's sweep:"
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
