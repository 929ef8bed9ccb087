@echo off
rem Velmora's end-to-end checks on this Windows machine (README.txt beside this file says more).
rem It leaves the machine as it was.
rem   run.cmd                       checks the velmora.exe beside this file
rem   run.cmd PATH\TO\velmora.exe   checks another build of the launcher
rem   run.cmd --keep                also keeps every case's folder and records
rem   run.cmd --installers          checks the installers beside this file instead: installs,
rem                                 upgrades and uninstalls Velmora for this user and, from a
rem                                 prompt opened with "Run as administrator", for the machine
rem From PowerShell: .\run.cmd. Every run writes velmora-check-report.txt (with --installers,
rem velmora-check-installers-report.txt) beside this file or under %TEMP%, and the last lines
rem name it; the very last says "N passed, M failed, K skipped". Exit status 0 only when no case
rem failed.
rem Whatever the registry's EnableExtensions and DelayedExpansion say for every cmd: with delayed
rem expansion on, a "!" in the kit's folder name would vanish from %~dp0.
setlocal EnableExtensions DisableDelayedExpansion

rem Double-clicked in Explorer, cmd runs this file alone, as cmd /c ""...\run.cmd" ", in a
rem window of its own that closes at the end: the test program then waits for Enter, once it
rem has also seen that the window is this run's alone. A prompt runs no /c, and a script or CI
rem runs something else.
set "pause="
setlocal EnableDelayedExpansion
if /i not "!cmdcmdline:%~nx0=!"=="!cmdcmdline!" if /i not "!cmdcmdline: /c =!"=="!cmdcmdline!" set "pause=--pause-if-alone"
endlocal & set "pause=%pause%"

set "kit=%~dp0"
set "launcher=%kit%velmora.exe"
set "keep="
set "installers="

:arguments
if "%~1"=="" goto run
if /i not "%~1"=="--installers" goto keep
set "installers=yes"
shift
goto arguments
:keep
if /i not "%~1"=="--keep" goto launcher
set "keep=--keep"
shift
goto arguments
:launcher
set "launcher=%~f1"
shift
goto arguments

:run
if not defined installers goto launcher_checks
if defined keep echo run.cmd: --keep keeps the launcher's cases' folders; the installers' cases keep nothing
"%kit%installer_tests.exe" "%kit%." %pause%
exit /b %errorlevel%
:launcher_checks
if exist "%launcher%" goto check
echo run.cmd: no launcher at "%launcher%"
exit /b 2
:check
"%kit%e2e_tests.exe" "%launcher%" "%kit%." %keep% %pause%
exit /b %errorlevel%
