@echo off
rem Gathers what support asks for about the Arden Card Printer USB Install service into one
rem archive. Run it from an elevated command prompt (Windows 10 or 11, nothing to install):
rem
rem   CollectDiagnostics.cmd [/trace SECONDS] [/out FOLDER]
rem
rem   /trace SECONDS  also records the service's ETW trace for SECONDS seconds (plug the printer
rem                   in meanwhile); the trace-format files to decode it go beside it
rem   /out FOLDER     where the archive goes (default: the desktop)
rem
rem The archive holds the service's configuration, state and recovery actions, the Application
rem log entries of the service, its text log, the printer ports with their values, the queues,
rem the printer drivers and the driver store, PrinterInfo.xml, and the trace when asked for.
rem collect.txt in it lists every step and how it ended.
setlocal EnableExtensions DisableDelayedExpansion

set "SERVICE=ArdenCardPrinterUSBInstall"
set "PROVIDER={F82E880B-6245-43B0-97F1-E05941515BBC}"
set "SESSION=ArdenCardPrinterUSBInstallTrace"
set "PORTS=HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\Standard TCP/IP Port\Ports"
set "LOGFOLDER=c:\ArdenPrinterDriverUSBLog"
set "PRINTERINFO=c:\ArdenDriverLog\PrinterInfo.xml"
set "EVENTS=*[System[Provider[@Name='ArdenCardPrinterUSBInstall']]]"
set "TRACESECONDS="
set "OUTDIR=%USERPROFILE%\Desktop"
set "OUTGIVEN="

:arguments
if "%~1"=="" goto arguments_read
if /i "%~1"=="/trace" (
  if "%~2"=="" goto usage
  set "TRACESECONDS=%~2"
  shift
  shift
  goto arguments
)
if /i "%~1"=="/out" (
  if "%~2"=="" goto usage
  set "OUTDIR=%~2"
  set "OUTGIVEN=1"
  shift
  shift
  goto arguments
)
if "%~1"=="/?" goto usage
echo Unknown option: %1
goto usage

:arguments_read
if not defined TRACESECONDS goto seconds_checked
set "SECONDS="
set /a "SECONDS=TRACESECONDS" 2>nul
if not "%SECONDS%"=="%TRACESECONDS%" goto usage
if %SECONDS% LSS 1 goto usage
if %SECONDS% GTR 3600 goto usage
:seconds_checked
if "%OUTDIR:~-1%"=="\" set "OUTDIR=%OUTDIR:~0,-1%"
rem A folder test that holds for a drive's root as well (ver clears the errorlevel).
ver >nul
pushd "%OUTDIR%\" >nul 2>&1
if errorlevel 1 goto out_missing
popd
goto out_checked
:out_missing
if defined OUTGIVEN goto no_out
set "OUTDIR=%USERPROFILE%"
:out_checked

rem Only an administrator's token may make a folder in the system folder.
set "PROBE=%SystemRoot%\System32\%SERVICE%-diagnostics-%RANDOM%%RANDOM%"
mkdir "%PROBE%" >nul 2>&1
if errorlevel 1 goto not_elevated
rmdir "%PROBE%"

set "STAMP="
for /f "usebackq delims=" %%t in (`powershell -NoProfile -NonInteractive -Command "Get-Date -Format yyyyMMdd-HHmmss" 2^>nul`) do set "STAMP=%%t"
if not defined STAMP set "STAMP=%RANDOM%%RANDOM%"
set "NAME=ArdenDiagnostics-%COMPUTERNAME%-%STAMP%"
set "WORK=%TEMP%\%NAME%"
set "ARCHIVE=%OUTDIR%\%NAME%.zip"
set "LOG=%WORK%\collect.txt"
mkdir "%WORK%"
if errorlevel 1 goto no_work
echo Collecting into %WORK%
echo Diagnostics of %SERVICE% on %COMPUTERNAME%, %DATE% %TIME% >"%LOG%"
ver >>"%LOG%"

if not defined TRACESECONDS goto collect
echo Recording the trace for %TRACESECONDS% seconds: plug the printer in now.
mkdir "%WORK%\tracing"
copy /y "%~dp0tracing\*.tmf" "%WORK%\tracing\" >nul 2>&1
call :step %ERRORLEVEL% "the trace-format files from %~dp0tracing"
logman start "%SESSION%" -p "%PROVIDER%" 0xF 0xFF -o "%WORK%\trace.etl" -ets >>"%LOG%" 2>&1
set "STARTED=%ERRORLEVEL%"
call :step %STARTED% "logman start: the trace session"
if not "%STARTED%"=="0" goto collect
rem ping waits without reading the console, which timeout needs.
set /a PINGS=TRACESECONDS+1
ping -n %PINGS% 127.0.0.1 >nul
logman stop "%SESSION%" -ets >>"%LOG%" 2>&1
call :step %ERRORLEVEL% "logman stop: trace.etl"

:collect
echo The service's configuration and state.
rem Each command is redirected on its own line: a redirected block is not read alike by
rem every command interpreter.
set "OUT=%WORK%\service.txt"
echo === sc qc %SERVICE% >"%OUT%"
sc qc %SERVICE% >>"%OUT%" 2>&1
set "RC=%ERRORLEVEL%"
echo === sc query %SERVICE% >>"%OUT%"
sc query %SERVICE% >>"%OUT%" 2>&1
echo === sc qfailure %SERVICE% >>"%OUT%"
sc qfailure %SERVICE% >>"%OUT%" 2>&1
echo === sc query Spooler >>"%OUT%"
sc query Spooler >>"%OUT%" 2>&1
echo === the installed product >>"%OUT%"
reg query HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall /s /f "Arden Card Printer USB Install Service" /d >>"%OUT%" 2>&1
call :step %RC% "service.txt: sc qc, query, qfailure"

