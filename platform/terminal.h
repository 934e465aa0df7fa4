// The controlling terminal: its input mode and the interrupt key.
//
// At a prompt the image reads keys one by one (raw input, no echo, Ctrl-C a
// key like any other); while it computes the terminal is in its saved mode
// and Ctrl-C raises SIGINT, which becomes the interrupt key. A second
// Ctrl-C within a second, or one before the image acknowledged the first
// (it has no watcher, or the interpreter is stuck in a primitive), ends
// Morrow with the terminal restored.
#pragma once

namespace terminal {

// Installs the SIGINT handler. Once, at start.
void installInterruptKey();

// The image took the last interrupt: the next Ctrl-C (a second or more
// later) interrupts again rather than ending Morrow.
void acknowledgeInterrupt();

// Raw input on standard input when it is a terminal; false otherwise.
bool setRawInput(bool raw);

// Puts back the mode standard input had before the first setRawInput.
void restoreInput();

}  // namespace terminal
