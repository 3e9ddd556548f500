// SIGINT and SIGTERM as quit requests that every waiting state of a program
// hears: the console, a load, a long frame. The handler only raises a flag,
// and it interrupts a blocking read or poll, so a waiter looks at the flag
// at least every tenth of a second.
#pragma once

// Installs the handlers, without SA_RESTART. A signal that was ignored when
// the program started (a background job of a non-interactive shell) stays
// ignored. Call before SDL_Init, with SDL's own handlers turned off.
void installQuitSignals();

// A quit signal arrived and has not been taken yet.
bool quitSignalled();
// Takes the pending quit signal, if any: true when there was one.
bool takeQuitSignal();
