/* A 32-bit Windows host of Tessaline: loads the DLL by path with LoadLibraryA
 * and looks the six exports up by name with GetProcAddress (command line:
 * tests/library/host_calls.h). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <process.h>

#include "../../library/host_calls.h"

static HMODULE lib;

static host_export_fn lookup(const char *name) { return (host_export_fn)GetProcAddress(lib, name); }

static unsigned __stdcall run_on_thread(void *arg) {
    host_call_t *c = arg;
    c->rc = host_run(c);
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
    host_plan_t plan = host_plan(argc, argv, lookup);
    if (plan.threads) {
        HANDLE tid[HOST_MAX_CALLS];
        for (int k = 0; k < plan.count; ++k)
            tid[k] = (HANDLE)_beginthreadex(NULL, 0, run_on_thread, &plan.calls[k], 0, NULL);
        WaitForMultipleObjects((DWORD)plan.count, tid, TRUE, INFINITE);
        for (int k = 0; k < plan.count; ++k) CloseHandle(tid[k]);
    } else {
        for (int k = 0; k < plan.count; ++k) plan.calls[k].rc = host_run(&plan.calls[k]);
    }
    host_print_results(&plan);
    return FreeLibrary(lib) ? 0 : 2;
}
