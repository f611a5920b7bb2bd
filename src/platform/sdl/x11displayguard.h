#pragma once

// Ends the process with a fatal "display connection lost" line when the X server goes away.
// Xlib's own handler calls exit(), whose static destructors would wait for the logic thread.
void installDisplayLossHandler();

// Whether the X connection is lost. From then on nothing may call into it: Xlib calls the handler once per
// connection, and a call that waits for an answer on the dead connection (XIfEvent) spins for good.
bool isDisplayConnectionLost();
