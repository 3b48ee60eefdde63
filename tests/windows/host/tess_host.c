/* A 32-bit Windows host of Tessaline: loads the DLL by path with LoadLibraryA,
 * looks the six exports up by name with GetProcAddress and makes the calls
 * its arguments name, one after the other, or all at once on threads of
 * their own with --threads.
 *
 *   tess_host DLL [--threads] EXPORT ARG... [-- EXPORT ARG...]...
 *
 * Texts are passed as written, NULL as a null pointer; numbers and flag bytes
 * are read as C numbers (0x31 is the digit 1). Each call's result goes to
 * standard error as "result EXPORT RC"; standard output is the library's log.
 * The pointers are declared __cdecl: a library that cleaned the stack itself
 * (stdcall) would unbalance it on every call. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <process.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_CALLS 8

typedef int32_t(__cdecl *download_fn)(const char *, const char *, const char *, unsigned char, unsigned char);
typedef int32_t(__cdecl *erase_fn)(const char *, const char *, uint32_t, uint32_t, unsigned char, unsigned char);
typedef int32_t(__cdecl *readmem_fn)(const char *, const char *, uint32_t, uint32_t, const char *, unsigned char);
typedef int32_t(__cdecl *split_fn)(const char *);
typedef int32_t(__cdecl *erase_list_fn)(const char *, const char *, unsigned char, unsigned char, unsigned char);
typedef int32_t(__cdecl *download_list_fn)(const char *, const char *, unsigned char, unsigned char, unsigned char,
                                           unsigned char, unsigned char, unsigned char);

typedef struct {
    const char *name;
    char **args;
    int argc;
    int32_t rc;
} call_t;

static HMODULE lib;

static const char *text(const char *arg) { return strcmp(arg, "NULL") == 0 ? NULL : arg; }
static uint32_t number(const char *arg) { return (uint32_t)strtoul(arg, NULL, 0); }
static unsigned char flag(const char *arg) { return (unsigned char)strtoul(arg, NULL, 0); }

static FARPROC symbol(const char *name) {
    FARPROC fn = GetProcAddress(lib, name);
    if (!fn) {
        fprintf(stderr, "host: no export %s\n", name);
        exit(2);
    }
    return fn;
}

static void need(const call_t *c, int n) {
    if (c->argc == n) return;
    fprintf(stderr, "host: %s takes %d arguments, got %d\n", c->name, n, c->argc);
    exit(2);
}

static int32_t run(const call_t *c) {
    char **a = c->args;
    if (strcmp(c->name, "download_api") == 0) {
        need(c, 5);
        return ((download_fn)symbol(c->name))(text(a[0]), text(a[1]), text(a[2]), flag(a[3]), flag(a[4]));
    }
    if (strcmp(c->name, "erase_api") == 0) {
        need(c, 6);
        return ((erase_fn)symbol(c->name))(text(a[0]), text(a[1]), number(a[2]), number(a[3]), flag(a[4]),
                                           flag(a[5]));
    }
    if (strcmp(c->name, "readmem_api") == 0) {
        need(c, 6);
        return ((readmem_fn)symbol(c->name))(text(a[0]), text(a[1]), number(a[2]), number(a[3]), text(a[4]),
                                             flag(a[5]));
    }
    if (strcmp(c->name, "split_pkg_api") == 0) {
        need(c, 1);
        return ((split_fn)symbol(c->name))(text(a[0]));
    }
    if (strcmp(c->name, "erase_list_api") == 0) {
        need(c, 5);
        return ((erase_list_fn)symbol(c->name))(text(a[0]), text(a[1]), flag(a[2]), flag(a[3]), flag(a[4]));
    }
    if (strcmp(c->name, "download_list_api") == 0) {
        need(c, 8);
        return ((download_list_fn)symbol(c->name))(text(a[0]), text(a[1]), flag(a[2]), flag(a[3]), flag(a[4]),
                                                   flag(a[5]), flag(a[6]), flag(a[7]));
    }
    fprintf(stderr, "host: unknown export %s\n", c->name);
    exit(2);
}

static unsigned __stdcall run_on_thread(void *arg) {
    call_t *c = arg;
    c->rc = run(c);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: tess_host DLL [--threads] EXPORT ARG... [-- EXPORT ARG...]...\n");
        return 2;
    }
    lib = LoadLibraryA(argv[1]);
    if (!lib) {
        fprintf(stderr, "host: LoadLibraryA(%s) failed, error %lu\n", argv[1], (unsigned long)GetLastError());
        return 2;
    }
    int i = 2, threads = 0, n = 0;
    if (i < argc && strcmp(argv[i], "--threads") == 0) {
        threads = 1;
        ++i;
    }
    call_t calls[MAX_CALLS];
    while (i < argc && n < MAX_CALLS) {
        call_t *c = &calls[n++];
        c->name = argv[i++];
        c->args = &argv[i];
        c->argc = 0;
        while (i < argc && strcmp(argv[i], "--") != 0) ++i, ++c->argc;
        if (i < argc) ++i;
    }
    if (threads) {
        HANDLE tid[MAX_CALLS];
        for (int k = 0; k < n; ++k) tid[k] = (HANDLE)_beginthreadex(NULL, 0, run_on_thread, &calls[k], 0, NULL);
        WaitForMultipleObjects((DWORD)n, tid, TRUE, INFINITE);
        for (int k = 0; k < n; ++k) CloseHandle(tid[k]);
    } else {
        for (int k = 0; k < n; ++k) calls[k].rc = run(&calls[k]);
    }
    for (int k = 0; k < n; ++k) fprintf(stderr, "result %s %d\n", calls[k].name, (int)calls[k].rc);
    return FreeLibrary(lib) ? 0 : 2;
}
