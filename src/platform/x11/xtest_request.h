#pragma once
// XTest key events sent without libXtst. Its calls look the display up in Xlib's process-wide
// extension list under Xlib's global lock; a thread of the process that opens a connection holds
// that lock until the server answers, and a server grab keeps the server from answering: a key
// sent from inside a grab would wait for ever. These requests take only the connection's own lock.
typedef struct _XDisplay Display;

namespace corvane::platform::x11 {

// The XTEST extension's major opcode on the connection; 0 when the server has none. Call it
// outside a server grab.
int xtest_opcode(Display* display);
// Queues one key press or release of the keycode (as XTestFakeKeyEvent with no delay).
void xtest_key(Display* display, int opcode, unsigned keycode, bool press);

} // namespace corvane::platform::x11
