#pragma once

// Singletons that destructors of other objects call are made before every other object of static
// storage, and so destroyed after all of them: a widget, map view, texture or connection kept until
// the process exits, by another singleton or by a static of any file (function-local ones too),
// still finds them when the exit handlers destroy it. A level is made before the next one; the
// singletons without a level come after all three.
//   SERVICES  statistics, logger, clock, graphics state and the event queues of the logic and render
//             threads: destroying them destroys nothing of others (a queue keeps what is still queued).
//   SCRIPTS   the Lua engine: it keeps its state past its own destruction, so destroys nothing either;
//             every script object's destructor reads it.
//   WORLD     the map, which map widgets leave when destroyed, and the network's I/O context, which
//             sockets need; destroying them frees creatures, map views and pending handlers, which
//             reach the levels above.
#define VANTOREL_INIT_SERVICES __attribute__((init_priority(101)))
#define VANTOREL_INIT_SCRIPTS __attribute__((init_priority(102)))
#define VANTOREL_INIT_WORLD __attribute__((init_priority(103)))
