// SPDX-License-Identifier: GPL-3.0-or-later
// The station's page: German, for a phone's width as well as a desktop's; style and script are
// inside so it works without any other server. The chart is a canvas drawn by the script.
#include <string>

#include "web/station_site.h"

namespace vadrel::web {

const std::string& stationPage() {
    static const std::string page = R"page(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vadrel Terminal</title>
<style>
:root { --fg:#1b1f24; --muted:#5c6670; --line:#d7dce1; --bg:#f6f7f9; --card:#fff; --bar:#c8102e;
        --alarm:#c8102e; --ok:#1a7f37; }
* { box-sizing:border-box; }
body { margin:0; font:16px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;
       color:var(--fg); background:var(--bg); }
header { padding:12px 16px; background:#24292f; color:#fff; }
header h1 { margin:0; font-size:1.2rem; font-weight:600; word-break:break-all; }
header p { margin:2px 0 0; font-size:.85rem; color:#c9d1d9; }
main { max-width:1100px; margin:0 auto; padding:12px; }
.cards { display:grid; grid-template-columns:repeat(auto-fit,minmax(160px,1fr)); gap:10px; }
.card { background:var(--card); border:1px solid var(--line); border-radius:8px; padding:10px 12px; }
.card h2 { margin:0; font-size:.8rem; font-weight:500; color:var(--muted); text-transform:uppercase;
           letter-spacing:.03em; }
.value { font-size:1.6rem; font-weight:650; font-variant-numeric:tabular-nums; }
.bounds { font-size:.85rem; color:var(--muted); font-variant-numeric:tabular-nums; }
.state { font-size:1.1rem; font-weight:600; color:var(--ok); }
.state.raised { color:#fff; background:var(--alarm); border-radius:4px; padding:0 6px; }
section { margin-top:14px; background:var(--card); border:1px solid var(--line); border-radius:8px;
          padding:10px 12px; }
section h2 { margin:0 0 8px; font-size:1rem; }
#chart { width:100%; height:260px; display:block; }
table { width:100%; border-collapse:collapse; font-variant-numeric:tabular-nums; }
th, td { text-align:left; padding:6px 4px; border-bottom:1px solid var(--line); font-size:.9rem; }
th { color:var(--muted); font-weight:500; }
td.num, th.num { text-align:right; }
#connection { font-size:.8rem; color:var(--muted); margin-top:8px; }
@media (max-width:480px) { .value { font-size:1.3rem; } th.opt, td.opt { display:none; } }
</style>
</head>
<body>
<header>
<h1>Station <span id="station">…</span></h1>
<p><span id="version"></span> · Port <span id="port">–</span> · Intervall <span id="interval">–</span></p>
</header>
<main>
<div class="cards">
<div class="card"><h2>Zählrate</h2><div class="value"><span id="cpm">–</span> CPM</div>
<div class="bounds">95 %: <span id="cpm-bounds">–</span></div>
<div class="bounds">Mittel des Laufs: <span id="cpm-mean">–</span> CPM</div></div>
<div class="card"><h2>Dosisleistung</h2><div class="value"><span id="usv">–</span> µSv/h</div>
<div class="bounds">95 %: <span id="usv-bounds">–</span></div>
<div class="bounds">Zählrohr: <span id="tube">–</span></div></div>
<div class="card"><h2>Alarm</h2><div id="alarm" class="state">–</div></div>
<div class="card"><h2>Zählrohr-Wächter</h2><div id="watchdog" class="state">–</div></div>
<div class="card"><h2>Aufzeichnung</h2><div id="recording" class="state">–</div>
<div class="bounds" id="backlogs"></div></div>
</div>
<section>
<h2>Impulse je Intervall</h2>
<canvas id="chart" role="img" aria-label="Balken: Impulse je Intervall des laufenden Laufs" data-bars="0"></canvas>
<div id="connection">Verbinde…</div>
</section>
<section>
<h2>Aufzeichnungen</h2>
<table>
<thead><tr><th>Beginn</th><th class="num">Dauer</th><th class="num opt">Größe</th><th>CSV</th></tr></thead>
<tbody id="recordings"><tr><td colspan="4">–</td></tr></tbody>
</table>
</section>
</main>
<script>
"use strict";
(function () {
  const token = new URLSearchParams(location.search).get("token");
  function url(path, params) {
    const query = new URLSearchParams(params || {});
    if (token) query.set("token", token);
    const text = query.toString();
    return path + (text ? "?" + text : "");
  }
  const $ = (id) => document.getElementById(id);
  const number = (value, digits) => Number.isFinite(value)
      ? value.toLocaleString("de-DE", {minimumFractionDigits: digits, maximumFractionDigits: digits})
      : "–";
  const doseDigits = (value) => value >= 10 ? 2 : value >= 1 ? 3 : 4;
  const intervals = [];
  let lastEnd = null;
  let runName = null;

  function setState(element, raised, raisedText, calmText) {
    element.textContent = raised ? raisedText : calmText;
    element.classList.toggle("raised", raised);
  }

  function showNewest() {
    const m = intervals[intervals.length - 1];
    if (!m) return;
    $("cpm").textContent = number(m.cpm, 0);
    const perDose = m.cpm_per_usv_h;
    $("cpm-bounds").textContent = perDose > 0
        ? number(m.usv_h_low * perDose, 0) + " – " + number(m.usv_h_high * perDose, 0) : "–";
    let pulses = 0, ms = 0;
    for (const i of intervals) { pulses += i.pulses; ms += Date.parse(i.end) - Date.parse(i.start); }
    $("cpm-mean").textContent = ms > 0 ? number(pulses * 60000 / ms, 0) : "–";
    const digits = doseDigits(m.usv_h);
    $("usv").textContent = number(m.usv_h, digits);
    $("usv-bounds").textContent = number(m.usv_h_low, digits) + " – " + number(m.usv_h_high, digits);
    $("tube").textContent = m.tube || "–";
    setState($("alarm"), m.alarm, "Alarm", "kein Alarm");
    setState($("watchdog"), m.no_pulses, "keine Impulse", "Impulse kommen");
  }

  const rows = new Set();
  function add(list) {
    let sorted = true;
    for (const m of list) {
      if (runName !== null && m.run !== runName) { intervals.length = 0; rows.clear(); }
      runName = m.run;
      if (rows.has(m.row)) continue;
      rows.add(m.row);
      if (intervals.length && m.row < intervals[intervals.length - 1].row) sorted = false;
      intervals.push(m);
    }
    // The catch-up after a reconnect may come after newer events.
    if (!sorted) intervals.sort((a, b) => a.row - b.row);
    if (intervals.length) lastEnd = intervals[intervals.length - 1].end;
    showNewest();
    draw();
  }

  function timeText(ms) {
    return new Date(ms).toLocaleTimeString("de-DE", {hour: "2-digit", minute: "2-digit", second: "2-digit"});
  }

  function draw() {
    const canvas = $("chart");
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    canvas.dataset.bars = String(intervals.length);
    const g = canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const left = 44, right = 8, top = 8, bottom = 24;
    const plotW = Math.max(1, width - left - right), plotH = Math.max(1, height - top - bottom);
    const style = getComputedStyle(document.documentElement);
    g.strokeStyle = style.getPropertyValue("--line");
    g.fillStyle = style.getPropertyValue("--muted");
    g.font = "11px system-ui, sans-serif";
    // With more bars than pixels, a column shows the highest bar that falls on it.
    const columns = Math.max(1, Math.floor(plotW));
    const perColumn = Math.max(1, Math.ceil(intervals.length / columns));
    const heights = [];
    for (let i = 0; i < intervals.length; i += perColumn) {
      let high = 0;
      for (let j = i; j < Math.min(intervals.length, i + perColumn); ++j) high = Math.max(high, intervals[j].pulses);
      heights.push(high);
    }
    let top_ = Math.max(1, ...heights);
    const step = Math.pow(10, Math.floor(Math.log10(top_)));
    top_ = Math.ceil(top_ / step) * step;
    g.textAlign = "right"; g.textBaseline = "middle";
    for (let k = 0; k <= 4; ++k) {
      const value = top_ * k / 4, y = top + plotH - plotH * k / 4;
      g.beginPath(); g.moveTo(left, y + .5); g.lineTo(left + plotW, y + .5); g.stroke();
      g.fillText(number(value, value % 1 ? 1 : 0), left - 4, y);
    }
    if (!heights.length) return;
    const slot = plotW / Math.max(heights.length, 10);
    g.fillStyle = style.getPropertyValue("--bar");
    heights.forEach((h, i) => {
      const barH = plotH * h / top_;
      g.fillRect(left + i * slot + slot * .1, top + plotH - barH, Math.max(1, slot * .8), barH);
    });
    g.fillStyle = style.getPropertyValue("--muted");
    g.textAlign = "center"; g.textBaseline = "top";
    const labels = Math.min(heights.length, Math.max(1, Math.floor(plotW / 90)));
    for (let k = 0; k < labels; ++k) {
      const i = Math.floor((heights.length - 1) * (labels === 1 ? 1 : k / (labels - 1)));
      const m = intervals[Math.min(intervals.length - 1, i * perColumn)];
      const x = left + i * slot + slot / 2;
      g.fillText(timeText(Date.parse(m.end)), Math.min(Math.max(x, left + 24), left + plotW - 24), top + plotH + 6);
    }
  }

  function duration(ms) {
    const s = Math.round(ms / 1000), h = Math.floor(s / 3600), m = Math.floor(s % 3600 / 60);
    return (h ? h + " h " : "") + (h || m ? m + " min " : "") + (s % 60) + " s";
  }
  function size(bytes) {
    if (bytes < 1024) return bytes + " B";
    if (bytes < 1048576) return number(bytes / 1024, 1) + " KB";
    return number(bytes / 1048576, 1) + " MB";
  }

  async function json(path, params) {
    const response = await fetch(url(path, params), {cache: "no-store"});
    if (!response.ok) throw new Error(path + ": " + response.status);
    return response.json();
  }

  async function loadStation() {
    const s = await json("/api/station");
    $("station").textContent = s.station;
    $("version").textContent = s.version;
    $("port").textContent = s.port || "–";
    $("interval").textContent = s.interval_ms ? number(s.interval_ms / 1000, s.interval_ms % 1000 ? 3 : 0) + " s" : "–";
    setState($("recording"), !s.recording_ok, "gestört", "in Ordnung");
    $("backlogs").textContent = s.backlogs.map((b) => b.sink + ": " + b.waiting + " warten").join(", ");
    document.title = "Station " + s.station + " – Vadrel Terminal";
  }

  async function loadRecordings() {
    const list = await json("/api/recordings");
    const body = $("recordings");
    body.replaceChildren();
    if (!list.length) {
      const row = body.insertRow(); const cell = row.insertCell(); cell.colSpan = 4; cell.textContent = "keine";
    }
    for (const r of list) {
      const row = body.insertRow();
      row.insertCell().textContent = new Date(Date.parse(r.start)).toLocaleString("de-DE");
      const length = row.insertCell(); length.className = "num"; length.textContent = duration(r.length_ms);
      const bytes = row.insertCell(); bytes.className = "num opt"; bytes.textContent = size(r.size);
      const link = document.createElement("a");
      link.href = url("/recordings/" + encodeURIComponent(r.name));
      link.download = r.name;
      link.textContent = r.name;
      row.insertCell().appendChild(link);
    }
  }

  // The server answers at most 5000 intervals at a time, oldest first.
  async function catchUp() {
    for (;;) {
      const list = await json("/api/intervals", lastEnd ? {since: lastEnd} : {});
      add(list);
      if (list.length < 5000) break;
    }
  }

  let recordingsDue = 0;
  function connect() {
    const events = new EventSource(url("/events"));
    events.addEventListener("open", () => {
      $("connection").textContent = "verbunden";
      catchUp().catch(() => {});
      loadStation().catch(() => {});
    });
    events.addEventListener("interval", (e) => {
      add([JSON.parse(e.data)]);
      if (Date.now() >= recordingsDue) {
        recordingsDue = Date.now() + 5000;
        loadRecordings().catch(() => {});
        loadStation().catch(() => {});
      }
    });
    events.addEventListener("run", () => {
      intervals.length = 0; rows.clear(); lastEnd = null; runName = null; draw();
      loadStation().catch(() => {});
      loadRecordings().catch(() => {});
    });
    events.addEventListener("error", () => { $("connection").textContent = "getrennt – verbinde neu…"; });
  }

  window.addEventListener("resize", draw);
  loadStation().catch((e) => { $("connection").textContent = String(e.message); });
  loadRecordings().catch(() => {});
  draw();
  connect();
})();
</script>
</body>
</html>
)page";
    return page;
}

}  // namespace vadrel::web
