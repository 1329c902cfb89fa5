/* The flows page's script: the flow sources with the actions on unknown
   senders and exporters, the figures of the picked site, range and
   exporter (talkers, countries, interfaces, QoS classes, applications),
   their heat strips, the address detail and the week profile. Every text of
   an answer reaches the page as text (textContent, setAttribute); links are
   built from numbers only. */
(function () {
  "use strict";

  var NV = window.NV;
  var doc = document;
  var main = doc.querySelector("[data-flows-page]");
  if (!main || !NV) return;

  var tier = doc.body.getAttribute("data-nv-tier") || "junior";
  var canAct = tier === "mid" || tier === "senior";
  var isSenior = tier === "senior";
  var state = {
    range: 3600, site: "0", exporter: "", clockNow: 0, clockAt: 0, offsets: [],
    open: "", dir: "in", heat: {}, receiver: null, messages: {}, acted: {}, sitesLoaded: false, wantSite: null
  };

  function $(sel) { return main.querySelector(sel); }
  function el(tag, attrs, text) {
    var e = doc.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text != null) e.textContent = String(text);
    return e;
  }
  function clear(node) { while (node && node.firstChild) node.removeChild(node.firstChild); return node; }
  function cell(tr, text, cls) { var td = el("td", cls ? { "class": cls } : null, text); tr.appendChild(td); return td; }
  function show(node, on) { if (node) node.hidden = !on; }

  function bytes(n) {
    var units = ["B", "KB", "MB", "GB", "TB"];
    var v = Number(n) || 0, i = 0;
    while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
    return (i === 0 ? String(Math.round(v)) : v.toFixed(1)) + " " + units[i];
  }
  /* The duration text of every page ("55 s", "2 m", "1 h 30 m"). */
  function duration(s) { return NV.fmtValue(Math.max(0, Math.round(s)), "s"); }
  function takeClock(a) {
    if (!a || !a.now) return;
    state.clockNow = a.now;
    state.clockAt = Date.now();
    if (a.utc_offsets && a.utc_offsets.length) state.offsets = a.utc_offsets;
  }
  function serverNow() {
    if (!state.clockNow) return Math.floor(Date.now() / 1000);
    return state.clockNow + Math.floor((Date.now() - state.clockAt) / 1000);
  }
  function offsetAt(t) {
    var off = 0;
    for (var i = 0; i < state.offsets.length; i++) if (state.offsets[i][0] <= t) off = state.offsets[i][1];
    return off;
  }
  function two(n) { return n < 10 ? "0" + n : String(n); }
  function hhmm(t) {
    var d = new Date((t + offsetAt(t)) * 1000);
    return two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
  }
  /* A time as every page reads it, in the server's zone. */
  function dayTime(t) { return NV.timeText(t, "minute", offsetAt(t)); }

  /* ---- coverage wording ---- */
  function coverageState(c) {
    if (!c) return "unknown";
    if (c.listener === "failed") return "nolistener";
    if (!c.known) return "unknown";
    var pct = c.judged_pct;
    if (pct < 0) return "prehist";
    if (pct === 0) return "none";
    if (pct < 99.5) return "partial";
    return "full";
  }
  function coverageText(c) {
    var st = coverageState(c), text;
    if (st === "nolistener") text = "flow listener failed to bind \u2014 nothing can arrive (see Flow sources)";
    else if (st === "unknown") text = c && c.listener === "remote" ?
      "collector coverage for a remote site is reported by its probe \u2014 not known here" :
      "collector coverage of this window is not known (no run history yet)";
    else if (st === "none") text = c.pre_history_s > 0 ?
      "Norvane\u2019s flow collector was not running during this window (part of it lies before the run history)" :
      "Norvane\u2019s flow collector was not running during this window";
    else if (st === "prehist") text = "this window lies entirely before the run history";
    else if (st === "partial") {
      var judged = (c.until - c.since) - (c.pre_history_s || 0);
      text = "collector observing " + c.judged_pct.toFixed(1) + "% of this window \u2014 not running for " +
        duration(judged - c.covered_s);
    } else text = "collector observing the whole window";
    if (c && c.paused_s > 0) text += " \u00b7 history writes were paused for " + duration(c.paused_s) + " of this window (disk guard)";
    return text;
  }
  function coverageTip(c) {
    if (!c || !c.gaps || !c.gaps.length) return "";
    var lines = c.gaps.slice(0, 6).map(function (g) {
      return "not observing " + hhmm(g[0]) + "\u2013" + hhmm(g[1]) + " (" + duration(g[1] - g[0]) + ")";
    });
    var more = c.gaps.length - 6 + (c.gaps_more || 0);
    if (more > 0) lines.push("\u2026 and " + more + " more");
    return lines.join("\n");
  }
  function emptyText(c, what) {
    var st = coverageState(c);
    if (st === "nolistener") return "No flow data \u2014 the flow listener failed to bind, so no export can arrive (see Flow sources).";
    if (st === "none") return "No flow data \u2014 the collector was not running during this window.";
    if (st === "prehist") return "No flow data \u2014 this window lies before the run history.";
    return "No " + what + " in this window.";
  }
  function setCoverage(node, c) {
    if (!node) return;
    node.textContent = coverageText(c);
    var tip = coverageTip(c);
    if (tip) node.setAttribute("title", tip); else node.removeAttribute("title");
  }

  /* ---- names ---- */
  var AF = { 10: "AF11", 12: "AF12", 14: "AF13", 18: "AF21", 20: "AF22", 22: "AF23", 26: "AF31", 28: "AF32",
    30: "AF33", 34: "AF41", 36: "AF42", 38: "AF43" };
  function dscpName(v) {
    if (v === 0) return "BE";
    if (v === 46) return "EF";
    if (v === 44) return "VA";
    if (v % 8 === 0 && v <= 56) return "CS" + v / 8;
    if (AF[v]) return AF[v];
    return "DSCP " + v;
  }
  function protoName(p) {
    return { 6: "TCP", 17: "UDP", 33: "DCCP", 132: "SCTP" }[p] || "Protocol " + p;
  }
  var CC_WORDS = { private: "Private address", loopback: "Loopback", linklocal: "Link-local", "link-local": "Link-local",
    multicast: "Multicast", reserved: "Reserved range", unknown: "Not in the country database", nodb: "No country database" };
  function countryName(cc, geo) {
    if (cc && cc.length === 2 && geo && geo.names && geo.names[cc]) return geo.names[cc];
    if (CC_WORDS[cc]) return CC_WORDS[cc];
    return cc || "Not in the country database";
  }

  /* ---- flow sources ---- */
  var STATUS = {
    receiving: ["Receiving", "Flow records arrive and are analysed.", "fl-st-receiving"],
    awaiting: ["Packets, no records", "Packets arrive but held no flow records yet (templates may still be missing).", ""],
    unrecognized: ["Not recognized", "Packets arrive but are not NetFlow, IPFIX or sFlow.", "fl-st-unrecognized"],
    idle: ["Idle", "The exporter has sent nothing recently.", ""],
    silent: ["Silent", "The exporter stopped sending.", "fl-st-silent"],
    off: ["Collection off", "Collection of this exporter is turned off in the exporter settings.", "fl-st-off"]
  };
  function listenerLine(a) {
    var node = $("[data-fl-listen]");
    clear(node);
    var ls = a.listeners || [];
    if (!ls.length) {
      node.textContent = "No flow listener is turned on. The listeners are set in Settings > Flow collection.";
      return;
    }
    ls.forEach(function (l, i) {
      if (i) node.appendChild(doc.createTextNode("   \u00b7   "));
      var head = String(l.proto || "").toUpperCase() + " :" + l.port + " ";
      if (l.bound) node.appendChild(el("span", null, head + "\u2713 listening since " + hhmm(l.since)));
      else node.appendChild(el("span", { "class": "bad" }, head + "\u2717 " + (l.detail || "bind failed") + " at " + hhmm(l.since)));
    });
    if (a.exporters_over_cap > 0) {
      var n = a.exporters_over_cap;
      node.appendChild(doc.createTextNode("   \u00b7   " + (n >= a.exporters_over_cap_max ? "at least " : "") + n +
        " more sender" + (n === 1 ? "" : "s") + " than this server can track (" + a.exporters_max + ")"));
    }
  }
  function collectOff(addr) {
    var rows = (state.receiver && state.receiver.exporter_cfg && state.receiver.exporter_cfg.rows) || [];
    for (var i = 0; i < rows.length; i++) if (rows[i].addr === addr && rows[i].collect === 0) return true;
    return false;
  }
  function deviceLink(did, text) {
    if (Number(did) > 0) return el("a", { href: "/device?did=" + Number(did) }, text);
    return doc.createTextNode(text);
  }
  function drawSources(a) {
    listenerLine(a);
    var exps = (a.exporters || []).slice().sort(function (x, y) { return (y.last_seen || 0) - (x.last_seen || 0); });
    var body = clear($("[data-fl-src-rows]"));
    var bound = (a.listeners || []).some(function (l) { return l.bound; });
    var empty = $("[data-fl-src-empty]");
    empty.textContent = !exps.length && (a.listeners || []).length && !bound ?
      "Flow listener failed to bind \u2014 no packets can arrive on this server until the port is free." :
      "No flow packets have been received on any listener yet.";
    show(empty, !exps.length);
    show($("[data-fl-src-table]"), exps.length > 0);
    exps.forEach(function (x) {
      var tr = el("tr");
      var td = el("td");
      td.appendChild(deviceLink(x.did, x.device && x.device !== x.exporter ? x.device + " (" + x.exporter + ")" : x.exporter));
      tr.appendChild(td);
      cell(tr, String(x.proto || "").toUpperCase());
      cell(tr, x.packets, "num");
      cell(tr, x.records, "num");
      var nt = cell(tr, x.no_template || 0, "num");
      if (x.no_template > 0) nt.setAttribute("title", "Datagrams with flows under a template that had not come yet: those flows are not counted.");
      cell(tr, x.unrecognized || 0, "num");
      var st = STATUS[collectOff(x.exporter) ? "off" : x.status] || [x.status, "", ""];
      var label = st[0] === "Silent" ? "Silent since " + hhmm(x.last_seen) : st[0];
      var s = cell(tr, label, st[2]);
      if (st[1]) s.setAttribute("title", st[1]);
      cell(tr, x.last_seen ? dayTime(x.last_seen) : "");
      body.appendChild(tr);
    });
    var probes = clear($("[data-fl-probe-src]"));
    if (a.probes_read === "failed") {
      probes.appendChild(el("p", { "class": "fl-note" }, "The remote probes could not be read: " +
        (a.probes_message || "the product database could not be read") + "."));
    }
    (a.probes || []).forEach(function (p) {
      var h = p.health || {};
      var f = h.flow || {};
      var text = "Probe " + p.name + " \u2014 ";
      if (f.enabled === false) text += "flow collection off";
      else text += "NetFlow :" + (f.nf_port || 0) + (f.nf_bound ? " listening" : "") + ", sFlow :" + (f.sf_port || 0) +
        (f.sf_bound ? " listening" : "");
      if (p.status === "offline") text += " [offline \u2014 last report " + (h.ts ? dayTime(h.ts) : "none") + "]";
      probes.appendChild(el("p", { "class": "fl-note" }, text));
    });
    drawUnknown(a);
    drawExporterSettings(a);
  }
  function message(addr, text) {
    state.messages[addr] = text;
    if (state.receiver) { drawUnknown(state.receiver); drawExporterSettings(state.receiver); }
  }
  function drawUnknown(a) {
    var senders = ((a.unmonitored_exporters && a.unmonitored_exporters.senders) || []).slice();
    var listed = {};
    senders.forEach(function (s) { listed[s.addr] = true; });
    // a sender acted on stays listed with the answer after it left the list
    Object.keys(state.acted).forEach(function (addr) { if (!listed[addr]) senders.push({ addr: addr, done: true }); });
    var box = $("[data-fl-unknown]");
    var list = clear($("[data-fl-unknown-rows]"));
    show(box, senders.length > 0);
    senders.forEach(function (s) {
      var li = el("li", { "data-fl-sender": s.addr });
      li.appendChild(el("code", null, s.addr));
      if (!s.done) li.appendChild(doc.createTextNode(" " + String(s.proto || "").toUpperCase() + ", " + s.count +
        (s.count === 1 ? " packet" : " packets")));
      if (canAct && !s.done) {
        var en = el("button", { type: "button", "data-fl-enable": "" }, "Enable");
        en.addEventListener("click", function () { enableSender(s.addr, en); });
        var ig = el("button", { type: "button", "data-fl-ignore": "" }, "Ignore");
        ig.addEventListener("click", function () { setCollect(s.addr, 0, ig); });
        li.appendChild(en);
        li.appendChild(ig);
      }
      if (state.messages[s.addr]) li.appendChild(el("span", { "class": "fl-msg", "data-fl-msg": "" }, state.messages[s.addr]));
      list.appendChild(li);
    });
    // the different senders the list dropped to make room ("about" when
    // the service estimates them)
    var more = (a.unmonitored_exporters && a.unmonitored_exporters.more) || 0;
    if (more > 0) {
      list.appendChild(el("li", { "class": "fl-more", "data-fl-unknown-more": "" }, "\u2026 and " +
        (a.unmonitored_exporters.more_estimated ? "about " : "") + more + " more sender" + (more === 1 ? "" : "s") +
        " not listed (the list keeps the " + senders.filter(function (s) { return !s.done; }).length +
        " seen last)"));
    }
  }
  function enableSender(addr, button) {
    button.disabled = true;
    state.acted[addr] = true;
    NV.postForm("/api/flows/enable", { addr: addr }, function (err, r) {
      button.disabled = false;
      if (err && err.status === 403) return message(addr, "Your account cannot enable flow sources (it needs the mid tier or above).");
      if (err || !r) return message(addr, "Flow from " + addr + " could not be enabled (" + (err ? err.message : "no answer") + ")");
      if (r.ok && r.already) return message(addr, "Flow from " + addr + " is already enabled; it is analyzed from its next packet.");
      if (r.ok) {
        message(addr, "Enabled: " + addr + " is a monitored device now; its flow data is analyzed from its next packet.");
        return loadReceiver();
      }
      message(addr, NV.serverText(r, "Flow from " + addr + " could not be enabled: the service gave no reason."));
    });
  }
  function writeAnswer(addr, err, r) {
    if (err && err.status === 403) return isSenior ? "Your account cannot change this setting." :
      "Your account cannot change exporter settings (it needs the " + "mid tier or above; the sampling rate needs senior).";
    if (err || !r) return "Nothing was saved for " + addr + " (" + (err ? err.message : "no answer") + ").";
    if (!r.ok && r.error === "bad_addr") return "Nothing was saved: " + addr + " is not an exporter address.";
    if (!r.ok) return r.message || "Nothing was saved for " + addr + ".";
    if (r.applied === false) return r.message || "Saved; it applies after the next settings reload.";
    if (r.changed === false) return "Nothing changed for " + addr;
    return "Saved for " + addr + ".";
  }
  function setCollect(addr, on, button) {
    button.disabled = true;
    if (button.hasAttribute("data-fl-ignore")) state.acted[addr] = true;
    NV.postForm("/api/flows/exporter/collect", { addr: addr, collect: on }, function (err, r) {
      button.disabled = false;
      message(addr, writeAnswer(addr, err, r));
      loadReceiver();
    });
  }
  function setSampling(addr, rate, button) {
    button.disabled = true;
    NV.postForm("/api/flows/exporter/sampling", { addr: addr, rate: rate }, function (err, r) {
      button.disabled = false;
      message(addr, writeAnswer(addr, err, r));
      loadReceiver();
    });
  }
  function drawExporterSettings(a) {
    var cfg = (a.exporter_cfg && a.exporter_cfg.rows) || [];
    var byAddr = {};
    (a.exporters || []).forEach(function (x) { byAddr[x.exporter] = { addr: x.exporter, seen: x, cfg: null }; });
    cfg.forEach(function (c) { (byAddr[c.addr] = byAddr[c.addr] || { addr: c.addr, seen: null }).cfg = c; });
    var rows = Object.keys(byAddr).map(function (k) { return byAddr[k]; });
    rows.sort(function (x, y) {
      var nx = (x.seen && x.seen.device) || x.addr, ny = (y.seen && y.seen.device) || y.addr;
      return nx < ny ? -1 : nx > ny ? 1 : 0;
    });
    var body = clear($("[data-fl-exp-rows]"));
    show($("[data-fl-exp-empty]"), !rows.length);
    show($("[data-fl-exp-table]"), rows.length > 0);
    $("[data-fl-exp-say]").textContent = canAct ? "Turn collection off for an exporter whose data should be dropped" +
      (isSenior ? ", or set the sampling rate its packets do not carry." : ".") : "";
    rows.forEach(function (r) {
      var tr = el("tr", { "data-fl-exp": r.addr });
      cell(tr, r.addr);
      var dev = el("td");
      if (r.seen && r.seen.device) dev.appendChild(deviceLink(r.seen.did, r.seen.device));
      else dev.textContent = r.seen ? "No device" : "No recent flow from it";
      tr.appendChild(dev);
      var on = !r.cfg || r.cfg.collect !== 0;
      var col = cell(tr, on ? "Collected" : "Collection off");
      if (canAct) {
        var b = el("button", { type: "button", "data-fl-collect": on ? "0" : "1" }, on ? "Turn off" : "Turn on");
        b.addEventListener("click", function () { setCollect(r.addr, on ? 0 : 1, b); });
        col.appendChild(b);
      }
      var rate = r.cfg && r.cfg.sampling > 0 ? r.cfg.sampling : 0;
      var samp = cell(tr, rate ? "1 in " + rate : "As the packets say");
      samp.setAttribute("data-fl-sampling", "");
      if (isSenior) {
        var input = el("input", { type: "text", inputmode: "numeric", size: "7", "aria-label": "Sampling rate for " + r.addr,
          value: rate ? String(rate) : "" });
        var set = el("button", { type: "button", "data-fl-sampling-set": "" }, "Set");
        set.addEventListener("click", function () { setSampling(r.addr, input.value.trim(), set); });
        samp.appendChild(input);
        samp.appendChild(set);
      }
      var changed = cell(tr, r.cfg && r.cfg.changed_at ? "Changed " + dayTime(r.cfg.changed_at) : "Default");
      if (state.messages[r.addr]) changed.appendChild(el("div", { "class": "fl-note", "data-fl-msg": "" }, state.messages[r.addr]));
      body.appendChild(tr);
    });
  }
  function loadReceiver() {
    NV.get("/api/flows/receiver", function (err, a) {
      if (err || !a) {
        $("[data-fl-listen]").textContent = "The flow receiver could not be read this time.";
        return;
      }
      takeClock(a);
      state.receiver = a;
      drawSources(a);
    });
  }

  /* ---- figures ---- */
  function figureQuery() {
    var q = "since=" + Math.max(0, serverNow() - state.range);
    if (state.exporter) q += "&exporter=" + encodeURIComponent(state.exporter);
    if (state.site !== "0") q += "&pbid=" + encodeURIComponent(state.site);
    return q;
  }
  function heatStep(range) {
    if (range === 3600) return 60;
    if (range === 21600) return 300;
    if (range === 86400 || range === 604800) return 3600;
    var steps = [60, 300, 3600, 21600, 86400];
    for (var i = 0; i < steps.length; i++) if (Math.ceil(range / steps[i]) <= 168) return steps[i];
    return 86400;
  }
  function addExporterOption(addr) {
    var sel = doc.getElementById("flp-exporter");
    if (!addr || !/^(\d{1,3}\.){3}\d{1,3}$|:/.test(addr)) return;
    for (var i = 0; i < sel.options.length; i++) if (sel.options[i].value === addr) return;
    sel.appendChild(el("option", { value: addr }, addr));
  }

  function drawStrips(host, answer, keyOf, labelOf, valueOf) {
    clear(host);
    if (!answer || !answer.ok) return 0;
    var series = {}, order = [];
    answer.cells.forEach(function (c) {
      var k = keyOf(c);
      if (!series[k]) { series[k] = { label: labelOf(c), cells: {}, total: 0 }; order.push(k); }
      series[k].cells[c.t] = (series[k].cells[c.t] || 0) + valueOf(c);
      series[k].total += valueOf(c);
    });
    order.sort(function (x, y) { return series[y].total - series[x].total; });
    var max = 0;
    order.forEach(function (k) { Object.keys(series[k].cells).forEach(function (t) { max = Math.max(max, series[k].cells[t]); }); });
    var reason = coverageState(answer.coverage) === "unknown" ? "unknown" : "norec";
    order.slice(0, 25).forEach(function (k) {
      var s = series[k];
      host.appendChild(el("span", { "class": "fl-strip-label", title: s.label }, s.label));
      var strip = el("span", { "class": "fl-strip", role: "img", "aria-label": s.label + ": " + bytes(s.total) });
      for (var t = answer.since; t < answer.until; t += answer.step) {
        var v = s.cells[t];
        var span;
        if (v != null) {
          var level = max > 0 ? 0.15 + 0.85 * v / max : 0.15;
          span = el("span", { title: dayTime(t) + " " + bytes(v), style: "background: rgba(33, 102, 172, " + level.toFixed(2) + ")" });
        } else {
          span = el("span", { "class": reason, title: dayTime(t) + " no flow records" });
        }
        strip.appendChild(span);
      }
      host.appendChild(strip);
      host.appendChild(el("span", { "class": "num" }, bytes(s.total)));
    });
    return order.length;
  }
  function heat(kind, extra, done) {
    NV.get("/api/flows/heat?kind=" + kind + extra + "&step=" + heatStep(state.range) + "&" + figureQuery(), function (err, a) {
      if (!err && a) takeClock(a);
      state.heat[kind] = err ? null : a;
      done(err, a);
    });
  }
  function exporterLabel(c) {
    if (c.device && c.device !== c.exporter) return c.device + " (" + c.exporter + ")";
    return c.exporter || "remote sites (summaries)";
  }

  function loadTalkers() {
    NV.get("/api/flows/talkers?limit=25&countries=1&" + figureQuery(), function (err, a) {
      var rows = clear($("[data-flp-rows]"));
      var empty = $("[data-flp-empty]");
      if (err || !a || !a.ok) {
        empty.textContent = "Top talkers could not be read this time.";
        show(empty, true);
        show($("[data-flp-table]"), false);
        drawCountries(null);
        return;
      }
      takeClock(a);
      setCoverage($("[data-flp-cov]"), a.coverage);
      var list = (a.talkers || []).slice(0, 25);
      empty.textContent = emptyText(a.coverage, "talkers");
      show(empty, !list.length);
      show($("[data-flp-table]"), list.length > 0);
      var since = $("[data-flp-since]");
      var from = serverNow() - state.range;
      show(since, a.detail_since > from);
      if (a.detail_since > from) since.textContent = "Talkers, conversations and the per-minute list cover the flow history, since " +
        dayTime(a.detail_since) + "; the hourly totals cover the whole range.";
      var summed = $("[data-flp-summed]");
      show(summed, !!a.exporters_summed);
      if (a.exporters_summed) summed.textContent = "With All exporters, traffic that several exporters saw is counted once " +
        "by each of them: a row that says \u201csum over N exporters\u201d adds the same packets up to N times, and its " +
        "busiest exporter\u2019s figure is the closer one. Pick an exporter above to count each packet once.";
      list.forEach(function (t) {
        var tr = el("tr");
        cell(tr, t.addr);
        cell(tr, countryName(t.cc, a.geo));
        var traffic = cell(tr, bytes(t.bytes), "num");
        if (t.exporters > 1 && t.busiest) {
          traffic.appendChild(el("span", { "class": "fl-sub", "data-flp-summed-row": "" }, "sum over " + t.exporters +
            " exporters; busiest " + bytes(t.busiest.bytes) + " (" + t.busiest.exporter + ")"));
        }
        cell(tr, t.packets, "num");
        var td = el("td");
        var b = el("button", { type: "button", "data-flp-open": "" }, "Detail");
        b.addEventListener("click", function () { openAddress(t.addr, countryName(t.cc, a.geo)); });
        td.appendChild(b);
        tr.appendChild(td);
        rows.appendChild(tr);
      });
      drawCountries(a);
    });
  }
  /* "17 Jun 2026" of the country database's "2026-06-17". */
  function releaseDate(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || "");
    if (!m) return "";
    var months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
    return m[3] + " " + (months[+m[2] - 1] || m[2]) + " " + m[1];
  }
  /* Which country database placed the countries, of what date, with the
     credit its licence asks for. */
  function drawCountryCredit(geo) {
    var credit = clear($("[data-flp-geo-credit]"));
    if (!geo || geo.state !== "ok") return;
    var date = releaseDate(geo.release);
    credit.appendChild(doc.createTextNode(date ? "Countries from the country database of " + date + "." :
      "Countries from the country database (its date is not recorded)."));
    if (geo.credit === "dbip") {
      credit.appendChild(doc.createTextNode(" IP geolocation by "));
      credit.appendChild(el("a", { href: "https://db-ip.com" }, "DB-IP"));
      credit.appendChild(doc.createTextNode("."));
    }
  }
  function drawCountries(a) {
    var rows = clear($("[data-flp-geo-rows]"));
    var note = $("[data-flp-geo-note]");
    drawCountryCredit(a && a.geo);
    if (!a) { note.textContent = "Countries could not be read this time."; return; }
    if (a.geo && (a.geo.state === "absent" || a.geo.state === "unusable")) {
      show($("[data-flp-geo-table]"), false);
      note.textContent = "No usable country database was found, so traffic cannot be placed by country.";
      return;
    }
    var c = a.countries || { rows: [] };
    var total = c.sample_bytes || 0;
    var list = c.rows || [];
    /* An empty panel says why, as the others do. */
    show($("[data-flp-geo-table]"), list.length > 0);
    if (!list.length) {
      note.textContent = (a.talkers || []).length ?
        "No country in this window: the sampled talkers were not placed by country." :
        emptyText(a.coverage, "talkers to place by country");
      return;
    }
    list.slice(0, 25).forEach(function (r) {
      var tr = el("tr");
      cell(tr, countryName(r.cc, a.geo));
      cell(tr, r.cc && r.cc.length === 2 ? r.cc : "");
      cell(tr, bytes(r.bytes), "num");
      cell(tr, total > 0 ? (100 * r.bytes / total).toFixed(1) + "%" : "", "num");
      cell(tr, (c.beyond_cap && c.beyond_cap.addrs > 0 ? "at least " : "") + r.addrs, "num");
      rows.appendChild(tr);
    });
    if (list.length > 25) {
      var rest = list.slice(25).reduce(function (s, r) { return s + r.bytes; }, 0);
      var tr = el("tr");
      cell(tr, (list.length - 25) + " more countries");
      cell(tr, "");
      cell(tr, bytes(rest), "num");
      cell(tr, total > 0 ? (100 * rest / total).toFixed(1) + "%" : "", "num");
      cell(tr, "");
      rows.appendChild(tr);
    }
    note.textContent = "Shares are of the sampled bytes: the " + (c.topn || "") + " biggest talkers of each minute.";
  }
  function loadExporterHeat() {
    heat("exporter", "", function (err, a) {
      var say = $("[data-flp-heat-exp-say]");
      var table = clear($("[data-flp-heat-exp-table]"));
      var n = drawStrips($("[data-flp-heat-exp-strips]"), a, function (c) { return c.exporter; }, exporterLabel,
        function (c) { return c.a; });
      if (err || !a || !a.ok) { say.textContent = "Traffic by exporter could not be read this time."; return; }
      say.textContent = n ? "" : emptyText(a.coverage, "exporter traffic");
      var totals = {};
      a.cells.forEach(function (c) { totals[exporterLabel(c)] = (totals[exporterLabel(c)] || 0) + c.a; addExporterOption(c.exporter); });
      Object.keys(totals).forEach(function (k) {
        var tr = el("tr");
        cell(tr, k);
        cell(tr, bytes(totals[k]), "num");
        table.appendChild(tr);
      });
    });
  }
  function loadIfaces() {
    NV.get("/api/flows/ifaces?" + figureQuery(), function (err, a) {
      var rows = clear($("[data-flp-if-rows]"));
      var cov = $("[data-flp-if-cov]");
      if (err || !a || !a.ok) { cov.textContent = "Interfaces could not be read this time."; return; }
      setCoverage(cov, a.coverage);
      show($("[data-flp-if-join]"), !!a.join_failed);
      var sums = {}, order = [];
      (a.points || []).forEach(function (p) {
        var k = p.exporter + "|" + p.if;
        if (!sums[k]) { sums[k] = { p: p, in: 0, out: 0 }; order.push(k); }
        sums[k].in += p.in;
        sums[k].out += p.out;
        addExporterOption(p.exporter);
      });
      order.sort(function (x, y) { return (sums[y].in + sums[y].out) - (sums[x].in + sums[x].out); });
      if (!order.length) cov.textContent = emptyText(a.coverage, "interface traffic");
      order.forEach(function (k) {
        var s = sums[k], p = s.p;
        var tr = el("tr");
        var td = el("td");
        td.appendChild(deviceLink(p.did, p.device || p.exporter));
        tr.appendChild(td);
        cell(tr, p.name || "ifIndex " + p.if);
        cell(tr, p.speed > 0 ? bytesPerSecond(p.speed) : p.did > 0 ? "not known" : "");
        cell(tr, bytes(s.in), "num");
        cell(tr, bytes(s.out), "num");
        rows.appendChild(tr);
      });
    });
    heat("iface", "", drawIfaceHeat);
  }
  function bytesPerSecond(bits) {
    var units = ["bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"], v = bits, i = 0;
    while (v >= 1000 && i < units.length - 1) { v /= 1000; i++; }
    return (Math.round(v * 10) / 10) + " " + units[i];
  }
  function drawIfaceHeat() {
    var a = state.heat.iface;
    drawStrips($("[data-flp-heat-if-strips]"), a, function (c) { return c.exporter + "|" + c.if; },
      function (c) { return (c.device || c.exporter) + " " + (c.name || "ifIndex " + c.if); },
      function (c) { return state.dir === "in" ? c.a : c.b; });
  }
  function loadDscp() {
    NV.get("/api/flows/dscp?" + figureQuery() + "&apps=1", function (err, a) {
      var rows = clear($("[data-flp-dscp-rows]"));
      var apps = clear($("[data-flp-app-rows]"));
      var cov = $("[data-flp-dscp-cov]");
      if (err || !a || !a.ok) { cov.textContent = "QoS classes could not be read this time."; return; }
      setCoverage(cov, a.coverage);
      show(rows.closest("table"), (a.classes || []).length > 0);
      if (!(a.classes || []).length) cov.textContent = emptyText(a.coverage, "QoS class traffic");
      var total = (a.classes || []).reduce(function (s, c) { return s + c.bytes; }, 0);
      (a.classes || []).forEach(function (c) {
        var tr = el("tr");
        cell(tr, dscpName(c.dscp));
        cell(tr, c.dscp, "num");
        cell(tr, bytes(c.bytes), "num");
        cell(tr, total > 0 ? (100 * c.bytes / total).toFixed(1) + "%" : "", "num");
        cell(tr, c.packets, "num");
        rows.appendChild(tr);
      });
      var ap = a.apps || {};
      var list = ap.rows || [];
      var appTotal = list.reduce(function (s, r) { return s + r.bytes; }, 0);
      list.slice(0, 25).forEach(function (r) {
        var tr = el("tr");
        cell(tr, r.app || "Unclassified");
        cell(tr, protoName(r.proto) + (r.port ? " " + r.port : ""));
        cell(tr, bytes(r.bytes), "num");
        cell(tr, appTotal > 0 ? (100 * r.bytes / appTotal).toFixed(1) + "%" : "", "num");
        cell(tr, r.packets, "num");
        apps.appendChild(tr);
      });
      if (list.length > 25) {
        var rest = list.slice(25).reduce(function (s, r) { return s + r.bytes; }, 0);
        var tr = el("tr");
        cell(tr, "Other applications");
        cell(tr, "");
        cell(tr, bytes(rest), "num");
        cell(tr, appTotal > 0 ? (100 * rest / appTotal).toFixed(1) + "%" : "", "num");
        cell(tr, "");
        apps.appendChild(tr);
      }
      var appTable = $("[data-flp-app-rows]").closest("table");
      show(appTable, list.length > 0 || ap.state === "unavailable");
      var why = "";
      if (ap.state === "unavailable") {
        why = "Applications could not be read this time.";
      } else if (!list.length) {
        /* An empty panel says why, as the others do. */
        var from = serverNow() - state.range;
        if (ap.since > 0 && ap.since >= serverNow()) why = "No application traffic yet: applications are counted from now on.";
        else if (ap.since > from) why = "No application traffic since " + dayTime(ap.since) +
          ", when this server began to count applications; earlier traffic has none.";
        else if ((a.classes || []).length) why = "No application totals were recorded for this window\u2019s traffic.";
        else why = emptyText(a.coverage, "application traffic");
      }
      if (ap.summaries) why += (why ? " " : "") + "A remote site that sends summaries reports no applications; only records a probe forwards in full are classified.";
      $("[data-flp-app-note]").textContent = why;
    });
    heat("dscp", "", function (err, a) {
      drawStrips($("[data-flp-heat-dscp-strips]"), a, function (c) { return String(c.dscp); },
        function (c) { return dscpName(c.dscp) + " (" + c.dscp + ")"; }, function (c) { return c.a; });
    });
    heat("app", "", function (err, a) {
      drawStrips($("[data-flp-heat-app-strips]"), a, function (c) { return c.other ? "~other" : c.app + "|" + c.proto + "|" + c.port; },
        function (c) { return c.other ? "Other applications" : (c.app || "Unclassified") + (c.port ? " " + protoName(c.proto) + " " + c.port : ""); },
        function (c) { return c.a; });
    });
  }
  function loadWeek() {
    heat("week", "", function (err, a) {
      var host = clear($("[data-flp-heat-wk-host]"));
      var say = $("[data-flp-heat-wk-say]");
      if (err || !a || !a.ok) { say.textContent = "The week profile could not be read this time."; return; }
      var filled = (a.cells || []).some(function (c) { return c.kind === "value"; });
      var hour = serverNow() - serverNow() % 3600;
      say.textContent = "Average traffic per hour over the last " + a.weeks + " weeks, by weekday and hour (server time)." +
        (a.remote ? " Coverage of a remote site is not known here." : "") +
        (filled ? "" : " No finished hour of these weeks holds flow records yet: the profile fills hour by hour as hours " +
          "with flow end, the hour in progress (since " + hhmm(hour) + ") once it has ended at " + hhmm(hour + 3600) +
          "; grey cells are hours without records or before collection began.");
      var grid = el("div", { "class": "fl-week", role: "table", "aria-label": "Traffic by hour of the week" });
      grid.appendChild(el("span", { "class": "lbl" }, ""));
      for (var h = 0; h < 24; h++) grid.appendChild(el("span", { "class": "lbl" }, h % 3 === 0 ? two(h) : ""));
      var max = 0;
      a.cells.forEach(function (c) { max = Math.max(max, c.a); });
      var days = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];
      a.cells.forEach(function (c) {
        if (c.hour === 0) grid.appendChild(el("span", { "class": "lbl" }, days[c.dow - 1]));
        var tip = days[c.dow - 1] + " " + two(c.hour) + ":00 ";
        if (c.kind === "value") {
          var level = max > 0 ? 0.15 + 0.85 * c.a / max : 0.15;
          grid.appendChild(el("span", { "data-flp-wk-cell": "value", title: tip + bytes(c.a) + " per hour (" + c.n_rec + " of " + c.samples + " hours)",
            style: "background: rgba(33, 102, 172, " + level.toFixed(2) + ")" }));
        } else {
          grid.appendChild(el("span", { "class": c.kind, "data-flp-wk-cell": c.kind, title: tip + ({ norec: "no flow records", nobs: "collector not observing",
            prehist: "before the run history", unknown: "not known" }[c.kind] || c.kind) }));
        }
      });
      host.appendChild(grid);
    });
  }
  function openAddress(addr, country) {
    state.open = addr;
    var box = $("[data-flp-detail]");
    show(box, true);
    $("[data-flp-addr]").textContent = addr;
    $("[data-flp-addr-cc]").textContent = country || "";
    loadDetail();
    box.scrollIntoView({ block: "start" });
  }
  function loadDetail() {
    if (!state.open) return;
    var addr = state.open;
    NV.get("/api/flows/talker?addr=" + encodeURIComponent(addr) + "&" + figureQuery(), function (err, a) {
      var series = clear($("[data-flp-series]"));
      var conv = clear($("[data-flp-conv-rows]"));
      var note = $("[data-flp-series-note]");
      var say = $("[data-flp-conv-say]");
      if (err || !a || !a.ok) {
        note.textContent = "Per-minute figures could not be read this time.";
        say.textContent = "Conversations could not be read this time.";
        return;
      }
      var pts = a.series || [];
      note.textContent = pts.length ? "" : emptyText(a.coverage, "flow records of this address");
      pts.slice(-200).forEach(function (p) {
        var tr = el("tr");
        cell(tr, dayTime(p.ts));
        cell(tr, bytes(p.bytes), "num");
        cell(tr, p.packets, "num");
        series.appendChild(tr);
      });
      say.textContent = (a.conversations || []).length ? "" : "No conversations in this window.";
      var beyond = $("[data-flp-conv-beyond]");
      var b = a.beyond_list || {};
      var parts = [];
      if (b.conversations > 0) parts.push(bytes(b.bytes) + " in " + b.conversations + " more conversation" +
        (b.conversations === 1 ? "" : "s") + " beyond the " + (a.conversations || []).length + " listed");
      if (b.sent_below_cap > 0) parts.push(bytes(b.sent_below_cap) + " this address sent in conversations below each " +
        "minute\u2019s " + b.topn + " biggest, which are not kept one by one (Settings \u203a Flow collection, talkers kept per minute)");
      show(beyond, parts.length > 0);
      beyond.textContent = parts.length ? "Beyond the cap, not shown: " + parts.join("; and ") + "." : "";
      (a.conversations || []).forEach(function (c) {
        var out = c.src === addr;
        var tr = el("tr");
        cell(tr, out ? "sent to" : "received from");
        cell(tr, out ? c.dst : c.src);
        cell(tr, protoName(c.proto));
        cell(tr, c.dst_port, "num");
        cell(tr, dscpName(c.dscp));
        cell(tr, bytes(c.bytes), "num");
        cell(tr, c.packets, "num");
        conv.appendChild(tr);
      });
    });
    heat("addr", "&addr=" + encodeURIComponent(addr), function (err, a) {
      drawStrips($("[data-flp-heat-addr-strips]"), a, function (c) { return c.exporter; }, exporterLabel, function (c) { return c.a; });
    });
  }
  function refreshFigures() {
    loadTalkers();
    loadIfaces();
    loadDscp();
    loadExporterHeat();
    loadDetail();
    loadWeek();
  }

  /* ---- sites ---- */
  function loadSites(done) {
    NV.get("/api/flows/sites", function (err, a) {
      var sel = doc.getElementById("flp-site");
      var want = state.wantSite != null ? state.wantSite : state.site;
      if (!err && a && a.ok) {
        takeClock(a);
        while (sel.options.length > 1) sel.remove(1);
        var sites = a.sites || [];
        if (sites.length) sel.appendChild(el("option", { value: "-1" }, "All sites"));
        sites.forEach(function (s) {
          var name = s.name;
          if (s.flow === false) name += " (flow off)";
          else if (s.has_data === false) name += " (no data yet)";
          if (s.status === "offline") name += " [offline]";
          sel.appendChild(el("option", { value: String(s.pbid) }, name));
        });
      } else {
        /* Sites not read are said in the chooser, not left to look like none. */
        var why = NV.serverText(err ? err.answer : a, "they could not be read");
        while (sel.options.length > 1) sel.remove(1);
        sel.appendChild(el("option", { value: "", disabled: "disabled" }, "Remote sites not shown: " + why));
      }
      var offered = Array.prototype.some.call(sel.options, function (o) { return o.value === want; });
      state.site = offered ? want : "0";
      sel.value = state.site;
      state.wantSite = null;
      state.sitesLoaded = true;
      if (done) done();
    });
  }

  /* ---- start ---- */
  var params = new URLSearchParams(window.location.search);
  var ex = params.get("exporter");
  if (ex && /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.test(ex) &&
      ex.split(".").every(function (n) { return Number(n) <= 255; })) {
    addExporterOption(ex);
    state.exporter = ex;
    doc.getElementById("flp-exporter").value = ex;
  }
  var pb = params.get("pbid");
  if (pb && /^[0-9]{1,9}$/.test(pb)) state.wantSite = String(Number(pb));

  doc.getElementById("flp-site").addEventListener("change", function (e) { state.site = e.target.value; refreshFigures(); });
  doc.getElementById("flp-range").addEventListener("change", function (e) { state.range = Number(e.target.value); refreshFigures(); });
  doc.getElementById("flp-exporter").addEventListener("change", function (e) { state.exporter = e.target.value; refreshFigures(); });
  $("[data-flp-refresh]").addEventListener("click", function () { loadSites(refreshFigures); });
  Array.prototype.forEach.call(main.querySelectorAll("[data-flp-heat-dir]"), function (b) {
    b.addEventListener("click", function () {
      state.dir = b.getAttribute("data-flp-heat-dir");
      Array.prototype.forEach.call(main.querySelectorAll("[data-flp-heat-dir]"), function (o) {
        o.setAttribute("aria-pressed", o === b ? "true" : "false");
      });
      drawIfaceHeat();
    });
  });

  loadReceiver();
  window.setInterval(loadReceiver, 15000);
  if (state.wantSite != null) loadSites(refreshFigures);
  else { loadSites(null); refreshFigures(); }
})();
