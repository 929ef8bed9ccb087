// Stands in for Edge, Chrome and the default browser in the launcher's cases, under their names
// (msedge.exe, chrome.exe, default-browser.exe): it records what it received (recorder.h) and
// ends. A GUI program, as the browsers are.
#include "recorder.h"

int main() {
	appendRecord(thisStart());
	return 0;
}
