#!/usr/bin/env bash
# The product's executable, unchanged, under Wine's Service Control Manager from arrival to
# stop. Wine's cfgmgr32 lacks the notification calls, so the Wine prefix's DllOverrides for
# the executable make it load the test configuration manager (tests/wine/cfgmgr32), which this
# script drives through its control folder. Printer interfaces open under Wine through a
# lower-case entry of the prefix's dosdevices folder that links to an ordinary file.
#
# It fails when the service does not reach RUNNING, does not stop within the deadline, stops
# with a non-zero exit code, crashes (a Wine exception or crash report in the output, or a
# process that ended without the library's final report), breaks a configuration-manager
# contract, or leaves a notification registered. Wine records each event log entry the service
# writes in the output: a second name given to the log file must give one error entry naming it.
# Usage: service_end_to_end.sh SERVICE_EXE CFGMGR32_DLL WINEPREFIX
set -u
exe=$1 dll=$2
export WINEPREFIX=$3 WINEDEBUG=-all,+eventlog,fixme+advapi
name=ArdenCardPrinterUSBInstall
win_folder='C:\ArdenWineEndToEnd'
folder=$WINEPREFIX/drive_c/ArdenWineEndToEnd
control=$folder/cfgmgr32-control
log=$WINEPREFIX/drive_c/ArdenPrinterDriverUSBLog/log.txt
output=$folder.output  # stderr of every Wine process of the session, the service's included
class='{a5dcbf10-6530-11d2-901f-00c04fb951ed}'
failures=0

