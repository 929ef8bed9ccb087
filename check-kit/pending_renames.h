// Restart-time renames, as Windows keeps them: the NSIS uninstaller runs a copy of itself from
// TEMP and, elevated, has it deleted at the next restart (MoveFileEx's
// MOVEFILE_DELAY_UNTIL_REBOOT), which Windows keeps in PendingFileRenameOperations, or in
// PendingFileRenameOperations2 when the first is taken, and then reports as a restart pending.
// Each is a REG_MULTI_SZ of pairs of strings, a file and where it goes (empty: deleted); recent
// builds write a file as "*1\??\C:\...", older ones as "\??\C:\...".
// https://learn.microsoft.com/en-us/windows/win32/api/winbase/nf-winbase-movefileexw
// Pure: the registry's side is in installers_temp.cpp, and tests/native drives this with a table.
#pragma once

#include <string>

// The value, as stored (every string's terminator included), without the pairs whose file lies
// in folder (a Windows path, compared without case); everything else is kept as it is, to the
// last character. The same value when no pair lies there.
std::wstring pendingRenamesWithout(const std::wstring& value, const std::wstring& folder);
