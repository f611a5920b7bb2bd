#pragma once

// Singletons that destructors of other objects call are made before every other object of static
// storage, and so destroyed after all of them: a widget, map view, texture or connection kept until
// the process exits, by another singleton or by a static of any file (function-local ones too),
// still finds them when the exit handlers destroy it. Each level uses only the levels before it,
// which are made before it and destroyed after it; objects without a level come after all of them.
//   BASE      statistics, the clock and the connections' spare output buffers: they use nothing.
//   QUEUES    the event queues of the logic and render threads, which record statistics and read the
//             clock (they log only when shut down, before the exit); destroying them destroys
//             nothing of others (a queue keeps what is still queued).
//   LOGGER    the logger, which hands lines for scripts to the logic thread's queue.
//   GRAPHICS  the graphics state, which logs and posts to the render thread's queue.
//   WORLD     the map, which map widgets leave when destroyed, and the network's I/O context, which
//             sockets need; destroying them frees creatures, map views, connections and pending
//             handlers, which reach the levels above.
#define VANTOREL_INIT_BASE __attribute__((init_priority(101)))
#define VANTOREL_INIT_QUEUES __attribute__((init_priority(102)))
#define VANTOREL_INIT_LOGGER __attribute__((init_priority(103)))
#define VANTOREL_INIT_GRAPHICS __attribute__((init_priority(104)))
#define VANTOREL_INIT_WORLD __attribute__((init_priority(105)))
