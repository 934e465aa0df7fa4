// The controlling terminal: its input mode and the interrupt key.
//
// At a prompt the image reads keys one by one (raw input, no echo, Ctrl-C a
// key like any other); while it computes the terminal is in its saved mode
// and Ctrl-C raises SIGINT, which becomes the interrupt key. A second
// Ctrl-C within a second, or one while the image has not yet taken the
// first, ends Morrow with the terminal restored.
#pragma once

namespace terminal {

// Installs the SIGINT handler. Once, at start.
void installInterruptKey();

// Raw input on standard input when it is a terminal; false otherwise.
bool setRawInput(bool raw);

// Puts back the mode standard input had before the first setRawInput.
void restoreInput();

}  // namespace terminal
