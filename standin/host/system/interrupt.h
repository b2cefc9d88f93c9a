// Ctrl-C in the interactive console. At the prompt it clears the line being
// typed; while a line runs it cuts that line short (a wait ends at once) and
// the prompt comes back. Off a terminal nothing is caught, and Ctrl-C ends
// the program as usual.
#ifndef LAYOUT_HOST_INTERRUPT_H
#define LAYOUT_HOST_INTERRUPT_H

namespace layout_host {

// Catches SIGINT from now on (once; later calls do nothing). The handler only
// sets a flag; system calls that it interrupts return rather than restart.
void CatchInterrupts();
// Whether a Ctrl-C came since the last ClearInterrupt.
bool Interrupted();
void ClearInterrupt();

}  // namespace layout_host

#endif
