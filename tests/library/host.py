"""A host program of Tessaline through its Python module, with the same
command line as the C host:

    host.py LIBRARY [--threads] [--events] EXPORT ARG... [-- EXPORT ARG...]...

Texts as written (NULL: None), numbers and flags as Python ints. Each call's
result goes to standard error as "result EXPORT RC"; with --events each event
as "event K JSON", K the number of the call on the callback's thread."""

import json
import sys
import threading

from tessaline import Tessaline


def text(arg):
    return None if arg == "NULL" else arg


def number(arg):
    return int(arg, 0)


def call(lib, name, a):
    if name == "download_api":
        return lib.download(port=text(a[0]), cfg_file=text(a[1]), image_type=text(a[2]), skip=number(a[3]),
                            reset=number(a[4]))
    if name == "erase_api":
        return lib.erase(port=text(a[0]), cfg_file=text(a[1]), addr=number(a[2]), length=number(a[3]),
                         erase_type=number(a[4]), skip=number(a[5]))
    if name == "readmem_api":
        return lib.read_memory(port=text(a[0]), cfg_file=text(a[1]), addr=number(a[2]), length=number(a[3]),
                               path=text(a[4]), skip=number(a[5]))
    if name == "split_pkg_api":
        return lib.split_package(cfg_file=text(a[0]))
    if name == "erase_list_api":
        return lib.erase_list(port=text(a[0]), cfg_file=text(a[1]), all=number(a[2]), nvm=number(a[3]),
                              cal=number(a[4]))
    if name == "download_list_api":
        return lib.download_list(port=text(a[0]), cfg_file=text(a[1]), skip=number(a[2]), reset=number(a[3]),
                                 bl=number(a[4]), ap=number(a[5]), cp=number(a[6]), ff=number(a[7]))
    raise SystemExit("host.py: unknown export " + name)


calling = threading.local()


def print_event(event):
    line = "event %d %s\n" % (getattr(calling, "index", -1), json.dumps(event, separators=(",", ":")))
    sys.stderr.write(line)
    sys.stderr.flush()


def main(argv):
    rest = argv[2:]
    threads = events = False
    while rest and rest[0] in ("--threads", "--events"):
        threads = threads or rest[0] == "--threads"
        events = events or rest[0] == "--events"
        rest = rest[1:]
    lib = Tessaline(argv[1], on_event=print_event if events else None)
    calls, current = [], []
    for word in rest + ["--"]:
        if word == "--":
            if current:
                calls.append((current[0], current[1:]))
            current = []
        else:
            current.append(word)
    results = [None] * len(calls)

    def run(k):
        calling.index = k
        results[k] = call(lib, *calls[k])

    if threads:
        workers = [threading.Thread(target=run, args=(k,)) for k in range(len(calls))]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    else:
        for k in range(len(calls)):
            run(k)
    for (name, _), rc in zip(calls, results):
        print("result %s %d" % (name, rc), file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv)
