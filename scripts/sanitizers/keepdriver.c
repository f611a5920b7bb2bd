// Preloaded into the sanitizer test runs: keeps Mesa's OpenGL driver loaded until the process ends.
//
// The GLX library unloads the driver when the X display closes. LeakSanitizer then sees the
// driver's caches as leaks from an unknown module that no suppression can name, and
// ThreadSanitizer ends the process when a library it ignores calls from is unloaded. Loading the
// driver itself ahead of every process would do too, but it drags LLVM into each shell and Python
// process of the tests (a fraction of a second per start); this library has no dependency beyond
// the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int isGlDriver(void* handle)
{
    struct link_map* map = NULL;
    if (handle == NULL || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == NULL || map->l_name == NULL)
        return 0;
    return strstr(map->l_name, "_dri.so") != NULL || strstr(map->l_name, "libgallium") != NULL;
}

int dlclose(void* handle)
{
    static int (*next)(void*);
    if (!next)
        next = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
    if (isGlDriver(handle))
        return 0;
    return next(handle);
}
