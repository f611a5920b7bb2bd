// Preloaded into a running client (LD_PRELOAD) to count what it asks of the window and of GL:
// frames shown (buffer swaps and copies of an area of the back buffer), draw calls, bytes handed to buffer objects, and the moments the window was first
// shown and first showed a drawn frame. The counters live in a file mapped shared (named by
// VANTOREL_PROBE_FILE), so a measuring script reads them while the client runs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

typedef unsigned int GLenum;
typedef int GLint;
typedef int GLsizei;
typedef long GLsizeiptr;
typedef long GLintptr;
typedef unsigned int GLbitfield;
#define GL_MAP_WRITE_BIT 0x0002

// The file's layout, 64-bit fields in this order (read by measure.py).
struct Counters
{
    uint64_t version;
    _Atomic uint64_t swaps;
    _Atomic uint64_t draws;
    _Atomic uint64_t uploadedBytes;
    _Atomic uint64_t shownNanos;      // CLOCK_MONOTONIC of the first SDL_ShowWindow
    _Atomic uint64_t firstFrameNanos; // the first frame shown after it that held at least two draw calls
};

static struct Counters fallback;
static struct Counters* counters = &fallback;
static _Atomic uint64_t drawsAtLastSwap;

static uint64_t nowNanos(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

__attribute__((constructor)) static void openCounters(void)
{
    const char* path = getenv("VANTOREL_PROBE_FILE");
    if (!path || !*path)
        return;
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    if (ftruncate(fd, sizeof(struct Counters)) == 0) {
        void* map = mmap(NULL, sizeof(struct Counters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED)
            counters = map;
    }
    close(fd);
    counters->version = 1;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

void SDL_ShowWindow(void* window)
{
    static void (*real)(void*);
    if (!real)
        real = (void (*)(void*))next("SDL_ShowWindow");
    uint64_t expected = 0;
    atomic_compare_exchange_strong(&counters->shownNanos, &expected, nowNanos());
    real(window);
}

static void frameShown(void)
{
    atomic_fetch_add(&counters->swaps, 1);
    const uint64_t draws = atomic_load(&counters->draws);
    const uint64_t before = atomic_exchange(&drawsAtLastSwap, draws);
    if (atomic_load(&counters->shownNanos) != 0 && atomic_load(&counters->firstFrameNanos) == 0 && draws - before >= 2)
        atomic_store(&counters->firstFrameNanos, nowNanos());
}

void SDL_GL_SwapWindow(void* window)
{
    static void (*real)(void*);
    if (!real)
        real = (void (*)(void*))next("SDL_GL_SwapWindow");
    real(window);
    frameShown();
}

// The copy of an area of the back buffer, resolved through SDL.
static void (*realCopySubBuffer)(void*, unsigned long, int, int, int, int);

static void countedCopySubBuffer(void* display, unsigned long drawable, int x, int y, int width, int height)
{
    realCopySubBuffer(display, drawable, x, y, width, height);
    frameShown();
}

void* SDL_GL_GetProcAddress(const char* name)
{
    static void* (*real)(const char*);
    if (!real)
        real = (void* (*)(const char*))next("SDL_GL_GetProcAddress");
    void* proc = real(name);
    if (proc && strcmp(name, "glXCopySubBufferMESA") == 0) {
        realCopySubBuffer = (void (*)(void*, unsigned long, int, int, int, int))proc;
        return (void*)countedCopySubBuffer;
    }
    return proc;
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    static void (*real)(GLenum, GLint, GLsizei);
    if (!real)
        real = (void (*)(GLenum, GLint, GLsizei))next("glDrawArrays");
    atomic_fetch_add(&counters->draws, 1);
    real(mode, first, count);
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices)
{
    static void (*real)(GLenum, GLsizei, GLenum, const void*);
    if (!real)
        real = (void (*)(GLenum, GLsizei, GLenum, const void*))next("glDrawElements");
    atomic_fetch_add(&counters->draws, 1);
    real(mode, count, type, indices);
}

// Entry points GLEW resolves by name at start-up.
static void (*realBufferData)(GLenum, GLsizeiptr, const void*, GLenum);
static void (*realBufferSubData)(GLenum, GLintptr, GLsizeiptr, const void*);
static void* (*realMapBufferRange)(GLenum, GLintptr, GLsizeiptr, GLbitfield);
static void (*realDrawElementsBaseVertex)(GLenum, GLsizei, GLenum, const void*, GLint);
static void (*realDrawRangeElements)(GLenum, unsigned, unsigned, GLsizei, GLenum, const void*);

static void countedBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    if (data)
        atomic_fetch_add(&counters->uploadedBytes, (uint64_t)size);
    realBufferData(target, size, data, usage);
}

static void countedBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    atomic_fetch_add(&counters->uploadedBytes, (uint64_t)size);
    realBufferSubData(target, offset, size, data);
}

// A range mapped for writing is filled by the caller: counted as uploaded.
static void* countedMapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access)
{
    if (access & GL_MAP_WRITE_BIT)
        atomic_fetch_add(&counters->uploadedBytes, (uint64_t)length);
    return realMapBufferRange(target, offset, length, access);
}

static void countedDrawElementsBaseVertex(GLenum mode, GLsizei count, GLenum type, const void* indices, GLint base)
{
    atomic_fetch_add(&counters->draws, 1);
    realDrawElementsBaseVertex(mode, count, type, indices, base);
}

static void countedDrawRangeElements(GLenum mode, unsigned start, unsigned end, GLsizei count, GLenum type, const void* indices)
{
    atomic_fetch_add(&counters->draws, 1);
    realDrawRangeElements(mode, start, end, count, type, indices);
}

typedef void (*Proc)(void);

static Proc wrap(const char* name, Proc proc)
{
    if (!proc)
        return proc;
#define WRAP(glName, realPointer, counted)                                                                             \
    if (strcmp(name, glName) == 0 || strcmp(name, glName "ARB") == 0) {                                                \
        realPointer = (void*)proc;                                                                                     \
        return (Proc)counted;                                                                                          \
    }
    WRAP("glBufferData", realBufferData, countedBufferData)
    WRAP("glBufferSubData", realBufferSubData, countedBufferSubData)
    WRAP("glMapBufferRange", realMapBufferRange, countedMapBufferRange)
    WRAP("glDrawElementsBaseVertex", realDrawElementsBaseVertex, countedDrawElementsBaseVertex)
    WRAP("glDrawRangeElements", realDrawRangeElements, countedDrawRangeElements)
#undef WRAP
    return proc;
}

Proc glXGetProcAddressARB(const unsigned char* name)
{
    static Proc (*real)(const unsigned char*);
    if (!real)
        real = (Proc(*)(const unsigned char*))next("glXGetProcAddressARB");
    return wrap((const char*)name, real(name));
}

Proc glXGetProcAddress(const unsigned char* name)
{
    static Proc (*real)(const unsigned char*);
    if (!real)
        real = (Proc(*)(const unsigned char*))next("glXGetProcAddress");
    return wrap((const char*)name, real(name));
}
