@echo off
rem Velmora's end-to-end checks on this Windows machine (the source's README: "Checking on a
rem real Windows machine"). It needs no administrator rights, and leaves the machine as it was.
rem   run.cmd                       checks the velmora.exe beside this file
rem   run.cmd PATH\TO\velmora.exe   checks another build of the launcher
rem   run.cmd --keep                also keeps every case's folder and records, for a report
rem Exit status 0 only when no case failed; the last line says "N passed, M failed".
setlocal
set "kit=%~dp0"
set "launcher=%kit%velmora.exe"
set "keep="

:arguments
if "%~1"=="" goto run
if /i not "%~1"=="--keep" goto launcher
set "keep=--keep"
shift
goto arguments
:launcher
set "launcher=%~f1"
shift
goto arguments

:run
if exist "%launcher%" goto check
echo run.cmd: no launcher at "%launcher%"
exit /b 2
:check
"%kit%e2e_tests.exe" "%launcher%" "%kit%recorder.exe" %keep%
exit /b %errorlevel%
