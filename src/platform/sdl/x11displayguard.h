#pragma once

// Ends the process with a fatal "display connection lost" line when the X server goes away.
// Xlib's own handler calls exit(), whose static destructors would wait for the logic thread.
void installDisplayLossHandler();
