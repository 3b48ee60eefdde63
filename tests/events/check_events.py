"""Reads an event stream and checks it against doc/events.schema.json and the
stream's rules; prints one line per run and event that a test compares:

    check_events.py SCHEMA FILE [--unfinished] [--ports] [--prefixed]

FILE holds one JSON object per line (every line ends in a line feed), or with
--prefixed lines "event K JSON" among others (a test host's standard error:
the events are grouped by K). Events are grouped by port (and by K), in
order; in a group, each run is a start, its stages and progress, and one
result (with --unfinished the last run may lack its result: a killed run).
Progress of a stage keeps its total and never goes back, and a run that ends
"ok" saw each stage's byte count through to its total. The station's own
events (station_start, device_gone, station_end) stand outside the runs: a
station_start first, a station_end last, every run ended before it; they are
printed first and last as "station_start ACTION DEVICES" and
"station_end OK FAILED INTERRUPTED NOT_RUN". Printed, per group:

    run [K] [PORT]                         (K with --prefixed, PORT with --ports)
    start TOOL ACTION
    stage STAGE [IMAGE]
    progress STAGE [IMAGE] DONE/TOTAL      (the stage's last progress event only)
    result RESULT [CLASS STAGE]

Exit status 1, with the reason on standard error, for any line that breaks a rule."""

import json
import sys

import jsonschema


class Bad(Exception):
    pass


def label(event):
    return event["stage"] + (" " + event["image"] if "image" in event else "")


class Run:
    def __init__(self, out):
        self.out = out
        self.last_progress = None  # of the current stage
        self.finished = False
        self.unreached = []  # stages whose byte count stopped short of its total

    def close_stage(self):
        p = self.last_progress
        if p is not None:
            self.out.append("progress %s %d/%d" % (label(p), p["done"], p["total"]))
            if p["done"] != p["total"]:
                self.unreached.append(label(p))
            elif label(p) in self.unreached:  # done again, whole (after a step-down of the agent's rate)
                self.unreached.remove(label(p))
        self.last_progress = None

    def take(self, e):
        kind = e["event"]
        if self.finished:
            raise Bad("an event after the result: %s" % kind)
        if kind == "stage":
            self.close_stage()
            self.out.append("stage " + label(e))
        elif kind == "progress":
            p = self.last_progress
            if p is not None and (p["total"] != e["total"] or e["done"] < p["done"] or label(p) != label(e)):
                raise Bad("progress out of step: %s after %s" % (json.dumps(e), json.dumps(p)))
            if e["done"] > e["total"]:
                raise Bad("done beyond total: " + json.dumps(e))
            self.last_progress = e
        elif kind == "result":
            self.close_stage()
            self.finished = True
            line = "result " + e["result"]
            if "error" in e:
                line += " %s %s" % (e["error"]["class"], e["error"]["stage"] or "-")
            self.out.append(line)
            if e["result"] == "ok" and self.unreached:
                raise Bad("an ok run whose stage stopped short: " + ", ".join(self.unreached))
        else:
            raise Bad("a %s event inside a run" % kind)


def events_of(path, prefixed):
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        raise Bad("the last line is not whole")
    for raw in data.split(b"\n")[:-1]:
        text = raw.decode("utf-8")
        key = None
        if prefixed:
            if not text.startswith("event "):
                continue
            _, key, text = text.split(" ", 2)
        yield key, text


def main(argv):
    schema_path, path = argv[1], argv[2]
    unfinished = "--unfinished" in argv
    ports = "--ports" in argv
    prefixed = "--prefixed" in argv
    with open(schema_path) as f:
        validator = jsonschema.Draft7Validator(json.load(f))
    groups = {}  # key -> (lines, current run)
    station = []  # the station's own lines
    try:
        for key, text in events_of(path, prefixed):
            try:
                e = json.loads(text)
            except ValueError as err:
                raise Bad("not JSON (%s): %s" % (err, text))
            errors = sorted(validator.iter_errors(e), key=str)
            if errors:
                raise Bad("against the schema: %s\n  %s" % (text, errors[0].message))
            if e["event"] == "station_start":
                if station or groups:
                    raise Bad("a station_start after other events: " + text)
                station.append("station_start %s %d" % (e["action"], e["devices"]))
                continue
            if e["event"] == "station_end":
                for g, (_, r) in groups.items():
                    if r is not None and not r.finished:
                        raise Bad("station_end before the result of %s" % g)
                c = e["counts"]
                station.append("station_end %d %d %d %d" % (c["ok"], c["failed"], c["interrupted"], c["not_run"]))
                continue
            if station and station[-1].startswith("station_end"):
                raise Bad("an event after station_end: " + text)
            if e["event"] == "device_gone":
                continue
            group = key if prefixed else e["port"]
            lines, run = groups.setdefault(group, ([], None))
            if e["event"] == "start":
                if run is not None and not run.finished:
                    raise Bad("a start before the result of the run before: " + text)
                shown = ([key] if prefixed else []) + ([str(e["port"])] if ports else [])
                lines.append(" ".join(["run"] + shown))
                lines.append("start %s %s" % (e["tool"], e["action"]))
                run = Run(lines)
                groups[group] = (lines, run)
            elif run is None:
                raise Bad("an event before any start: " + text)
            else:
                run.take(e)
        for group, (lines, run) in groups.items():
            if run is not None and not run.finished and not unfinished:
                raise Bad("a run without its result (group %s)" % group)
    except Bad as err:
        print("check_events: " + str(err), file=sys.stderr)
        return 1
    if station:
        print(station[0])
    for lines, _ in groups.values():
        for line in lines:
            print(line)
    if len(station) > 1:
        print(station[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
