/* A host program of Tessaline: loads the library by path, looks the six
 * exports up by name and makes the calls its arguments name, one after the
 * other, or all at once on threads of their own with --threads.
 *
 *   host LIBRARY [--threads] EXPORT ARG... [-- EXPORT ARG...]...
 *
 * Texts are passed as written, NULL as a null pointer; numbers and flag bytes
 * are read as C numbers (0x31 is the digit 1). Each call's result goes to
 * standard error as "result EXPORT RC"; standard output is the library's log. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tessaline.h>

#define MAX_CALLS 8

typedef struct {
    const char *name;
    char **args;
    int argc;
    int32_t rc;
} call_t;

static void *lib;

static const char *text(const char *arg) { return strcmp(arg, "NULL") == 0 ? NULL : arg; }
static uint32_t number(const char *arg) { return (uint32_t)strtoul(arg, NULL, 0); }
static unsigned char byte(const char *arg) { return (unsigned char)strtoul(arg, NULL, 0); }

static void *symbol(const char *name) {
    void *fn = dlsym(lib, name);
    if (!fn) {
        fprintf(stderr, "host: no export %s\n", name);
        exit(2);
    }
    return fn;
}

static int32_t run(const call_t *c) {
    char **a = c->args;
#define NEED(n)                                                                  \
    if (c->argc != (n)) {                                                        \
        fprintf(stderr, "host: %s takes %d arguments, got %d\n", c->name, (n), c->argc); \
        exit(2);                                                                 \
    }
    if (strcmp(c->name, "download_api") == 0) {
        NEED(5);
        int32_t (*fn)(const char *, const char *, const char *, unsigned char, unsigned char) = symbol(c->name);
        return fn(text(a[0]), text(a[1]), text(a[2]), byte(a[3]), byte(a[4]));
    }
    if (strcmp(c->name, "erase_api") == 0) {
        NEED(6);
        int32_t (*fn)(const char *, const char *, uint32_t, uint32_t, unsigned char, unsigned char) = symbol(c->name);
        return fn(text(a[0]), text(a[1]), number(a[2]), number(a[3]), byte(a[4]), byte(a[5]));
    }
    if (strcmp(c->name, "readmem_api") == 0) {
        NEED(6);
        int32_t (*fn)(const char *, const char *, uint32_t, uint32_t, const char *, unsigned char) = symbol(c->name);
        return fn(text(a[0]), text(a[1]), number(a[2]), number(a[3]), text(a[4]), byte(a[5]));
    }
    if (strcmp(c->name, "split_pkg_api") == 0) {
        NEED(1);
        int32_t (*fn)(const char *) = symbol(c->name);
        return fn(text(a[0]));
    }
    if (strcmp(c->name, "erase_list_api") == 0) {
        NEED(5);
        int32_t (*fn)(const char *, const char *, unsigned char, unsigned char, unsigned char) = symbol(c->name);
        return fn(text(a[0]), text(a[1]), byte(a[2]), byte(a[3]), byte(a[4]));
    }
    if (strcmp(c->name, "download_list_api") == 0) {
        NEED(8);
        int32_t (*fn)(const char *, const char *, unsigned char, unsigned char, unsigned char, unsigned char,
                      unsigned char, unsigned char) = symbol(c->name);
        return fn(text(a[0]), text(a[1]), byte(a[2]), byte(a[3]), byte(a[4]), byte(a[5]), byte(a[6]), byte(a[7]));
    }
    fprintf(stderr, "host: unknown export %s\n", c->name);
    exit(2);
}

static void *run_on_thread(void *arg) {
    call_t *c = arg;
    c->rc = run(c);
    return NULL;
}

/* The prototypes of the installed header must match what the host calls. */
static void check_prototypes(void) {
    int32_t (*d)(const char *, const char *, const char *, unsigned char, unsigned char) = download_api;
    int32_t (*s)(const char *) = split_pkg_api;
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
        pthread_t tid[MAX_CALLS];
        for (int k = 0; k < n; ++k) pthread_create(&tid[k], NULL, run_on_thread, &calls[k]);
        for (int k = 0; k < n; ++k) pthread_join(tid[k], NULL);
    } else {
        for (int k = 0; k < n; ++k) calls[k].rc = run(&calls[k]);
    }
    for (int k = 0; k < n; ++k) fprintf(stderr, "result %s %d\n", calls[k].name, (int)calls[k].rc);
    return dlclose(lib) == 0 ? 0 : 2;
}
