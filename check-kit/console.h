// What a kit program shows the person who runs it: its own lines written so that no code page
// garbles a name, and the last line, coloured, and the pause that keeps a double-clicked run's
// window open until it has been read.
#pragma once

#include <string>

// Writes UTF-8 text to standard output as it is: to a console in UTF-16 (WriteConsoleW), which
// no code page can garble, and elsewhere (a pipe, a file) as its bytes.
void print(const std::string& text);

// While it lives, the console's output code page is UTF-8, so that GoogleTest's own lines, which
// it writes with printf, show accented and Persian names as they are: a console's code page is
// the OEM one by default. The console's own comes back at the end, and when the run is stopped
// with Ctrl+C or its window is closed. Nothing changes where the output is no console.
// https://learn.microsoft.com/en-us/windows/console/setconsoleoutputcp
class Utf8Console {
public:
	Utf8Console();
	~Utf8Console();
	Utf8Console(const Utf8Console&) = delete;
	Utf8Console& operator=(const Utf8Console&) = delete;
};

// The run's very last line, in a console window white on red when a case failed, so that nobody
// takes a failed run for a pass, and on green otherwise.
void printLastLine(const std::string& line, bool failed);

// Waits for Enter when the console is run.cmd's alone: a double-click in Explorer started it,
// and its window closes when the kit ends, before anyone has read it.
void pauseIfConsoleIsRunCmdsAlone();
