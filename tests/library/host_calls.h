/* What the Tessaline test hosts share: their command line and the calls it
 * names. A host loads the library its own way and hands in how to look an
 * export up by name; then
 *
 *   host LIBRARY [--threads] [--events] EXPORT ARG... [-- EXPORT ARG...]...
 *
 * makes the calls one after the other, or all at once with --threads. With
 * --events the host sets the library's event callback, which writes each
 * event to standard error as "event K JSON", K the number (from 0) of the
 * call running on the callback's thread (-1: none). Texts
 * are passed as written, NULL as a null pointer; numbers and flag bytes are
 * read as C numbers (0x31 is the digit 1). Each call's result goes to
 * standard error as "result EXPORT RC"; standard output is the library's log.
 * The pointers are cdecl on 32-bit Windows: a library that cleaned the stack
 * itself (stdcall) would unbalance it on every call. */
#ifndef HOST_CALLS_H
#define HOST_CALLS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define HOST_CDECL __cdecl
#else
#define HOST_CDECL
#endif

#define HOST_MAX_CALLS 8

typedef int32_t(HOST_CDECL *download_fn)(const char *, const char *, const char *, unsigned char, unsigned char);
typedef int32_t(HOST_CDECL *erase_fn)(const char *, const char *, uint32_t, uint32_t, unsigned char, unsigned char);
typedef int32_t(HOST_CDECL *readmem_fn)(const char *, const char *, uint32_t, uint32_t, const char *, unsigned char);
typedef int32_t(HOST_CDECL *split_fn)(const char *);
typedef int32_t(HOST_CDECL *erase_list_fn)(const char *, const char *, unsigned char, unsigned char, unsigned char);
typedef int32_t(HOST_CDECL *download_list_fn)(const char *, const char *, unsigned char, unsigned char, unsigned char,
                                              unsigned char, unsigned char, unsigned char);

typedef void(HOST_CDECL *host_event_fn)(const char *, void *);
typedef void(HOST_CDECL *set_event_callback_fn)(host_event_fn, void *);

/* An export by name, or null. */
typedef void (*host_export_fn)(void);
typedef host_export_fn (*host_lookup_fn)(const char *name);

typedef struct {
    const char *name;
    char **args;
    int argc;
    int32_t rc;
    int index;
    host_lookup_fn lookup;
} host_call_t;

typedef struct {
    host_call_t calls[HOST_MAX_CALLS];
    int count;
    int threads;
} host_plan_t;

/* The call running on this thread, for the event callback. */
static _Thread_local int host_current = -1;

static void HOST_CDECL host_on_event(const char *json, void *user) {
    (void)user;
    fprintf(stderr, "event %d %s\n", host_current, json);
}

static const char *host_text(const char *arg) { return strcmp(arg, "NULL") == 0 ? NULL : arg; }
static uint32_t host_number(const char *arg) { return (uint32_t)strtoul(arg, NULL, 0); }
static unsigned char host_byte(const char *arg) { return (unsigned char)strtoul(arg, NULL, 0); }

static host_export_fn host_symbol(const host_call_t *c) {
    host_export_fn fn = c->lookup(c->name);
    if (!fn) {
        fprintf(stderr, "host: no export %s\n", c->name);
        exit(2);
    }
    return fn;
}

static void host_need(const host_call_t *c, int n) {
    if (c->argc == n) return;
    fprintf(stderr, "host: %s takes %d arguments, got %d\n", c->name, n, c->argc);
    exit(2);
}

/* The calls after the library's path, each with the lookup to use. */
static host_plan_t host_plan(int argc, char **argv, host_lookup_fn lookup) {
    host_plan_t plan;
    int i = 2;
    plan.count = 0;
    plan.threads = 0;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--threads") == 0) {
            plan.threads = 1;
        } else if (strcmp(argv[i], "--events") == 0) {
            set_event_callback_fn set = (set_event_callback_fn)lookup("set_event_callback_api");
            if (!set) {
                fprintf(stderr, "host: no export set_event_callback_api\n");
                exit(2);
            }
            set(host_on_event, NULL);
        } else {
            break;
        }
    }
    while (i < argc && plan.count < HOST_MAX_CALLS) {
        host_call_t *c = &plan.calls[plan.count++];
        c->name = argv[i++];
        c->args = &argv[i];
        c->argc = 0;
        c->rc = -1;
        c->index = plan.count - 1;
        c->lookup = lookup;
        while (i < argc && strcmp(argv[i], "--") != 0) ++i, ++c->argc;
        if (i < argc) ++i;
    }
    return plan;
}

static int32_t host_run(const host_call_t *c) {
    char **a = c->args;
    host_current = c->index;
    if (strcmp(c->name, "download_api") == 0) {
        host_need(c, 5);
        return ((download_fn)host_symbol(c))(host_text(a[0]), host_text(a[1]), host_text(a[2]), host_byte(a[3]),
                                             host_byte(a[4]));
    }
    if (strcmp(c->name, "erase_api") == 0) {
        host_need(c, 6);
        return ((erase_fn)host_symbol(c))(host_text(a[0]), host_text(a[1]), host_number(a[2]), host_number(a[3]),
                                          host_byte(a[4]), host_byte(a[5]));
    }
    if (strcmp(c->name, "readmem_api") == 0) {
        host_need(c, 6);
        return ((readmem_fn)host_symbol(c))(host_text(a[0]), host_text(a[1]), host_number(a[2]), host_number(a[3]),
                                            host_text(a[4]), host_byte(a[5]));
    }
    if (strcmp(c->name, "split_pkg_api") == 0) {
        host_need(c, 1);
        return ((split_fn)host_symbol(c))(host_text(a[0]));
    }
    if (strcmp(c->name, "erase_list_api") == 0) {
        host_need(c, 5);
        return ((erase_list_fn)host_symbol(c))(host_text(a[0]), host_text(a[1]), host_byte(a[2]), host_byte(a[3]),
                                               host_byte(a[4]));
    }
    if (strcmp(c->name, "download_list_api") == 0) {
        host_need(c, 8);
        return ((download_list_fn)host_symbol(c))(host_text(a[0]), host_text(a[1]), host_byte(a[2]),
                                                  host_byte(a[3]), host_byte(a[4]), host_byte(a[5]),
                                                  host_byte(a[6]), host_byte(a[7]));
    }
    fprintf(stderr, "host: unknown export %s\n", c->name);
    exit(2);
}

static void host_print_results(const host_plan_t *plan) {
    for (int k = 0; k < plan->count; ++k)
        fprintf(stderr, "result %s %d\n", plan->calls[k].name, (int)plan->calls[k].rc);
}

#endif /* HOST_CALLS_H */
