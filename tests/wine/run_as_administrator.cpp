// Runs the rest of its command line as "Run as administrator" would, and ends with its status:
// its manifest asks for the administrator's full token, which Wine 10, like Windows with UAC,
// gives only to a program that asks for it (Wine 8 gave it to every program). What it starts
// inherits the token, its console and its standard handles. A test aid for the check kit's
// installer cases, whose MSI cases need the full token; never shipped.
// https://learn.microsoft.com/en-us/windows/security/application-security/application-control/user-account-control/how-it-works
#include <windows.h>

#include "win32.h"

int wmain() {
	// Past this program's own name, quoted or not, as CommandLineToArgvW reads the first argument.
	wchar_t* rest = GetCommandLineW();
	for (bool quoted = false; *rest != L'\0' && (quoted || (*rest != L' ' && *rest != L'\t')); ++rest) {
		quoted = *rest == L'"' ? !quoted : quoted;
	}
	while (*rest == L' ' || *rest == L'\t') {
		++rest;
	}
	return static_cast<int>(startAndWait(nullptr, rest, true).value_or(127));
}
