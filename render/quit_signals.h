// SIGINT and SIGTERM as quit requests that every waiting state of a program
// hears: the console, a load, a long frame. The handler only raises a flag;
// every wait is a poll() of at most a tenth of a second, which a signal also
// cuts short, so a waiter looks at the flag that often.
#pragma once

// Installs the handlers. A signal that was ignored when
// the program started (a background job of a non-interactive shell) stays
// ignored. Call before SDL_Init, with SDL's own handlers turned off.
void installQuitSignals();

// A quit signal arrived and has not been taken yet.
bool quitSignalled();
// Takes the pending quit signal, if any: true when there was one.
bool takeQuitSignal();
