#!/usr/bin/env bash
# The product's executable, unchanged, under Wine's Service Control Manager, provisioning card
# printers from arrival to a ready queue. For the run the prefix gets what Wine lacks: the test
# configuration manager (as in service_end_to_end.sh), the WMI administrative locator's stand-in
# (Win32_TCPIPPrinterPort, Win32_PrinterDriver, Win32_Printer's creation), the USB-LAN control
# device (a kernel driver service answering from its Adapters key), the Bidi spooler (answering
# each queue's printer-status query from a file; the http protocol's open command replaced by one
# that writes the address down, in place of a browser), the card printer driver on
# Wine's spooler with its monitor library (a version resource only) and its user-interface
# library (whose sample card writes the queue name down), and a driver-store tool (pnputil.exe)
# whose add installs the package's monitor library. Everything is taken away again at the end:
# the prefix is shared with the other Wine entries, which run one at a time.
#
# The run:
# 1. WINEP0002 arrives while WMI has no printing classes (Wine's own locator) and the USB-LAN
#    device does not know it: its pass fails at the port creation and warns (2001) that it is
#    tried again in 15 s.
# 2. The stand-in locator is registered, WINEP0002's adapter added and a newer driver package
#    staged below the service's working folder; WINEP0001 arrives. Its pass finds the package
#    newer, runs the driver tools (the WMI driver add refused for want of an INF, the print UI,
#    the driver-store add) and, the installed monitor now being the package's, reports the
#    upgrade (1003) once; then port, values, queue (the print UI makes none under Wine: after
#    its minute WMI makes it) and the post-install tasks (the settings file's two requests
#    cleared, one sample card, the dashboard shortcuts, the printer's page opened): 1001.
# 3. WINEP0002's attempt 15 s after its failure finds the driver current, gets the next names
#    and its address, and is provisioned too: 1001, no second upgrade, card or page.
# 4. WINEP0001 arriving again, its port having lost a value, is found bound: the value is
#    written back, nothing else is made or logged.
# Then the stop: STOPPED with exit code 0, no notification left, no crash.
# Usage: provisioning_end_to_end.sh SERVICE_EXE CFGMGR32_DLL WBEM_DLL USBLAN_SYS BIDISPL_DLL SPOOLER_PROBE
#                                   PNPUTIL_EXE SAMPLE_CARD_DLL INSTALLED_MONITOR PACKAGE_MONITOR WINEPREFIX
set -u
exe=$1 cfgmgr32=$2 wbem=$3 usblan=$4 bidispl=$5 probe=$6 pnputil=$7 sample_card=$8 installed_monitor=$9
package_monitor=${10}
export WINEPREFIX=${11} WINEDEBUG=-all,+eventlog,fixme+advapi
name=ArdenCardPrinterUSBInstall
model='Arden Card Printer'
folder=$WINEPREFIX/drive_c/ArdenWineProvisioning
win_folder='C:\ArdenWineProvisioning'
control=$folder/cfgmgr32-control
log=$WINEPREFIX/drive_c/ArdenPrinterDriverUSBLog/log.txt
output=$folder.output  # stderr of every Wine process of the session, the service's included
class='{a5dcbf10-6530-11d2-901f-00c04fb951ed}'
locator_key='HKLM\Software\Classes\CLSID\{CB8555CC-9128-11D1-AD9B-00C04FD8FDFF}\InprocServer32'
wine_locator='C:\windows\system32\wbem\wbemprox.dll'
usblan_service=ArdenUsbLanStandIn
adapters="HKLM\\System\\CurrentControlSet\\Services\\$usblan_service\\Parameters\\Adapters"
ports_key='HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\Standard TCP/IP Port\Ports'
# A service started by Wine's SCM runs in C:\windows (Windows starts it in the system folder):
# the package is looked for below it.
working=$WINEPREFIX/drive_c/windows
system32=$WINEPREFIX/drive_c/windows/system32
settings_folder=$WINEPREFIX/drive_c/ProgramData/Kestrel
settings=$settings_folder/$model/PrinterSettings.ini
desktop_link=$WINEPREFIX/drive_c/users/Public/Desktop/'Printer Dashboard.LNK'
start_menu_folder=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/'Start Menu'/$model
bidi_classes=('HKLM\Software\Classes\CLSID\{2A614240-A4C5-4C33-BD87-1BC709331639}'
              'HKLM\Software\Classes\CLSID\{B9162A23-45F9-47CC-80F5-FE0FE9B9E1A2}')
