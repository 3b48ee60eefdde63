/* A Linux host program of Tessaline: dlopens the library by path and looks
 * the six exports up by name (command line: host_calls.h). */
#include <dlfcn.h>
#include <pthread.h>

#include <tessaline.h>

#include "host_calls.h"

static void *lib;

static host_export_fn lookup(const char *name) {
    host_export_fn fn;
    void *sym = dlsym(lib, name);
    memcpy(&fn, &sym, sizeof fn); /* POSIX: a data pointer holds a function's address */
    return fn;
}

static void *run_on_thread(void *arg) {
    host_call_t *c = arg;
    c->rc = host_run(c);
    return NULL;
}

/* The prototypes of the installed header must match what the host calls. */
static void check_prototypes(void) {
    download_fn d = download_api;
    split_fn s = split_pkg_api;
    (void)d;
    (void)s;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: host LIBRARY [--threads] EXPORT ARG... [-- EXPORT ARG...]...\n");
        return 2;
    }
    check_prototypes();
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 2;
    }
    host_plan_t plan = host_plan(argc, argv, lookup);
    if (plan.threads) {
        pthread_t tid[HOST_MAX_CALLS];
        for (int k = 0; k < plan.count; ++k) pthread_create(&tid[k], NULL, run_on_thread, &plan.calls[k]);
        for (int k = 0; k < plan.count; ++k) pthread_join(tid[k], NULL);
    } else {
        for (int k = 0; k < plan.count; ++k) plan.calls[k].rc = host_run(&plan.calls[k]);
    }
    host_print_results(&plan);
    return dlclose(lib) == 0 ? 0 : 2;
}
