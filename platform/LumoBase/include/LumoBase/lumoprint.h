// Where LumoPrintf (LumoBase.h) writes: stderr, until a program installs its log
// (VantelCore/VantelLog.h), which takes each text as one whole line of the program's log.
#pragma once

#include <cstddef>

// Receives each LumoPrintf text, formatted and without its trailing line end; called from any
// thread at once. nullptr: back to stderr.
using LumoPrintSink = void (*)(const char* text, size_t size);
void LumoSetPrintSink(LumoPrintSink sink);

#include <string>

// A text from a peer (a path, an account, an address, a reason) made fit for one log line: cut to
// `max` bytes with "..." after, and escaped as LumoEscapeControl does (refusallog.h), so that no
// peer can start a line of its own or forge one.
std::string LumoLogSafe(const std::string& text, size_t max = 256);
