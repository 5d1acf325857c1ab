// Preloaded into a program by library_env_reads_test, as a hostile user would
// preload a library of their own: notes each name asked of getenv or
// secure_getenv once main has started, with the file of the object that
// asked ("NAME\tOBJECT\n"), in the file that KRV_GETENV_SPY_LOG named when
// the program started. What the loader and the constructors read before
// main is left out.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

typedef char* (*GetenvFn)(const char*);
typedef int (*MainFn)(int, char**, char**);
typedef int (*StartMainFn)(MainFn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

static MainFn realMain;
static volatile int mainStarted;
static int spyLog = -1;

// The spy's own definitions stand in for the C library's: not hidden.
#define SPY_EXPORT __attribute__((visibility("default")))

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void note(const char* name, const void* caller)
{
    if (!mainStarted || spyLog < 0 || !name)
        return;
    Dl_info info;
    const char* object = dladdr(caller, &info) && info.dli_fname ? info.dli_fname : "?";
    char line[4096];
    const size_t nameLength = strnlen(name, 1024);
    const size_t objectLength = strnlen(object, sizeof line - nameLength - 2);
    memcpy(line, name, nameLength);
    line[nameLength] = '\t';
    memcpy(line + nameLength + 1, object, objectLength);
    line[nameLength + 1 + objectLength] = '\n';
    // One write per line: lines of threads do not mix.
    (void)!write(spyLog, line, nameLength + objectLength + 2);
}

static int spiedMain(int argc, char** argv, char** envp)
{
    mainStarted = 1;
    return realMain(argc, argv, envp);
}

SPY_EXPORT int __libc_start_main(MainFn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldFini)(void), void* stackEnd)
{
    const GetenvFn realGetenv = (GetenvFn)next("getenv");
    const char* path = realGetenv ? realGetenv("KRV_GETENV_SPY_LOG") : NULL;
    if (path)
        spyLog = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    realMain = main;
    return ((StartMainFn)next("__libc_start_main"))(spiedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

// Notes the name asked by `caller`, then answers as the C library's `which`.
static char* answer(const char* which, GetenvFn* real, const char* name, const void* caller)
{
    note(name, caller);
    if (!*real)
        *real = (GetenvFn)next(which);
    return (*real)(name);
}

SPY_EXPORT char* getenv(const char* name)
{
    static GetenvFn real;
    return answer("getenv", &real, name, __builtin_return_address(0));
}

SPY_EXPORT char* secure_getenv(const char* name)
{
    static GetenvFn real;
    return answer("secure_getenv", &real, name, __builtin_return_address(0));
}
