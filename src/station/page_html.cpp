// The live page (see page_html.h). One tile per device, in the order the
// devices first appeared, so that a tile never moves; the counts and the
// yield above them; the last failures beside them. 64 tiles fit 1920x1080.
#include "page_html.h"

#include <string_view>

namespace station {
namespace {

// The place in PAGE where page_html puts the status JSON. It has to stand there exactly as spelled
// here, and ahead of any other use of the same text, because only the first occurrence is
// replaced. If it were missing from PAGE, find would give npos and replace would throw
// std::out_of_range, so a change to either one has to be made in both.
constexpr std::string_view STATUS_MARK = "{{STATUS}}";

constexpr std::string_view PAGE = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>quillo-station</title>
<style>
:root { --bg: #0f1419; --panel: #1a222b; --line: #2a343f; --text: #e9eef3; --dim: #9fb0c0;
        --run: #2f7fd8; --ok: #23a047; --fail: #d83a3a; --stop: #e0a100; }
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; background: var(--bg); color: var(--text);
             font: 14px/1.3 system-ui, "DejaVu Sans", sans-serif; }
body { display: grid; grid-template-columns: 1fr 340px; grid-template-rows: auto 1fr; height: 100vh; }
header { grid-column: 1 / 3; display: flex; flex-wrap: wrap; gap: 6px 26px; align-items: baseline;
         padding: 8px 16px; border-bottom: 1px solid var(--line); }
header h1 { font-size: 20px; margin: 0; }
.count b { font-size: 26px; font-variant-numeric: tabular-nums; }
.count.ok b { color: var(--ok); } .count.failed b { color: var(--fail); } .count.running b { color: var(--run); }
#since, #record, #link, #action { color: var(--dim); }
#tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(178px, 1fr)); grid-auto-rows: 116px;
         gap: 6px; padding: 8px; overflow: auto; align-content: start; }
.tile { background: var(--panel); border-left: 6px solid var(--run); border-radius: 4px; padding: 5px 8px;
        overflow: hidden; display: flex; flex-direction: column; gap: 2px; }
.tile.waiting { border-color: #56606b; }
.tile.ok { background: #153a22; border-color: var(--ok); }
.tile.failed { background: #4d1818; border-color: var(--fail); }
.tile.interrupted { border-color: var(--stop); }
.tile.gone { background: #2b2f33; border-color: #777; color: #aaa; filter: grayscale(1); opacity: 0.6; }
/* A long name loses its beginning, not the serial number at its end. */
.name { font-weight: 600; font-size: 15px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
        direction: rtl; text-align: left; }
.serial, .meta { color: var(--dim); font-size: 12px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.stage { font-size: 15px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.bar { height: 8px; background: #0009; border-radius: 4px; overflow: hidden; flex: none; }
.bar i { display: block; height: 100%; width: 0; background: var(--run); }
.ok .bar i { background: var(--ok); } .failed .bar i { background: var(--fail); }
.meta { display: flex; justify-content: space-between; gap: 8px; }
.error { font-size: 12px; color: #ffd6d6; overflow: hidden; display: -webkit-box; -webkit-line-clamp: 2;
         -webkit-box-orient: vertical; }
.error .class { font-weight: 600; }
aside { border-left: 1px solid var(--line); padding: 8px 12px; overflow: auto; }
aside h2 { font-size: 16px; margin: 4px 0 8px; }
#failures { list-style: none; margin: 0; padding: 0; }
#failures li { border-bottom: 1px solid var(--line); padding: 5px 0; font-size: 12px; }
#failures .who { font-weight: 600; font-size: 13px; }
#failures .when { color: var(--dim); float: right; }
@media (max-width: 900px) { body { grid-template-columns: 1fr; grid-template-rows: auto auto auto; height: auto; }
                            aside { border-left: 0; border-top: 1px solid var(--line); } }
</style>
</head>
<body>
<header>
<h1>quillo-station</h1><span id="action"></span>
<span class="count running"><b id="n-running">0</b> running</span>
<span class="count ok"><b id="n-ok">0</b> ok</span>
<span class="count failed"><b id="n-failed">0</b> failed</span>
<span class="count"><b id="yield">–</b> yield</span>
<span id="since"></span><span id="record"></span><span id="link">connecting</span>
</header>
<main id="tiles"></main>
<aside><h2>Last failures</h2><ol id="failures"></ol></aside>
<script id="status" type="application/json">{{STATUS}}</script>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const STAGES = { at_reset: "AT reset", boot_rom_sync: "boot-ROM sync", agent_download: "agent download",
                 burn: "burning", erase: "erasing", read: "reading", reset: "reset", split: "splitting" };
const FAILURES_KEPT = 20;
let model = null;
let clockOffset = 0;  // the station's clock minus this browser's
const tiles = new Map();

const when = (text) => { const t = Date.parse(text || ""); return isNaN(t) ? null : t; };
const now = () => Date.now() + clockOffset;
// A by-id name without what every one of them has: "usb-FTDI_..._A10K-if00-port0" -> "FTDI_..._A10K".
const nameOf = (d) => {
  const base = (d.device || d.port).split(/[\\/]/).pop() || d.port;
  return base.replace(/^usb-/, "").replace(/-if\d+(-port\d+)?$/, "") || base;
};
const baseName = (path) => path.split(/[\\/]/).pop();

function load(status) {
  model = { devices: new Map(), order: [], failures: status.failures || [],
            since: status.since_start || { ok: 0, failed: 0, interrupted: 0 },
            start: status.station_start, end: status.station_end, record: status.record };
  clockOffset = (when(status.time) || Date.now()) - Date.now();
  for (const d of status.devices || []) { model.devices.set(d.port, d); model.order.push(d.port); }
  $("tiles").textContent = "";
  tiles.clear();
  for (const port of model.order) drawTile(port);
  drawFailures();
  drawHeader();
}

function deviceOf(port) {
  let d = model.devices.get(port);
  if (!d) {
    d = { port, device: "", adapter_serial: "", state: "waiting", start: null, stage: null, progress: null, result: null };
    model.devices.set(port, d);
    model.order.push(port);
  }
  return d;
}

function apply(ev) {
  if (ev.event === "station_start") model.start = ev;
  else if (ev.event === "station_end") model.end = ev;
  else if (ev.port) {
    const d = deviceOf(ev.port);
    if (ev.device) d.device = ev.device;
    if (ev.adapter_serial) d.adapter_serial = ev.adapter_serial;
    if (ev.event === "start") { Object.assign(d, { start: ev, stage: null, progress: null, result: null, state: "running" }); }
    else if (ev.event === "stage") { d.stage = ev; d.progress = null; }
    else if (ev.event === "progress") d.progress = ev;
    else if (ev.event === "device_gone") d.state = "gone";
    else if (ev.event === "result") {
      d.result = ev;
      d.state = ev.result === "ok" || ev.result === "interrupted" ? ev.result : "failed";
      model.since[d.state] = (model.since[d.state] || 0) + 1;
      if (d.state === "failed") {
        model.failures.push(ev);
        if (model.failures.length > FAILURES_KEPT) model.failures.shift();
        drawFailures();
      }
    }
    drawTile(ev.port);
  }
  drawHeader();
}

function stageText(d) {
  const r = d.result;
  if (r) return r.result === "ok" ? "done" : r.result === "interrupted" ? "interrupted" : "FAILED";
  if (!d.start) return "waiting";
  if (!d.stage) return "starting";
  let text = STAGES[d.stage.stage] || d.stage.stage;
  if (d.stage.image) text += " " + d.stage.image;
  const p = d.progress;
  if (p && p.total) text += " " + Math.floor((p.done * 100) / p.total) + " %";
  return text;
}

function seconds(s) { return s < 60 ? s.toFixed(1) + " s" : Math.floor(s / 60) + " min " + Math.floor(s % 60) + " s"; }

function rateText(d) {
  const p = d.progress, s = d.stage;
  if (d.result || !p || !p.total || !s) return "";
  const secs = (when(p.time) - when(s.time)) / 1000;
  return secs > 0 ? (p.done / 1024 / secs).toFixed(1) + " KiB/s" : "";
}

function elapsedText(d) {
  if (d.result && typeof d.result.duration_s === "number") return seconds(d.result.duration_s);
  const t = d.start && when(d.start.time);
  return t && !d.result ? seconds(Math.max(0, (now() - t) / 1000)) : "";
}

function part(parent, tag, cls) {
  const e = document.createElement(tag);
  e.className = cls;
  parent.appendChild(e);
  return e;
}

function drawTile(port) {
  const d = model.devices.get(port);
  let t = tiles.get(port);
  if (!t) {
    const el = part($("tiles"), "div", "tile");
    el.dataset.port = port;
    t = { el, name: part(el, "div", "name"), serial: part(el, "div", "serial"), stage: part(el, "div", "stage") };
    t.bar = part(part(el, "div", "bar"), "i", "");
    const meta = part(el, "div", "meta");
    t.rate = part(meta, "span", "rate");
    t.elapsed = part(meta, "span", "elapsed");
    t.error = part(el, "div", "error");
    tiles.set(port, t);
  }
  const ended = d.result ? (d.result.result === "ok" ? "ok" : d.result.result === "interrupted" ? "interrupted" : "failed") : "";
  t.el.className = "tile " + (d.state === "gone" ? "gone " + ended : ended || (d.start ? "running" : "waiting"));
  t.el.title = d.port;
  t.name.textContent = "\u200e" + nameOf(d) + "\u200e";  // left-to-right within the right-aligned cut
  const tty = baseName(d.port);
  t.serial.textContent = d.adapter_serial ? "serial " + d.adapter_serial : tty !== baseName(d.device || d.port) ? tty : "";
  t.stage.textContent = stageText(d) + (d.state === "gone" ? " · gone" : "");
  const p = d.progress;
  const fraction = ended === "ok" ? 1 : p && p.total ? p.done / p.total : 0;
  t.bar.style.width = (fraction * 100).toFixed(1) + "%";
  t.rate.textContent = rateText(d);
  t.elapsed.textContent = elapsedText(d);
  const e = d.result && d.result.error;
  t.error.textContent = "";
  if (e) {
    if (e.class) part(t.error, "span", "class").textContent = e.class + ": ";
    t.error.appendChild(document.createTextNode(e.message || ""));
  }
}

function drawHeader() {
  const n = { running: 0, ok: 0, failed: 0 };
  for (const d of model.devices.values()) {
    const state = d.result ? (d.result.result === "ok" ? "ok" : d.result.result === "interrupted" ? "" : "failed")
                           : d.start && d.state !== "gone" ? "running" : "";
    if (state) n[state]++;
  }
  $("n-running").textContent = n.running;
  $("n-ok").textContent = n.ok;
  $("n-failed").textContent = n.failed;
  const ended = n.ok + n.failed;
  $("yield").textContent = ended ? ((n.ok * 100) / ended).toFixed(1) + " %" : "–";
  const s = model.since, st = model.start || {};
  const sinceEnded = s.ok + s.failed;
  $("since").textContent = st.watch ? "since the start: " + (sinceEnded + s.interrupted) + " flashed, " + s.ok +
      " ok, " + s.failed + " failed" + (sinceEnded ? ", yield " + ((s.ok * 100) / sinceEnded).toFixed(1) + " %" : "") : "";
  $("action").textContent = st.request || "";
  const r = model.record;
  $("record").textContent = !r ? "" : r.rows_waiting ? "record: " + r.rows_waiting + " rows waiting" +
      (r.unreachable_since ? " (server unreachable since " + r.unreachable_since + ")" : "") : "record: up to date";
}

function drawFailures() {
  const list = $("failures");
  list.textContent = "";
  for (const ev of model.failures.slice().reverse()) {
    const li = part(list, "li", "failure");
    const d = model.devices.get(ev.port) || { port: ev.port, device: ev.device || "" };
    const t = when(ev.time);
    part(li, "span", "when").textContent = t ? new Date(t).toLocaleTimeString([], { hour12: false }) : "";
    part(li, "div", "who").textContent = nameOf(d);
    const e = ev.error || {};
    part(li, "div", "why").textContent = (e.class ? e.class + ": " : "") + (e.message || "failed") +
        (e.stage ? " (" + (STAGES[e.stage] || e.stage) + ")" : "");
  }
}

function connect() {
  const source = new EventSource("/events" + location.search);  // with the page's ?token=
  source.addEventListener("status", (e) => { load(JSON.parse(e.data)); $("link").textContent = "live"; });
  source.onmessage = (e) => { if (model) apply(JSON.parse(e.data)); };
  source.addEventListener("record", (e) => { if (model) { model.record = JSON.parse(e.data); drawHeader(); } });
  source.onerror = () => {
    $("link").textContent = model && model.end ? "the run has ended" : "reconnecting";
  };
}

load(JSON.parse($("status").textContent));
setInterval(() => { for (const [port, t] of tiles) if (!model.devices.get(port).result) t.elapsed.textContent = elapsedText(model.devices.get(port)); }, 1000);
connect();
</script>
</body>
</html>
)PAGE";

// The status inside a <script> element: no "<" may end it early.
std::string script_safe(const std::string &json) {
    std::string out;
    // Enough when nothing is escaped. Each "<" turns one character into six, so 100 characters
    // with two of them come out as 110 and the string grows by itself; the reservation only saves
    // reallocations and sets no limit.
    out.reserve(json.size());
    // Going byte by byte does not harm names or messages in UTF-8: every byte of a multi-byte
    // character is 0x80 or above, so none can be taken for "<".
    for (const char c : json) {
        if (c == '<') out += "\\u003c";
        else out += c;
    }
    // Only the copy inside the HTML needs this form. The server sends /status.json and the /events
    // messages as plain JSON, since no HTML parser reads them.
    return out;
}

}  // namespace

// Expects one complete JSON value, as the page's script parses it before it does anything else and
// a failure there would keep connect() from running. That first load() draws the tiles from this
// snapshot; connect() then opens /events, whose first message is a full status again and replaces
// the whole model. Events that fall between building the page and opening the stream are therefore
// not lost, and a reconnecting browser catches up in the same way. Nothing shared is changed here,
// so the server can call it after releasing its lock.
std::string page_html(const std::string &statusJson) {
    // PAGE is a view of constant text shared by all requests, so each call fills in its own copy.
    // That leaves the mark in place for the next request.
    std::string page(PAGE);
    // The escaping has to happen before the text goes in: applied to the finished page it would
    // destroy the page's own tags. The mark is looked up in the untouched template and the
    // inserted text is not searched again, so a device message that itself contains the mark is
    // shown as it is. The status may be of any length, as replace moves the rest of the page
    // behind it.
    page.replace(page.find(STATUS_MARK), STATUS_MARK.size(), script_safe(statusJson));
    return page;
}

}  // namespace station
