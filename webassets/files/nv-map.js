/* The network map of the devices page: lays out and draws the map document
   (window.NV_MAP) as site and group boxes with one button per device and
   dependency arrows, the show-more pills, the side panel with the chosen
   device's sensors and 24-hour sparklines (/api/map/device/sensors), the
   frozen-state notes of the observe state, and the search that dims the
   rest of the map. Keeps the expanded boxes in session storage. */
(function (global) {
  "use strict";
  var doc = global.document;
  var NS = "http://www.w3.org/2000/svg";
  var map = global.NV_MAP || { mode: "all", nodes: [], edges: [], containers: [], focused: {} };
  var mode = map.mode === "all" ? "all" : "group";
  var focused = map.focused || {};
  var containers = map.containers || [];
  var nodes = map.nodes || [];
  var edges = map.edges || [];
  var observe = map.observe || { observing: 1 };
  var canvas = doc.getElementById("nv-canvas");
  var panel = doc.getElementById("nv-panel");
  var panelStatus = doc.getElementById("nv-panel-status");
  var summary = doc.getElementById("nv-map-summary");
  var expKey = "nv.mapexp." + mode + "." + (focused.gid || 0);
  var expanded = {};
  var selected = null;
  var panelSeq = 0;
  var positions = {};

  try { localStorage.setItem("nv.devview", "map"); } catch (e) {}
  try { expanded = JSON.parse(sessionStorage.getItem(expKey) || "{}") || {}; } catch (e) { expanded = {}; }

  var TAG = { down: "DOWN", degraded: "DEGRADED", warning: "WARNING", unreachable: "UNREACHABLE",
              monitored: "UP", nodata: "NO DATA" };
  var CLS = { down: "down", degraded: "degr", warning: "warn", unreachable: "unreach", monitored: "up" };
  var MARK = { down: "mk-sq-red", degraded: "mk-sq-out", warning: "mk-tri", unreachable: "mk-dashed",
               monitored: "mk-dot-grn" };

  function word(n) { return n.nodata ? "nodata" : n.status; }
  function el(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function svg(tag, attrs) {
    var e = doc.createElementNS(NS, tag);
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) e.setAttribute(k, attrs[k]);
    return e;
  }
  function plural(n, one) { return n + " " + one + (n === 1 ? "" : "s"); }
  function hm(t) {
    var d = new Date(t * 1000);
    return ("0" + d.getHours()).slice(-2) + ":" + ("0" + d.getMinutes()).slice(-2);
  }
  function frozenText() {
    if (observe.observing) return "";
    if (observe.starting || !observe.since) {
      return "Norvane is starting up \u2014 no poll cycle has run yet; the statuses shown are the last recorded " +
        "state, not yet re-observed";
    }
    return "Statuses frozen since " + (observe.since_hm || hm(observe.since)) + " \u2014 Norvane is " +
      (observe.blind ? "network-blind (its own link is down)" : "not observing (stopped or paused)") +
      "; the markers show the last known state, not the current one";
  }
  function scale() {
    var k = 1;
    try { k = parseFloat(global.getComputedStyle(doc.documentElement).fontSize) / 16; } catch (e) {}
    return k > 0 && isFinite(k) ? k : 1;
  }

  var byDid = {};
  nodes.forEach(function (n) { byDid[n.did] = n; });
  var parentOf = {};
  edges.forEach(function (e) { parentOf[e.to] = e.from; });
  function depth(did, inside) {
    var d = 0, cur = did, seen = {};
    while (d < 32) {
      var p = parentOf[cur];
      if (p == null || !byDid[p] || seen[p] || (inside && !inside(byDid[p]))) break;
      seen[p] = 1; cur = p; d++;
    }
    return d;
  }
  function downstream(did) {
    var c = 0;
    edges.forEach(function (e) { if (e.from === did) c++; });
    return c;
  }
  function byContainer(gid) {
    var list = nodes.filter(function (n) { return n.container === gid; });
    var order = list.map(function (n, i) { return { n: n, i: i, d: depth(n.did) }; });
    order.sort(function (a, b) { return a.d - b.d || a.i - b.i; });
    return order.map(function (o) { return o.n; });
  }

  function storeExpanded() {
    try { sessionStorage.setItem(expKey, JSON.stringify(expanded)); } catch (e) {}
  }

  function pill(key, hidden, x, y, G) {
    var open = !!expanded[key];
    var allUnreach = hidden.length > 0 && hidden.every(function (n) { return word(n) === "unreachable"; });
    var b = el("button", "nv-pill" + (!open && allUnreach ? " unreach" : ""));
    b.type = "button";
    b.textContent = open ? "show less" : (allUnreach ? "+" + hidden.length + " unreachable" : hidden.length + " more");
    b.title = hidden.map(function (n) { return n.name; }).join(", ");
    b.setAttribute("data-key", key);
    b.style.left = x + "px";
    b.style.top = y + "px";
    b.addEventListener("click", function () {
      expanded[key] = !expanded[key];
      storeExpanded();
      draw();
      var again = canvas.querySelector('.nv-pill[data-key="' + key + '"]');
      if (again) again.focus();
    });
    canvas.appendChild(b);
  }

  function nodeButton(n, x, y, G) {
    var w = word(n);
    var stale = n.stale && n.as_of;
    var b = el("button", "nv-node " + (CLS[w] || "muted") + (stale ? " stale" : ""));
    b.type = "button";
    b.setAttribute("data-did", n.did);
    b.setAttribute("aria-pressed", selected === n.did ? "true" : "false");
    b.style.left = x + "px";
    b.style.top = y + "px";
    b.style.width = G.nodeW + "px";
    b.style.height = G.nodeH + "px";
    var head = el("span", "nv-node-head");
    head.appendChild(el("span", "mk " + (MARK[w] || "mk-dot-mut")));
    head.appendChild(el("span", "nv-node-name", n.name));
    b.appendChild(head);
    var meta = [];
    if (n.type) meta.push(n.type);
    var ds = downstream(n.did);
    if (ds) meta.push(ds + " downstream");
    if (stale) meta.push("as of " + n.as_of);
    var metaText = meta.length ? meta.join(" \u00b7 ") : (n.ip || "");
    b.appendChild(el("span", "nv-node-meta", metaText));
    var title = "";
    if (w === "nodata") title = "Awaiting the first poll \u2014 no sensor on this device has reported yet";
    else if (stale) title = "Last observed " + n.as_of + " \u2014 older than 3 poll intervals; this may not be the current state";
    if (!observe.observing && TAG[w]) title += (title ? ". " : "") + frozenText();
    if (title) b.title = title;
    b.setAttribute("aria-label", n.name + " \u2014 " + (TAG[w] || "no status") + (metaText ? ", " + metaText : ""));
    b.addEventListener("click", function () { choose(n.did); });
    canvas.appendChild(b);
    positions[n.did] = { x: x, y: y, w: G.nodeW, h: G.nodeH, box: G.box };
  }

  function rollupText(list) {
    var c = { up: 0, down: 0, degraded: 0, warn: 0, unreach: 0, nodata: 0, unmon: 0 };
    list.forEach(function (n) {
      var w = word(n);
      if (w === "monitored") c.up++;
      else if (w === "down") c.down++;
      else if (w === "degraded") c.degraded++;
      else if (w === "warning") c.warn++;
      else if (w === "unreachable") c.unreach++;
      else if (w === "nodata") c.nodata++;
      else c.unmon++;
    });
    var parts = [];
    [["up", "up"], ["down", "down"], ["degraded", "degraded"], ["warn", "warn"], ["unreach", "unreachable"],
     ["nodata", "no data"], ["unmon", "not monitored"]].forEach(function (p) {
      if (c[p[0]]) parts.push(c[p[0]] + " " + p[1]);
    });
    return parts.length ? parts.join(" \u00b7 ") : "no devices";
  }

  function label(box, x, y, w, nameText, tag, extra, rollup) {
    var l = el("div", "nv-box-label");
    l.appendChild(el("span", "nv-box-name", nameText));
    if (tag) l.appendChild(el("span", "nv-tag", tag));
    var r = el("span", "nv-box-rollup", extra);
    r.setAttribute("data-rollup", extra);
    l.appendChild(r);
    box.appendChild(l);
  }

  /* Boxes laid left to right from x = 20, wrapping before CW - 12. */
  function drawBoxes(list, top, G) {
    var x = 20, y = top, lineH = 0, bottom = top;
    list.forEach(function (c) {
      var members = byContainer(c.gid);
      var inBox = {};
      members.forEach(function (n) { inBox[n.did] = 1; });
      var ordered = [], met = {};
      function walk(n, level) {
        if (met[n.did]) return;
        met[n.did] = 1;
        ordered.push({ n: n, level: Math.min(level, 4) });
        members.forEach(function (m) {
          if (parentOf[m.did] === n.did) walk(m, level + 1);
        });
      }
      members.forEach(function (n) {
        var p = parentOf[n.did];
        if (p == null || !inBox[p]) walk(n, 0);
      });
      members.forEach(function (n) { walk(n, 0); });
      var key = "box:" + c.gid;
      var open = !!expanded[key];
      var shown = open ? ordered : ordered.slice(0, 6);
      var pillH = ordered.length > 6 ? G.pillH : 0;
      var h = 30 + Math.max(shown.length, 1) * (G.nodeH + 8) + pillH + 8;
      if (x + G.boxW > G.CW - 12 && x > 20) { x = 20; y += lineH + 16; lineH = 0; }
      var box = el("div", "nv-box" + (c.kind === "sub" ? " sub" : ""));
      box.setAttribute("data-gid", c.gid);
      box.style.left = x + "px"; box.style.top = y + "px";
      box.style.width = G.boxW + "px"; box.style.height = h + "px";
      var extra = (c.rule ? " \u00b7 " + c.rule : "") + " \u00b7 " + plural(c.count, "device");
      label(box, x, y, G.boxW, c.name, c.kind === "sub" ? "SMART" : "", extra);
      canvas.appendChild(box);
      shown.forEach(function (o, i) {
        nodeButton(o.n, x + 14 + 20 * o.level, y + 30 + i * (G.nodeH + 8), { nodeW: G.nodeW - 20 * o.level,
          nodeH: G.nodeH, box: c.gid });
      });
      if (ordered.length > 6) pill(key, ordered.slice(6), x + 14, y + 30 + shown.length * (G.nodeH + 8), G);
      lineH = Math.max(lineH, h);
      bottom = Math.max(bottom, y + h);
      x += G.boxW + 16;
    });
    return bottom;
  }

  function drawSite(G) {
    var site = null;
    containers.forEach(function (c) { if (c.gid === focused.gid && c.kind !== "sub") site = c; });
    var own = nodes.filter(function (n) { return n.container === focused.gid; });
    var inSite = function (p) { return p.container === focused.gid; };
    var levels = [];
    own.forEach(function (n) {
      var d = depth(n.did, inSite);
      (levels[d] = levels[d] || []).push(n);
    });
    var box = el("div", "nv-container");
    box.setAttribute("data-gid", focused.gid || 0);
    box.style.left = "8px"; box.style.top = "8px"; box.style.width = (G.CW - 16) + "px";
    var extra = " \u00b7 " + rollupText(own) + (focused.scope ? " \u00b7 " + focused.scope : "");
    var note = "";
    if (!observe.observing) {
      note = " \u00b7 " + (observe.starting || !observe.since ? "starting up \u2014 not yet re-observed"
        : "statuses frozen since " + (observe.since_hm || hm(observe.since)));
    }
    label(box, 8, 8, G.CW - 16, (site && site.name) || focused.name || "", "", extra + note);
    if (note) box.querySelector(".nv-box-label").title = frozenText();
    canvas.appendChild(box);
    var y = G.firstRow;
    levels.forEach(function (row, level) {
      if (!row) return;
      var key = "row:" + level;
      var open = !!expanded[key];
      var shown = open ? row : row.slice(0, 6);
      for (var start = 0; start < shown.length; start += G.perLine) {
        var line = shown.slice(start, start + G.perLine);
        var lineW = line.length * G.nodeW + (line.length - 1) * G.gap;
        var x = Math.max(24, Math.round(G.CW / 2 - lineW / 2));
        line.forEach(function (n, i) { nodeButton(n, x + i * (G.nodeW + G.gap), y, { nodeW: G.nodeW, nodeH: G.nodeH,
          box: focused.gid }); });
        y += G.rowH;
      }
      if (row.length > 6) {
        pill(key, row.slice(6), Math.round(G.CW / 2 - 40), y - G.rowH + G.nodeH + 6, G);
        y += Math.round(G.rowH / 3);
      }
    });
    var subs = containers.filter(function (c) { return c.kind === "sub"; });
    var bottom = drawBoxes(subs, y + 6, G);
    var h = Math.max(G.siteMin, (subs.length ? bottom : y) + 12);
    box.style.height = h + "px";
    return h + 16;
  }

  function drawEdges(G, height) {
    var layer = svg("svg", { "class": "nv-edges", viewBox: "0 0 " + G.CW + " " + height, width: G.CW,
      height: height, "aria-hidden": "true" });
    var defs = svg("defs", {});
    [["nv-arrow", "#71767a"], ["nv-arrow-down", "#b50909"]].forEach(function (m) {
      var mk = svg("marker", { id: m[0], viewBox: "0 0 10 10", refX: 9, refY: 5, markerWidth: 7, markerHeight: 7,
        orient: "auto-start-reverse" });
      mk.appendChild(svg("path", { d: "M0,0 L10,5 L0,10 z", fill: m[1] }));
      defs.appendChild(mk);
    });
    var pat = svg("pattern", { id: "nv-spark-nd", width: 4, height: 4, patternUnits: "userSpaceOnUse",
      patternTransform: "rotate(45)" });
    pat.appendChild(svg("rect", { width: 2, height: 4, fill: "#c9c9c9" }));
    defs.appendChild(pat);
    layer.appendChild(defs);
    edges.forEach(function (e) {
      var a = positions[e.from], b = positions[e.to];
      if (!a || !b) return;
      var attrs = { "class": "nv-edge", "data-from": e.from, "data-to": e.to, fill: "none",
        stroke: e.down ? "#b50909" : "#71767a", "stroke-width": e.down ? 2 : 1.5,
        "marker-end": "url(#" + (e.down ? "nv-arrow-down" : "nv-arrow") + ")" };
      if (e.down) attrs["stroke-dasharray"] = "5 4";
      var line;
      if (a.box === b.box && b.y > a.y && b.x > a.x) {
        attrs["data-elbow"] = "1";
        attrs.points = (a.x + 18) + "," + (a.y + a.h) + " " + (a.x + 18) + "," + (b.y + b.h / 2) + " " + b.x + "," +
          (b.y + b.h / 2);
        line = svg("polyline", attrs);
      } else {
        attrs["data-elbow"] = "0";
        attrs.x1 = a.x + a.w / 2; attrs.y1 = a.y + a.h; attrs.x2 = b.x + b.w / 2; attrs.y2 = b.y;
        line = svg("line", attrs);
      }
      layer.appendChild(line);
    });
    canvas.insertBefore(layer, canvas.firstChild);
  }

  function writeSummary() {
    var count = {};
    nodes.forEach(function (n) { var w = word(n); count[w] = (count[w] || 0) + 1; });
    var parts = [];
    ["down", "degraded", "warning", "unreachable", "monitored", "nodata"].forEach(function (w) {
      if (count[w]) parts.push(count[w] + " " + TAG[w].toLowerCase());
    });
    var text = plural(nodes.length, "device") + (parts.length ? ": " + parts.join(", ") : "") + ".";
    if (!observe.observing) text += " " + frozenText() + ".";
    if (summary) summary.textContent = text;
  }

  function applyFrozen() {
    var grid = canvas.parentNode;
    if (grid) grid.classList.toggle("nv-frozen", !observe.observing);
    var legend = doc.querySelector("[data-observe-legend]");
    if (legend) legend.hidden = !!observe.observing;
  }

  function draw() {
    var k = scale();
    var G = { k: k, CW: Math.round(850 * k), nodeW: Math.round(150 * k), nodeH: Math.round(56 * k),
      gap: Math.round(24 * k), rowH: Math.round(80 * k), firstRow: Math.round(48 * k),
      siteMin: Math.round(292 * k), minH: Math.round(740 * k) };
    G.boxW = Math.round(2 * G.nodeW + 42 * k);
    G.pillH = Math.round(28 * k);
    /* Six to a line at most, fewer when six would not fit the site box. */
    G.perLine = Math.max(1, Math.min(6, Math.floor((G.CW - 48 + G.gap) / (G.nodeW + G.gap))));
    var active = doc.activeElement;
    var focusDid = active && active.getAttribute ? active.getAttribute("data-did") : null;
    positions = {};
    canvas.textContent = "";
    applyFrozen();
    writeSummary();
    if (!nodes.length) {
      canvas.style.width = "";
      canvas.style.height = "";
      canvas.appendChild(el("div", "nv-canvas-empty", map.note || (mode === "all"
        ? "No devices in any group yet. Create groups in the Tree view, or run a discovery scan."
        : "This group has no devices yet. Add devices or create membership rules in the Tree view.")));
      return false;
    }
    var height = mode === "group" ? drawSite(G) : drawBoxes(containers, 8, G) + 16;
    height = Math.max(height, G.minH);
    canvas.style.width = G.CW + "px";
    canvas.style.height = height + "px";
    drawEdges(G, height);
    hilite();
    if (focusDid) {
      var again = canvas.querySelector('.nv-node[data-did="' + focusDid + '"]');
      if (again) again.focus();
    }
    if (typeof global.NV_MAP_AFTER_DRAW === "function") global.NV_MAP_AFTER_DRAW();
    return true;
  }

  function hilite() {
    var all = canvas.querySelectorAll(".dep-hilite");
    for (var i = 0; i < all.length; i++) all[i].classList.remove("dep-hilite");
    var buttons = canvas.querySelectorAll(".nv-node");
    for (var j = 0; j < buttons.length; j++) {
      buttons[j].setAttribute("aria-pressed", String(buttons[j].getAttribute("data-did")) === String(selected) ? "true" : "false");
    }
    if (selected == null) return;
    var lines = canvas.querySelectorAll(".nv-edge");
    for (var m = 0; m < lines.length; m++) {
      var f = lines[m].getAttribute("data-from"), t = lines[m].getAttribute("data-to");
      if (f === String(selected) || t === String(selected)) {
        lines[m].classList.add("dep-hilite");
        var other = canvas.querySelector('.nv-node[data-did="' + (f === String(selected) ? t : f) + '"]');
        if (other) other.classList.add("dep-hilite");
      }
    }
  }

  /* The side panel. */
  function panelHead(n) {
    var w = word(n);
    var head = el("div", "nv-panel-head");
    head.appendChild(el("span", "mk " + (MARK[w] || "mk-dot-mut")));
    head.appendChild(el("h2", "nv-panel-name", n.name));
    head.appendChild(el("span", "nv-chip " + (CLS[w] || "muted"), TAG[w] || "NO STATUS"));
    return head;
  }

  /* The server's text of the value (its one unit table); a bare number
     from an older answer goes through the console's copy of that table. */
  function formatValue(s) {
    if (s.value === "" || s.value == null) return "\u2014";
    if (s.value_text) return s.value_text;
    var num = Number(s.value);
    if (NV && typeof NV.fmtValue === "function" && String(s.value).trim() !== "" && isFinite(num))
      return NV.fmtValue(num, s.unit || "");
    return s.unit ? s.value + " " + s.unit : String(s.value);
  }

  function sparkline(series, status) {
    var n = series.length;
    var min = Infinity, max = -Infinity, gaps = 0;
    series.forEach(function (v) {
      if (v == null) { gaps++; return; }
      if (v < min) min = v;
      if (v > max) max = v;
    });
    var range = max - min || 1;
    var s = svg("svg", { "class": "nv-spark", width: 64, height: 26, viewBox: "0 0 64 26", role: "img" });
    var color = status === "warning" ? "#e5a000" : (status === "error" || status === "critical") ? "#b50909" : "#554f03";
    var X = function (i) { return n > 1 ? i / (n - 1) * 62 + 1 : 32; };
    var Y = function (v) { return 24 - (v - min) / range * 22; };
    var run = [], gapStart = -1;
    function flush() {
      if (run.length === 1) s.appendChild(svg("circle", { cx: run[0][0], cy: run[0][1], r: 1.5, fill: color }));
      else if (run.length > 1) s.appendChild(svg("polyline", { points: run.map(function (p) { return p.join(","); }).join(" "),
        fill: "none", stroke: color, "stroke-width": 1.5 }));
      run = [];
    }
    for (var i = 0; i <= n; i++) {
      var v = i < n ? series[i] : null;
      if (i < n && v != null) {
        if (gapStart >= 0) {
          s.appendChild(svg("rect", { x: X(gapStart), y: 1, width: Math.max(1, X(i) - X(gapStart)), height: 24,
            fill: "url(#nv-spark-nd)" }));
          gapStart = -1;
        }
        run.push([X(i), Y(v)]);
      } else {
        flush();
        if (i < n && gapStart < 0) gapStart = i;
        if (i === n && gapStart >= 0) s.appendChild(svg("rect", { x: X(gapStart), y: 1,
          width: Math.max(1, X(n - 1) - X(gapStart) + 1), height: 24, fill: "url(#nv-spark-nd)" }));
      }
    }
    s.setAttribute("aria-label", "24 hour trend" + (gaps ? ", " + gaps + " of " + n + " intervals had no data" : ""));
    return s;
  }

  function tabsWith(did) {
    var list = [];
    try { list = (sessionStorage.getItem("nv.devtabs") || "").split(",").filter(function (t) { return t; }); } catch (e) {}
    if (list.indexOf(String(did)) < 0) list.push(String(did));
    return list.join(",");
  }

  function fillPanel(n, a) {
    var w = word(n);
    panel.textContent = "";
    panel.appendChild(panelHead(n));
    panel.appendChild(el("p", "nv-panel-type", ((a && a.type) || n.type || "Device") + " \u00b7 " +
      ((a && a.ip) || n.ip || "")));
    if (!a) {
      panel.appendChild(el("p", "nv-panel-loading", "Loading sensors\u2026"));
      return;
    }
    panel.appendChild(el("p", "nv-panel-parent", a.parent ? "parent " + a.parent : "no dependency parent"));
    if (!observe.observing) panel.appendChild(el("p", "nv-panel-note nv-panel-frozen", frozenText()));
    if (w === "nodata") {
      panel.appendChild(el("p", "nv-panel-note", "No data yet \u2014 no sensor on this device has reported; the status is not a verdict."));
    } else if (n.stale && n.as_of) {
      panel.appendChild(el("p", "nv-panel-note", "Status as of " + n.as_of + " \u2014 older than 3 poll intervals; it may not be the current state."));
    }
    var sensors = a.sensors || [];
    panel.appendChild(el("h3", "nv-panel-sub", "Sensors \u2014 " + sensors.length));
    var ul = el("ul", "nv-sensors");
    sensors.forEach(function (s) {
      var paused = n.status === "unreachable" || s.status === "suppressed" || !s.status;
      var cls = paused ? "paused" : (s.status === "error" || s.status === "critical") ? "down" :
        s.status === "warning" ? "warn" : "up";
      var li = el("li", "nv-sensor " + cls);
      li.setAttribute("data-dpid", s.dpid);
      li.appendChild(el("span", "nv-sensor-name", s.name));
      var value = n.status === "unreachable" ? "suppressed" : paused ? "no data" : formatValue(s);
      var val = el("span", "nv-sensor-value", value);
      if (s.stale && s.as_of) {
        li.title = "Last polled " + s.as_of + " \u2014 older than 3 poll intervals (" + (s.interval_s || 60) +
          " s); this value may not be current";
        val.appendChild(el("span", "nv-sensor-asof", " as of " + s.as_of));
      }
      li.appendChild(val);
      /* The sensor's own word, as its badges read it on every page. */
      li.appendChild(el("span", "nv-sr", paused ? value : (s.label || s.status || "").toLowerCase()));
      if (s.series && s.series.some(function (v) { return v != null; })) li.appendChild(sparkline(s.series, s.status));
      ul.appendChild(li);
    });
    panel.appendChild(ul);
    var box = el("div", "nv-alertbox");
    if (a.alert) {
      box.classList.add("on");
      box.appendChild(el("strong", "", (a.alert.label || a.alert.severity || "alert") + " "));
      box.appendChild(el("span", "", a.alert.message || "Active alert"));
    } else if (n.status === "unreachable") {
      box.textContent = "Unreachable behind a down upstream device \u2014 alerts suppressed under the root-cause incident.";
    } else {
      box.textContent = "No active alerts.";
    }
    panel.appendChild(box);
    var foot = el("div", "nv-panel-foot");
    if (a.alert && a.alert.state === "active") {
      var ack = el("button", "st-btn", "Acknowledge alert");
      ack.type = "button";
      ack.addEventListener("click", function () {
        ack.disabled = true;
        NV.postForm("/api/alert/ack", { aid: a.alert.aid }, function () { loadPanel(n); });
      });
      foot.appendChild(ack);
    }
    var link = el("a", "nv-panel-open", "Open device page \u2192");
    link.href = "/device?did=" + n.did + "&tabs=" + tabsWith(n.did);
    foot.appendChild(link);
    panel.appendChild(foot);
    if (panelStatus) panelStatus.textContent = n.name + " \u2014 " + (TAG[w] ? TAG[w].toLowerCase() : "no status") +
      ", " + plural(sensors.length, "sensor");
  }

  function sameObserve(a, b) {
    return a && b && a.observing === b.observing && a.since === b.since && a.since_hm === b.since_hm &&
      a.blind === b.blind && a.starting === b.starting && a.tick_s === b.tick_s;
  }

  function loadPanel(n) {
    var seq = ++panelSeq;
    fillPanel(n, null);
    NV.get("/api/map/device/sensors?did=" + encodeURIComponent(n.did), function (err, a) {
      if (seq !== panelSeq || selected !== n.did) return;
      if (err || !a || a.ok === false) {
        var why = NV.serverText(err ? err.answer : a, "");
        var loading = panel.querySelector(".nv-panel-loading");
        if (loading) loading.parentNode.removeChild(loading);
        panel.appendChild(el("p", "nv-panel-error",
          "Could not load this device's sensors" + (why ? ": " + why : "") + ". Try again."));
        return;
      }
      if (a.observe && !sameObserve(a.observe, observe)) {
        observe = a.observe;
        redraw();
      }
      fillPanel(n, a);
    });
  }

  function choose(did) {
    selected = did;
    hilite();
    if (byDid[did]) loadPanel(byDid[did]);
  }

  /* Search: dims the devices that do not match, counts and hides boxes. */
  var search = doc.querySelector("[data-nv-search]");
  var searchStatus = doc.querySelector("[data-nv-search-status]");
  /* A device matches by its name, type, address or status tag; hidden
     members behind a pill count too, so the numbers are the map's. */
  function nodeMatches(n, text) {
    var w = word(n);
    return [n.name, n.type, n.ip, TAG[w] || ""].join(" ").toLowerCase().indexOf(text) >= 0;
  }
  function applySearch() {
    if (!search) return;
    var text = search.value.trim().toLowerCase();
    var hit = {}, shown = 0;
    nodes.forEach(function (n) {
      if (!text || nodeMatches(n, text)) { hit[n.did] = 1; shown++; }
    });
    var buttons = canvas.querySelectorAll(".nv-node");
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].classList.toggle("nv-search-hidden", !hit[buttons[i].getAttribute("data-did")]);
    }
    var lines = canvas.querySelectorAll(".nv-edge");
    for (var j = 0; j < lines.length; j++) {
      lines[j].classList.toggle("nv-search-hidden", !(hit[lines[j].getAttribute("data-from")] &&
        hit[lines[j].getAttribute("data-to")]));
    }
    var boxes = canvas.querySelectorAll(".nv-box, .nv-container");
    for (var m = 0; m < boxes.length; m++) {
      var gid = boxes[m].getAttribute("data-gid");
      var match = nodes.filter(function (n) { return String(n.container) === gid && hit[n.did]; }).length;
      var roll = boxes[m].querySelector(".nv-box-rollup");
      if (roll) roll.textContent = text ? " \u00b7 " + (match === 1 ? "1 device matches" : match + " devices match")
        : roll.getAttribute("data-rollup");
      boxes[m].classList.toggle("nv-search-hidden", !!text && match === 0 && boxes[m].classList.contains("nv-box"));
    }
    if (searchStatus) {
      var total = nodes.length;
      searchStatus.textContent = !text ? "" : shown === 0 ? "No devices match \u201c" + text + "\u201d"
        : shown + " of " + total + (total === 1 ? " device matches \u201c" : " devices match \u201c") + text + "\u201d";
    }
  }
  global.NV_MAP_AFTER_DRAW = applySearch;
  if (search) {
    search.addEventListener("input", applySearch);
    search.addEventListener("keydown", function (e) {
      if (e.key === "Escape" && search.value) { search.value = ""; applySearch(); }
    });
  }
  var clear = doc.querySelector("[data-nv-searchclear]");
  if (clear) clear.addEventListener("click", function () { if (search) { search.value = ""; applySearch(); search.focus(); } });
  var show = doc.querySelector("[data-nv-show]");
  if (show && show.form) {
    show.addEventListener("change", function () { show.form.submit(); });
    var go = doc.querySelector("[data-nv-showgo]");
    if (go) go.hidden = true;
  }

  function redraw() {
    draw();
    hilite();
  }

  if (!draw()) return;

  var sizes = doc.querySelectorAll("[data-textsize]");
  for (var s = 0; s < sizes.length; s++) {
    sizes[s].addEventListener("click", function () { global.setTimeout(redraw, 0); });
  }
  if (global.NV && NV.on) {
    NV.on("monitor:observe", function (u) {
      if (sameObserve(u, observe)) return;
      observe = { observing: u.observing, since: u.since, since_hm: u.since_hm, blind: u.blind,
        starting: u.starting, tick_s: u.tick_s };
      redraw();
    });
  }

  var rank = { down: 0, unreachable: 1, degraded: 2, warning: 3 };
  var first = nodes.slice().sort(function (a, b) {
    var ra = rank[word(a)] != null ? rank[word(a)] : 4, rb = rank[word(b)] != null ? rank[word(b)] : 4;
    return ra - rb;
  })[0];
  if (first) choose(first.did);
})(window);
