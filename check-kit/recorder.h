// What the recording stand-ins share: how a stand-in sees its own start, and the record it
// appends (record.h). The stand-ins are browser_recorder.cpp (for Edge, Chrome and the default
// browser) and cmd_recorder.cpp (for cmd).
#pragma once

#include "record.h"

// This process's start: its name, line, arguments, standard handles, console, start-up flags,
// priority and PATH's length.
Record thisStart();

// Appends the record to the file that VELMORA_TEST_RECORD names; nothing when it names none.
void appendRecord(const Record& record);