is() { [ "$1" = "$2" ]; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
fatal() {
  echo "FAIL: $*"
  echo "--- Wine output"; cat "$output" 2>/dev/null
  echo "--- file log"; cat "$log" 2>/dev/null
  exit 1
}

# Polls `command` until it succeeds or `seconds` have passed.
within() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# A session of our own, so that the Service Control Manager and the service write to $output.
wineserver -k 2>/dev/null
wineserver -w
rm -rf "$folder" "$output"
mkdir -p "$folder/devices" "$control" "$(dirname "$log")"
rm -f "$log"
wineserver -p
: >"$output"
w() { wine "$@" 2>>"$output"; }

links=()
override_key="HKCU\\Software\\Wine\\AppDefaults\\$(basename "$exe")"
cleanup() {
  w sc stop "$name" >/dev/null
  w sc delete "$name" >/dev/null
  # The prefix is shared: the executable started elsewhere keeps Wine's own library.
  w reg delete "$override_key" /f >/dev/null 2>&1
  wineserver -k
  for l in "${links[@]}"; do rm -f "$l"; done
}
trap cleanup EXIT

# A printer interface: its path, its file (the inode is the file index the library reports)
# and its dosdevices entry.
declare -A path index
add_printer() {
  local serial=$1
  path[$serial]="\\\\?\\USB#VID_7C4E&PID_0300#$serial#$class"
  : >"$folder/devices/$serial"
  index[$serial]=$(printf '0x%x' "$(stat -c %i "$folder/devices/$serial")")
  local link
  link="$WINEPREFIX/dosdevices/$(tr '[:upper:]' '[:lower:]' <<<"usb#vid_7c4e&pid_0300#$serial#$class")"
  ln -sfn "$folder/devices/$serial" "$link"
  links+=("$link")
}
add_printer WINEP0001  # attached before the service starts: tracked, and passed once it runs
add_printer WINEP0002
add_printer WINEP0003
printf '%s\r\n' "${path[WINEP0001]}" >"$control/present.txt"

cp "$exe" "$dll" "$folder/"
check "the executable run is the one built" cmp -s "$exe" "$folder/$(basename "$exe")"
w reg add "$override_key\\DllOverrides" /v cfgmgr32 /d native /f >/dev/null
# A crash must end the process with a report in the output, never wait on a dialog.
w reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null

# The process of this prefix running the executable.
service_processes() {
  local pid
  # A Wine process's command line is its Windows path; this script's own, which names the
  # executable too, is not.
  for pid in $(pgrep -f "^\"?[A-Za-z]:\\\\.*\\\\$name\\.exe"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}
no_service_process() { [ -z "$(service_processes)" ]; }
# What Wine prints when a process of the session crashes (the debugger's report included), and
# what the C++ run-time prints when it aborts.
crash_pattern='unhandled exception|unhandled page fault|err:seh|backtrace:|terminate called|abnormal program termination|assertion failed'
crashed() { grep -Eqi "$crash_pattern" "$output"; }
# One command to the library; its answer in $answer. Commands are numbered by the files sent
# so far, so that a command sent from a subshell counts too.
answer=
send() {
  local n
  n=$(printf '%06d' $(($(find "$control/in" -name '*.cmd' | wc -l) + 1)))
  printf '%s\r\n' "$*" >"$control/in/$n.new"
  mv "$control/in/$n.new" "$control/in/$n.cmd"
  answered_or_gone() { test -f "$control/out/$n.ack" || crashed || no_service_process; }
  within 60 answered_or_gone || fatal "no answer to \"$*\" within 60 s (the service hangs in a callback?)"
  test -f "$control/out/$n.ack" || fatal "the service crashed or ended while handling \"$*\""
  answer=$(tr -d '\r' <"$control/out/$n.ack")
}
# The handle registrations open now, as "VALUE INDEX" lines.
handle_registrations() { send report; awk '$1 == "registration" && $2 == "handle" { sub(/.*:/, "", $4); print $3, $4 }' <<<"$answer"; }
registrations_of() { handle_registrations | awk -v i="${index[$1]}" '$2 == i { print $1 }'; }
interface_registrations() { send report; grep -c '^registration interface' <<<"$answer"; }
count_is() { [ "$("${@:2}" | grep -c .)" = "$1" ]; }
callback_threads() { awk '$1 == "call" { print $4 }' <<<"$answer"; }
call_results_are_zero() { awk '$1 == "call" && $6 != 0 { bad = 1 } END { exit bad }' <<<"$answer"; }
calls() { grep -c '^call ' <<<"$answer"; }

state_is() { w sc query "$name" | tr -d '\r' | grep -q "STATE *: *[0-9]* *$1"; }
service_query() { w sc query "$name" | tr -d '\r'; }

winexe="$win_folder\\$(basename "$exe")"
# An entry left by an earlier run that was killed (marked for deletion, never deleted) goes first.
w sc delete "$name" >/dev/null
w reg delete "HKLM\\System\\CurrentControlSet\\Services\\$name" /f >/dev/null 2>&1
w sc create "$name" binPath= "$winexe" type= own start= demand >/dev/null || fatal "sc create failed"
w sc start "$name" >/dev/null || fatal "sc start failed"
within 60 state_is RUNNING || fatal "the service never reached RUNNING: $(service_query)"
echo "ok: the service is RUNNING"
# Else the check that the process has ended at the stop could not fail.
check "its process is found" [ -n "$(service_processes)" ]

check "one interface registration, for the USB device class" [ "$(interface_registrations)" = 1 ]
check "the printer attached before the start is tracked: one handle registration on it" \
      count_is 1 registrations_of WINEP0001
# The worker's lines and the pass's, on a work item of the service's own, never on a
# notification thread: the privilege step and the USB-LAN lookup (Wine has no USB-LAN driver: 2)
# by the worker, then the same again when the pass, after its WMI connections and the driver
# check, looks the unknown address up before it creates the port.
pass_ran_off() {
  local thread=$1 from=$2
  tail -n +"$((from + 1))" "$log" 2>/dev/null | tr -d '\r' |
    awk -F'\t' -v t="ThreadID:$thread" '$3 != t && $4 == "GetUSBIPAddress: CreateFile failed \\\\.\\UsbLan: 2" { n++ }
                                         $3 == t { on++ } END { exit !(n >= 2 && on == 0) }'
}
log_lines() { [ -f "$log" ] && wc -l <"$log" || echo 0; }
check "the printer attached before the start gets its pass once the service runs" within 60 pass_ran_off none 0

arrive() {
  local serial=$1 before
  before=$(log_lines)
  send arrival "${path[$serial]}"
  check "$serial arrives: one callback" is "$(calls)" 1
  call_results_are_zero || fail "$serial: a callback returned an error"
  local thread
  thread=$(callback_threads)
  check "$serial: the callback returned at once and the pass ran on a work item, not on its thread ($thread)" \
        within 60 pass_ran_off "$thread" "$before"
  check "$serial: tracked, one handle registration on it" count_is 1 registrations_of "$serial"
  check "$serial: the service keeps running after the pass failed" state_is RUNNING
}
arrive WINEP0002
arrive WINEP0003

# A query-remove another party vetoes: the service closes its handle (else the removal would
# fail on it), then on the failure opens the device again under a new registration; the old
# one is released by a work item, not on the notification thread.
old=$(registrations_of WINEP0002)
send queryremove "${path[WINEP0002]}" veto
check "query-remove of WINEP0002 reaches its handle registration" grep -q "^call $old " <<<"$answer"
check "the service closed its handle on the query-remove" grep -qx "handles closed" <<<"$answer"
check "the query-remove failed" grep -qx "outcome failed" <<<"$answer"
call_results_are_zero || fail "a query-remove callback returned an error"
reregistered() { local now; now=$(registrations_of WINEP0002); [ -n "$now" ] && [ "$now" != "$old" ] && [ "$(wc -l <<<"$now")" = 1 ]; }
check "WINEP0002 is registered again on a new handle, the old registration is gone" within 30 reregistered
freed=$old

# Surprise removal: the interface removal and the handle's remove-complete at once, on two
# threads. The interface removal hands the entry to a work item that unregisters the handle
# registration, so the remove-complete finds it only when it comes first.
before_removal=$(registrations_of WINEP0002)
send removal "${path[WINEP0002]}"
check "the removal reached the interface registration" grep -q "^call 0x[0-9a-f]* thread" <<<"$answer"
call_results_are_zero || fail "a removal callback returned an error"
if [ "$(calls)" = 2 ]; then
  check "the removal's two events ran on two threads" is "$(callback_threads | sort -u | wc -l)" 2
fi
check "WINEP0002's registration is gone" within 30 count_is 0 registrations_of WINEP0002
freed="$freed $before_removal"

# The same printer again: its registration gets a handle value freed before (handle values
# are reused, the latest freed first).
arrive WINEP0002
reused=$(registrations_of WINEP0002)
check "WINEP0002's new registration reuses a freed handle value ($reused of: $freed)" grep -qw -- "$reused" <<<"$freed"

# A printer whose interface arrives but cannot be opened (no file behind its path): nothing
# to register a handle on, the pass runs all the same.
registered_before=$(handle_registrations | wc -l)
send arrival "\\\\?\\USB#VID_7C4E&PID_0300#WINEP0009#$class"
check "an arrival that cannot be opened: one callback" is "$(calls)" 1
call_results_are_zero || fail "the unopenable arrival's callback returned an error"
check "no handle registration for a device that cannot be opened" is "$(handle_registrations | wc -l)" "$registered_before"
check "the service keeps running after it" state_is RUNNING

# A handle registration refused (CR_OUT_OF_MEMORY): the printer is not tracked, its pass
# still runs; the same printer plugged in again is tracked.
add_printer WINEP0005
send fail handle-registration 0x2
check "the library takes the failure" grep -qx "armed handle-registration 0x2" <<<"$answer"
send arrival "${path[WINEP0005]}"
call_results_are_zero || fail "WINEP0005: a callback returned an error"
check "a refused handle registration leaves WINEP0005 untracked" count_is 0 registrations_of WINEP0005
check "the service keeps running after a refused registration" state_is RUNNING
send removal "${path[WINEP0005]}"
arrive WINEP0005

# Remove-pending on WINEP0003's handle (a removal that cannot be vetoed): its registration goes.
send removepending "${path[WINEP0003]}"
check "remove-pending reached WINEP0003's handle registration" [ "$(calls)" -ge 2 ]
call_results_are_zero || fail "a remove-pending callback returned an error"
check "WINEP0003's registration is gone after remove-pending" within 30 count_is 0 registrations_of WINEP0003

# An unregistration refused (CR_FAILURE) when WINEP0005 goes: the registration stays, so the
# service must keep its context for the callbacks still to come, one of which is sent here.
retired=$(registrations_of WINEP0005)
send fail unregistration 0x13
send removal "${path[WINEP0005]}"
call_results_are_zero || fail "WINEP0005's removal: a callback returned an error"
still_registered() { [ "$(registrations_of WINEP0005)" = "$retired" ]; }
check "the registration whose unregistration failed stays ($retired)" within 30 still_registered
send handle "${path[WINEP0005]}" 5
check "a callback on the kept registration is answered" is "$(calls)" 1
call_results_are_zero || fail "the callback on the kept registration returned an error"
check "the service keeps running after a refused unregistration" state_is RUNNING

send report
check "no broken configuration-manager contract while running" grep -qx "violations 0" <<<"$answer"

# The event log. Under Wine every pass fails at the port creation (no Win32_TCPIPPrinterPort),
# so each failed arrival warns that it will be tried again in 15 s (2001), naming its printer
# and the step. With a second name given to the log file (Wine 8 makes no symbolic links, but
# hard links are the host's), the next arrival's log lines are refused, and the service writes
# one error entry (3002) naming the file, however many lines it refused. Wine records each call
# in the output (fixme+advapi: the call with its type and identifier; +eventlog: each insert).
# A later attempt may fire meanwhile (real time under Wine) and warn again: only 2001 and 3002
# entries may appear, and no other kind.
reported() { grep -c "advapi:ReportEventW" "$output"; }
warnings() { grep -c "advapi:ReportEventW (.*,0x0002,0x0000,0x800007d1," "$output"; }
check "each failed arrival warned that it will be tried again" [ "$(warnings)" -ge 3 ]
check "the warning names the step that failed" grep -q 'eventlog:ReportEventW L"port creation"' "$output"
check "the warning says when: in 15 s" grep -q 'eventlog:ReportEventW L"15"' "$output"
lines_before=$(log_lines)
ln "$log" "$folder/second-name-of-the-log.txt"
add_printer WINEP0004
send arrival "${path[WINEP0004]}"
call_results_are_zero || fail "WINEP0004: a callback returned an error"
check "no line was written to the log with two names" is "$(log_lines)" "$lines_before"
check "one entry reached ReportEventW, an error with the identifier of 3002" \
      is "$(grep -c "advapi:ReportEventW (.*,0x0001,0x0000,0xc0000bba," "$output")" 1
check "the entry's insert is the log file" \
      grep -qi 'eventlog:ReportEventW L"c:\\\\ArdenPrinterDriverUSBLog\\\\log.txt"' "$output"
check "WINEP0004's failed pass warned too" grep -q 'eventlog:ReportEventW L"WINEP0004"' "$output"
check "no entry of another kind was written" is "$(reported)" "$(( $(warnings) + 1 ))"

# A serial number longer than a port's host address can hold: no attempt can cure its pass, so
# it gets one error entry (3004) saying the printer cannot be set up, and no warning of a next
# attempt (which would name it a second time).
long_serial=$(printf 'L%.0s' {1..49})
add_printer "$long_serial"
send arrival "${path[$long_serial]}"
call_results_are_zero || fail "the long serial's arrival: a callback returned an error"
given_up() { grep -q "advapi:ReportEventW (.*,0x0001,0x0000,0xc0000bbc," "$output"; }
check "a serial number of 49 characters: an error entry with the identifier of 3004" within 30 given_up
check "it names the printer once: no warning of a next attempt" \
      is "$(grep -c "eventlog:ReportEventW L\"$long_serial\"" "$output")" 1

w sc stop "$name" >/dev/null
within 60 state_is STOPPED || fatal "the service did not stop within 60 s: $(service_query)"
final=$(service_query)
echo "$final"
check "stopped with exit code 0" grep -Eq "WIN32_EXIT_CODE *: *0 " <<<"$final"
check "service-specific exit code 0" grep -Eq "SERVICE_EXIT_CODE *: *0 " <<<"$final"
check "the service's process has ended" within 30 no_service_process
test -f "$control/report.txt" || fail "the process ended without the library's final report (a crash?)"
report=$(tr -d '\r' <"$control/report.txt" 2>/dev/null)
echo "final report of the configuration manager:"; sed 's/^/  /' <<<"$report"
check "every notification unregistered but the one whose unregistration was refused" \
      grep -qx "open 1" <<<"$report"
check "the one left is that registration" grep -q "^registration handle $retired " <<<"$report"
check "no broken configuration-manager contract" grep -qx "violations 0" <<<"$report"
check "no unregistration of a handle that was not registered" grep -qx "invalid-unregistrations 0" <<<"$report"
crash=$(grep -Ei "$crash_pattern" "$output")
check "no Wine exception or crash report in the output" [ -z "$crash" ]
[ -n "$crash" ] && printf '%s\n' "$crash"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  echo "--- Wine output"; cat "$output"
  echo "--- file log"; cat "$log" 2>/dev/null
  exit 1
fi
echo "the service ran from arrival to stop and left nothing registered"