answers=$(dirname "$bidispl")/bidispl-answers
pages=$folder/pages.txt
failures=0
started=$SECONDS

is() { [ "$1" = "$2" ]; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; return 1; fi; }
dump() {
  echo "--- Wine output"; cat "$output" 2>/dev/null
  echo "--- file log"; cat "$log" 2>/dev/null
}
fatal() { echo "FAIL: $*"; dump; exit 1; }
within() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
winpath() { local p=$1; p=${p//\//\\}; echo "Z:$p"; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wineserver -k 2>/dev/null
wineserver -w
rm -rf "$folder" "$output"
mkdir -p "$folder/devices" "$control" "$(dirname "$log")"
rm -f "$log"
wineserver -p
: >"$output"
w() { wine "$@" 2>>"$output"; }
spooler() { w "$(winpath "$probe")" "$@" | tr -d '\r'; }

driver_folder=$(winepath -u "$(spooler driver-folder)" 2>/dev/null)/3
[ -n "$driver_folder" ] && [ "$driver_folder" != /3 ] || fatal "no printer-driver directory"
queue_names() { spooler queues | awk -F'\t' -v m="$model" 'index($1, m) == 1 { print $1 }'; }
port_names() { w reg query "$ports_key" 2>/dev/null | tr -d '\r' | awk -F'\\' '/USB VLX22 Port/ { print $NF }'; }
# Leftovers of a run that was killed go first.
remove_printers() {
  local q p
  while read -r q; do [ -n "$q" ] && spooler delete-queue "$q" >/dev/null 2>&1; done < <(queue_names)
  while read -r p; do [ -n "$p" ] && w reg delete "$ports_key\\$p" /f >/dev/null 2>&1; done < <(port_names)
}

links=()
override_key="HKCU\\Software\\Wine\\AppDefaults\\$(basename "$exe")"
placed=("$system32/pnputil.exe" "$system32/pnputil.exe.log" "$driver_folder/vlx22mon.dll" "$driver_folder/vlx22UI.dll"
        "$driver_folder/sample-cards.txt" "$working/network" "$working/usb" "$settings_folder" "$desktop_link"
        "$start_menu_folder" "$answers/$model.bin" "$answers/$model (Copy 1).bin" "$answers/calls.log")
# The protocols' open commands as Wine has them, put back at the end; kept beside the run's
# folder, so that a run killed before its end leaves them for the next.
protocol_key() { echo "HKLM\\Software\\Classes\\$1\\shell\\open\\command"; }
saved_protocol() { echo "$folder.$1.reg"; }
restore_protocols() {
  local p
  for p in http https; do
    [ -s "$(saved_protocol $p)" ] && w reg import "$(winpath "$(saved_protocol $p)")" >/dev/null 2>&1 &&
      rm -f "$(saved_protocol $p)"
  done
}
cleanup() {
  restore_protocols
  for k in "${bidi_classes[@]}"; do w reg delete "$k" /f >/dev/null 2>&1; done
  w sc stop "$name" >/dev/null
  w sc delete "$name" >/dev/null
  w sc stop "$usblan_service" >/dev/null
  w sc delete "$usblan_service" >/dev/null
  w reg delete "$adapters" /f >/dev/null 2>&1
  w reg add "$locator_key" /ve /d "$wine_locator" /f >/dev/null
  remove_printers
  spooler delete-driver "$model" >/dev/null 2>&1
  w reg delete "$override_key" /f >/dev/null 2>&1
  wineserver -k
  rm -rf "${placed[@]}"
  for l in "${links[@]}"; do rm -f "$l"; done
}
trap cleanup EXIT
w sc delete "$name" >/dev/null
w reg delete "HKLM\\System\\CurrentControlSet\\Services\\$name" /f >/dev/null 2>&1
w sc stop "$usblan_service" >/dev/null
w sc delete "$usblan_service" >/dev/null
w reg add "$locator_key" /ve /d "$wine_locator" /f >/dev/null
remove_printers
rm -rf "${placed[@]}"
[ -e "$system32/pnputil.exe" ] && fatal "the prefix has a pnputil.exe of its own"

# The driver as installed before the printers come: on Wine's spooler, with its monitor library
# (8.7.1) and its user-interface library in the version folder; no package yet.
spooler add-driver "$model" >/dev/null || fatal "the driver could not be recorded on Wine's spooler"
mkdir -p "$driver_folder"
cp "$installed_monitor" "$sample_card" "$driver_folder/"
cp "$pnputil" "$system32/"
# Both one-shot requests set; the Start menu's product folder made (the service makes none).
mkdir -p "$(dirname "$settings")" "$start_menu_folder"
printf '[Global]\r\nPrintSampleCard=1\r\nDisplayDashboard=1\r\n' >"$settings"

# The Bidi spooler: each queue's printer answers with its printer-information document
# (UTF-16), USB-attached (port type 1), firmware D2 (http).
for k in "${bidi_classes[@]}"; do
  w reg add "$k\\InprocServer32" /ve /d "$(winpath "$bidispl")" /f >/dev/null
  w reg add "$k\\InprocServer32" /v ThreadingModel /d Both /f >/dev/null
done
mkdir -p "$answers"
answer() {  # QUEUE ADDRESS
  printf '<PrinterInfo><PortType>1</PortType><PrinterAddress>%s</PrinterAddress><FirmwareNumber>D2.10.3</FirmwareNumber></PrinterInfo>' "$2" |
    iconv -f UTF-8 -t UTF-16LE >"$answers/$1.bin"
}
answer "$model" 169.254.10.2
answer "$model (Copy 1)" 169.254.10.5
# Wine's reg export has been seen to fail once right after the prefix's server restarted.
export_protocol() { [ -s "$(saved_protocol $1)" ] || w reg export "$(protocol_key $1)" "$(winpath "$(saved_protocol $1)")" /y >/dev/null 2>&1; }
for p in http https; do
  within 10 export_protocol $p || fatal "the $p protocol has no open command to put back"
  w reg add "$(protocol_key $p)" /ve /d "C:\\windows\\system32\\cmd.exe /c echo %1>>$win_folder\\pages.txt" /f >/dev/null
done

# The USB-LAN control device, with WINEP0001's adapter only.
adapter() {  # NUMBER SERIAL ADDRESS-HEX
  local key="$adapters\\$1"
  w reg add "$key" /v VendorId /t REG_DWORD /d 0x7c4e /f >/dev/null
  w reg add "$key" /v ProductId /t REG_DWORD /d 0x0300 /f >/dev/null
  w reg add "$key" /v SerialIndex /t REG_DWORD /d 3 /f >/dev/null
  w reg add "$key" /v DeviceAddress /t REG_BINARY /d "$3" /f >/dev/null
  w reg add "$key" /v HostAddress /t REG_BINARY /d a9fe0a01 /f >/dev/null
  w reg add "$key" /v Manufacturer /d Arden /f >/dev/null
  w reg add "$key" /v Product /d VLX22 /f >/dev/null
  w reg add "$key" /v Serial /d "$2" /f >/dev/null
}
w reg add "$adapters" /f >/dev/null
adapter 0 WINEP0001 a9fe0a02  # 169.254.10.2
w sc create "$usblan_service" type= kernel start= demand binPath= "$(winpath "$usblan")" >/dev/null ||
  fatal "the USB-LAN driver service could not be created"
w sc start "$usblan_service" >/dev/null || fatal "the USB-LAN driver service did not start"

# Printer interfaces, as in service_end_to_end.sh: a lower-case dosdevices entry per path.
declare -A path
add_printer() {
  local serial=$1
  path[$serial]="\\\\?\\USB#VID_7C4E&PID_0300#$serial#$class"
  : >"$folder/devices/$serial"
  local link
  link="$WINEPREFIX/dosdevices/$(tr '[:upper:]' '[:lower:]' <<<"usb#vid_7c4e&pid_0300#$serial#$class")"
  ln -sfn "$folder/devices/$serial" "$link"
  links+=("$link")
}
add_printer WINEP0001
add_printer WINEP0002
: >"$control/present.txt"

cp "$exe" "$cfgmgr32" "$folder/"
w reg add "$override_key\\DllOverrides" /v cfgmgr32 /d native /f >/dev/null
w reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null

service_processes() {
  local pid
  for pid in $(pgrep -f "^\"?[A-Za-z]:\\\\.*\\\\$name\\.exe"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}
no_service_process() { [ -z "$(service_processes)" ]; }
crash_pattern='unhandled exception|unhandled page fault|err:seh|backtrace:|terminate called|abnormal program termination|assertion failed'
crashed() { grep -Eqi "$crash_pattern" "$output"; }
answer=
send() {
  local n
  n=$(printf '%06d' $(($(find "$control/in" -name '*.cmd' | wc -l) + 1)))
  printf '%s\r\n' "$*" >"$control/in/$n.new"
  mv "$control/in/$n.new" "$control/in/$n.cmd"
  answered_or_gone() { test -f "$control/out/$n.ack" || crashed || no_service_process; }
  within 60 answered_or_gone || fatal "no answer to \"$*\" within 60 s"
  test -f "$control/out/$n.ack" || fatal "the service crashed or ended while handling \"$*\""
  answer=$(tr -d '\r' <"$control/out/$n.ack")
}
call_results_are_zero() { awk '$1 == "call" && $6 != 0 { bad = 1 } END { exit bad }' <<<"$answer"; }
state_is() { w sc query "$name" | tr -d '\r' | grep -q "STATE *: *[0-9]* *$1"; }
service_query() { w sc query "$name" | tr -d '\r'; }

# The event log, from Wine's record of each ReportEventW call: "fixme:advapi:ReportEventW (...,
# type, category, identifier, ...)" and then one "eventlog:ReportEventW L"..."" line per insert.
# entries ID prints one line per entry of that identifier: its inserts, separated by "|".
entries() {
  awk -v id="$1" '
    /advapi:ReportEventW \(/ { if (inside) print line; inside = index($0, "," id ",") > 0; line = ""; next }
    inside && /eventlog:ReportEventW L"/ { s = $0; sub(/.*eventlog:ReportEventW L"/, "", s); sub(/"$/, "", s)
                                          line = line (line == "" ? "" : "|") s }
    END { if (inside) print line }' "$output"
}
readonly provisioned=0x400003e9 upgraded=0x400003eb retried=0x800007d1
count_entries() { entries "$1" | grep -c .; }
entry_for() { entries "$1" | grep -E "^$2\\|"; }
has_entry_for() { [ -n "$(entry_for "$@")" ]; }

winexe="$win_folder\\$(basename "$exe")"
w sc create "$name" binPath= "$winexe" type= own start= demand >/dev/null || fatal "sc create failed"
w sc start "$name" >/dev/null || fatal "sc start failed"
within 60 state_is RUNNING || fatal "the service never reached RUNNING: $(service_query)"
echo "ok: the service is RUNNING ($((SECONDS - started)) s)"

# 1. WMI without the printing classes, the printer unknown to the USB-LAN device.
send arrival "${path[WINEP0002]}"
call_results_are_zero || fail "WINEP0002: a callback returned an error"
within 60 has_entry_for $retried WINEP0002 || fatal "WINEP0002's first pass did not warn (2001)"
first_failure=$SECONDS
check "WINEP0002's first pass failed at the port creation, to be tried again in 15 s" \
      grep -q '^WINEP0002|port creation|.*|15$' <<<"$(entry_for $retried WINEP0002)"
check "no port was made without the printing classes" is "$(port_names | grep -c .)" 0

# 2. The stand-in locator, WINEP0002's adapter, a newer package; WINEP0001 arrives.
w reg add "$locator_key" /ve /d "$(winpath "$wbem")" /f >/dev/null
adapter 1 WINEP0002 a9fe0a05  # 169.254.10.5
mkdir -p "$working/network/AMD64" "$working/usb/Windows10"
cp "$package_monitor" "$working/network/AMD64/"
printf '[Version]\r\nSignature="$Windows NT$"\r\n' >"$working/usb/Windows10/vlx22usbdrv.inf"
check "the stand-ins are in place within the 15 s before WINEP0002's next attempt" \
      [ $((SECONDS - first_failure)) -lt 15 ]
send arrival "${path[WINEP0001]}"
call_results_are_zero || fail "WINEP0001: a callback returned an error"
# Unplugged and plugged in again while its first pass runs (in the print UI's wait): that pass
# goes on, and the new attachment gets a pass of its own after it, which finds the printer
# bound and makes nothing (the counts of ports, queues and entries below show it).
send removal "${path[WINEP0001]}"
send arrival "${path[WINEP0001]}"
call_results_are_zero || fail "WINEP0001 plugged in again during its pass: a callback returned an error"

within 150 has_entry_for $provisioned WINEP0001 || fatal "WINEP0001 was not provisioned (no 1001)"
echo "ok: WINEP0001 provisioned ($((SECONDS - started)) s)"
within 90 has_entry_for $provisioned WINEP0002 || fatal "WINEP0002 was not provisioned at its later attempt (no 1001)"
echo "ok: WINEP0002 provisioned at its later attempt ($((SECONDS - started)) s)"

# What the passes made, read from outside.
port_value() { w reg query "$ports_key\\$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
port_is() {  # PORT SERIAL ADDRESS
  is "$(port_value "$1" HostName)" "$2" && is "$(port_value "$1" PortNumber)" 0x238c &&
    is "$(port_value "$1" Protocol)" 0x1 && is "$(port_value "$1" PrinterInstanceName)" "$2" &&
    is "$(port_value "$1" BelcarraIPAddress)" "$3" && is "$(port_value "$1" gSoapPortNumber)" 9100
}
check "port \"USB VLX22 Port\": WINEP0001, raw 9100, its three values (address 169.254.10.2)" \
      port_is 'USB VLX22 Port' WINEP0001 169.254.10.2
check "port \"USB VLX22 Port (Copy 1)\": WINEP0002 with the address its adapter now has" \
      port_is 'USB VLX22 Port (Copy 1)' WINEP0002 169.254.10.5
check "two ports, no more" is "$(port_names | grep -c .)" 2
queues=$(spooler queues)
check "queue \"$model\" on WINEP0001's port, with the card printer driver" \
      grep -qxF "$model"$'\t''USB VLX22 Port'$'\t'"$model" <<<"$queues"
check "queue \"$model (Copy 1)\" on WINEP0002's port" \
      grep -qxF "$model (Copy 1)"$'\t''USB VLX22 Port (Copy 1)'$'\t'"$model" <<<"$queues"
check "two queues of the model, no more" is "$(queue_names | grep -c .)" 2
check "1001 for WINEP0001 names its address, port and queue" \
      grep -q "^WINEP0001|169.254.10.2|USB VLX22 Port|$model|[0-9.]*$" <<<"$(entry_for $provisioned WINEP0001)"
check "1001 for WINEP0002 names its address, port and queue" \
      grep -q "^WINEP0002|169.254.10.5|USB VLX22 Port (Copy 1)|$model (Copy 1)|[0-9.]*$" <<<"$(entry_for $provisioned WINEP0002)"

# The driver: the tools ran once, the installed monitor is the package's, one 1003.
# The tool logs its command line (the INF in its short form) and the INF's long path.
tool_log=$(tr -d '\r' <"$system32/pnputil.exe.log" 2>/dev/null)
check "the driver-store tool was run once, to add the package's INF ($(head -1 <<<"$tool_log"))" \
      is "$(grep -vc '^-a ' <<<"$tool_log")|$(grep -ix -- '-a C:\\windows\\usb\\Windows10\\vlx22usbdrv.inf' <<<"$tool_log" | wc -l)" "1|1"
check "the installed monitor library is now the package's" cmp -s "$driver_folder/vlx22mon.dll" "$package_monitor"
check "one upgrade entry (1003), for WINEP0001, from 8.7.1 to 8.7.2" \
      is "$(entries $upgraded)" "WINEP0001|8.7.1|8.7.2"

# The post-install tasks: the first pass to finish used both requests, the other found none.
setting() { iconv -f "$(head -c2 "$settings" | od -An -tx1 | grep -q 'ff fe' && echo UTF-16 || echo UTF-8)" -t UTF-8 "$settings" |
            tr -d '\r' | awk -F= -v k="$1" '$1 == k { print $2 }'; }
check "PrintSampleCard is cleared" is "$(setting PrintSampleCard)" 0
check "DisplayDashboard is cleared" is "$(setting DisplayDashboard)" 0
cards=$(tr -d '\r' <"$driver_folder/sample-cards.txt" 2>/dev/null)
check "one sample card, on WINEP0001's queue" is "$cards" "\"$model\""
# The page goes through cmd's start as the console user and the shell's protocol look-up.
page_opened() { [ -s "$pages" ]; }
within 20 page_opened
check "one page opened: WINEP0001's, over http (firmware D2)" is "$(tr -d '\r ' <"$pages" 2>/dev/null)" "http://169.254.10.2"
check "the dashboard shortcut on the common desktop" test -s "$desktop_link"
check "the dashboard shortcut in the Start menu's product folder" test -s "$start_menu_folder/Printer Dashboard.LNK"
check "the file log has the USB-LAN lookups" grep -q "GetUSBIPAddress" "$log"

# 4. WINEP0001 again, its port having lost "gSoapPortNumber": bound, so its pass writes that
#    value back and does nothing else (no port, queue, post-install task or entry).
reports_before=$(grep -c "advapi:ReportEventW" "$output")
w reg delete "$ports_key\\USB VLX22 Port" /v gSoapPortNumber /f >/dev/null
send removal "${path[WINEP0001]}"
send arrival "${path[WINEP0001]}"
call_results_are_zero || fail "WINEP0001 again: a callback returned an error"
value_back() { is "$(port_value 'USB VLX22 Port' gSoapPortNumber)" 9100; }
check "WINEP0001 again: found bound, its lost value written back" within 30 value_back
check "WINEP0001 again: its other values as they were" port_is 'USB VLX22 Port' WINEP0001 169.254.10.2 ||
  w reg query "$ports_key\\USB VLX22 Port"
check "WINEP0001 again: no entry written" is "$(grep -c "advapi:ReportEventW" "$output")" "$reports_before"
check "WINEP0001 again: still two ports and two queues" \
      eval '[ "$(port_names | grep -c .)" = 2 ] && [ "$(queue_names | grep -c .)" = 2 ]'
check "WINEP0001 again: no second sample card" is "$(grep -c . "$driver_folder/sample-cards.txt")" 1


send report
check "no broken configuration-manager contract" grep -qx "violations 0" <<<"$answer"
w sc stop "$name" >/dev/null
within 60 state_is STOPPED || fatal "the service did not stop within 60 s: $(service_query)"
final=$(service_query)
check "stopped with exit code 0" grep -Eq "WIN32_EXIT_CODE *: *0 " <<<"$final"
check "the service's process has ended" within 30 no_service_process
# Every entry of the run, the stop's included.
check "one warning (2001) in all: WINEP0002's first pass" is "$(count_entries $retried)" 1
check "two printers provisioned (1001), one upgrade (1003)" \
      eval '[ "$(count_entries $provisioned)" = 2 ] && [ "$(count_entries $upgraded)" = 1 ]'
report=$(tr -d '\r' <"$control/report.txt" 2>/dev/null)
check "no notification left registered" grep -qx "open 0" <<<"$report"
crash=$(grep -Ei "$crash_pattern" "$output")
check "no Wine exception or crash report in the output" [ -z "$crash" ]
[ -n "$crash" ] && printf '%s\n' "$crash"
echo "real time: $((SECONDS - started)) s"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  dump
  exit 1
fi
echo "two printers provisioned end to end, the driver upgraded once, the later attempt done"