echo The Application log entries of the service.
wevtutil qe Application "/q:%EVENTS%" /f:text /rd:true >"%WORK%\application-log.txt" 2>&1
call :step %ERRORLEVEL% "application-log.txt: wevtutil qe"
wevtutil epl Application "%WORK%\application-log.evtx" "/q:%EVENTS%" >>"%LOG%" 2>&1
call :step %ERRORLEVEL% "application-log.evtx: wevtutil epl"

echo The text log.
if exist "%LOGFOLDER%\log.txt" goto copy_text_log
set "OUT=%WORK%\log-is-off.txt"
echo There is no %LOGFOLDER%\log.txt: the service writes its text log only when that >"%OUT%"
echo folder exists. To turn the log on, make the folder from an elevated prompt: >>"%OUT%"
echo     mkdir %LOGFOLDER% >>"%OUT%"
echo then plug the printer in again and run this script once more. Remove the folder to >>"%OUT%"
echo turn the log off. >>"%OUT%"
call :step 1 "log.txt: the text log is off, see log-is-off.txt"
goto text_log_done
:copy_text_log
copy /y "%LOGFOLDER%\log.txt" "%WORK%\log.txt" >nul
call :step %ERRORLEVEL% "log.txt: the text log"
:text_log_done

echo The printer ports.
set "OUT=%WORK%\ports.txt"
echo === each port's values >"%OUT%"
for /f "delims=" %%k in ('reg query "%PORTS%" 2^>nul') do call :port_values "%%k"
echo === everything under %PORTS% >>"%OUT%"
reg query "%PORTS%" /s >>"%OUT%" 2>&1
call :step %ERRORLEVEL% "ports.txt: reg query"

echo The queues and printer drivers.
powershell -NoProfile -NonInteractive -Command "Get-Printer | Format-List Name,DriverName,PortName,Shared,Published,PrinterStatus,Type; Get-PrinterPort | Format-List *; Get-PrinterDriver | Format-List Name,Manufacturer,MajorVersion,DriverVersion,PrinterEnvironment,InfPath,ConfigFile" >"%WORK%\printers.txt" 2>&1
call :step %ERRORLEVEL% "printers.txt: Get-Printer, Get-PrinterPort, Get-PrinterDriver"
pnputil /enum-drivers >"%WORK%\driver-store.txt" 2>&1
call :step %ERRORLEVEL% "driver-store.txt: pnputil /enum-drivers"

if not exist "%PRINTERINFO%" (
  call :step 1 "PrinterInfo.xml: there is none"
  goto archive
)
copy /y "%PRINTERINFO%" "%WORK%\PrinterInfo.xml" >nul
call :step %ERRORLEVEL% "PrinterInfo.xml"

:archive
rem tar.exe comes with Windows 10 from version 1803 on; Compress-Archive with PowerShell 5.
if exist "%ARCHIVE%" del "%ARCHIVE%"
tar.exe -a -c -f "%ARCHIVE%" -C "%WORK%" . >nul 2>&1
if exist "%ARCHIVE%" goto archived
powershell -NoProfile -NonInteractive -Command "Compress-Archive -Path $env:WORK\* -DestinationPath $env:ARCHIVE" >nul 2>&1
if exist "%ARCHIVE%" goto archived
echo No archive could be made (neither tar.exe nor PowerShell's Compress-Archive worked).
echo Send the files in %WORK% instead.
endlocal
exit /b 2
:archived
rmdir /s /q "%WORK%"
echo Wrote %ARCHIVE%
echo Send this file to support.
endlocal
exit /b 0

rem :port_values "LINE": for a line of reg query that names a port's key, the three values
rem the service writes on each of its ports, to OUT.
:port_values
set "KEY=%~1"
if /i not "%KEY:~0,5%"=="HKEY_" exit /b 0
echo [%KEY%] >>"%OUT%"
for %%v in (PrinterInstanceName BelcarraIPAddress gSoapPortNumber) do call :port_value "%~1" %%v
exit /b 0
:port_value
reg query "%~1" /v %2 >nul 2>&1
if errorlevel 1 goto port_value_missing
for /f "tokens=1,2,*" %%a in ('reg query "%~1" /v %2 2^>nul') do if /i "%%a"=="%2" echo     %%a    %%b    %%c>>"%OUT%"
exit /b 0
:port_value_missing
echo     %2    is missing >>"%OUT%"
exit /b 0

rem :step ERRORLEVEL "WHAT": one line of collect.txt.
:step
if not "%~1"=="0" goto step_failed
echo ok: %~2 >>"%LOG%"
exit /b 0
:step_failed
echo not collected [%~1]: %~2 >>"%LOG%"
exit /b 0

:usage
echo Usage: %~nx0 [/trace SECONDS] [/out FOLDER]
echo   Run from an elevated command prompt. /trace records the service's trace for SECONDS
echo   seconds, from 1 to 3600; the archive goes to FOLDER, by default the desktop.
exit /b 1

:not_elevated
echo %~nx0 must be run from an elevated command prompt: right-click Command Prompt and
echo choose "Run as administrator".
exit /b 1

:no_work
echo Cannot make the folder %WORK%.
exit /b 1

:no_out
echo There is no folder %OUTDIR% for the archive.
exit /b 1
