/* A Linux host program of Tessaline: dlopens the library by path and looks
 * the six exports up by name (command line: host_calls.h). With --fork as
 * its first option, the first call runs on a thread and, while it runs, a
 * forked child makes the other calls and prints their results; "child
 * exited" or "child killed" follows (a child that hangs is killed after 20 s),
 * and "first call still running" when the child was done before the first
 * call returned, as a fork during the call needs. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <tessaline.h>

#include "host_calls.h"

static void *lib;

static host_export_fn lookup(const char *name) {
    host_export_fn fn;
    void *sym = dlsym(lib, name);
    memcpy(&fn, &sym, sizeof fn); /* POSIX: a data pointer holds a function's address */
    return fn;
}

static atomic_int first_call_returned;

static void *run_on_thread(void *arg) {
    host_call_t *c = arg;
    c->rc = host_run(c);
    return NULL;
}

static void *run_first_call(void *arg) {
    run_on_thread(arg);
    atomic_store(&first_call_returned, 1);
    return NULL;
}

/* The prototypes of the installed header must match what the host calls. */
static void check_prototypes(void) {
    download_fn d = download_api;
    split_fn s = split_pkg_api;
    (void)d;
    (void)s;
}

/* The first call on a thread; the others in a child forked while it runs. */
static void fork_during_first_call(host_plan_t *plan) {
    pthread_t tid;
    pthread_create(&tid, NULL, run_first_call, &plan->calls[0]);
    const struct timespec inside = {0, 300 * 1000 * 1000}; /* the first call is well under way */
    nanosleep(&inside, NULL);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        for (int k = 1; k < plan->count; ++k)
            fprintf(stderr, "result %s %d\n", plan->calls[k].name, (int)host_run(&plan->calls[k]));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const int overlapped = !atomic_load(&first_call_returned);
    pthread_join(tid, NULL);
    fprintf(stderr, "result %s %d\n", plan->calls[0].name, (int)plan->calls[0].rc);
    fprintf(stderr, "child %s\n", WIFEXITED(status) ? "exited" : "killed");
    if (overlapped) fprintf(stderr, "first call still running\n");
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
    const int forking = argc > 2 && strcmp(argv[2], "--fork") == 0;
    if (forking) {
        argv[2] = argv[1];
        ++argv, --argc;
    }
    host_plan_t plan = host_plan(argc, argv, lookup);
    if (forking) {
        fork_during_first_call(&plan);
        return dlclose(lib) == 0 ? 0 : 2;
    }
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
