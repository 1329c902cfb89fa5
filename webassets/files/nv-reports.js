/* The reports page: the period picker, the report views and their export
   links, filled from the report API. Every figure comes from the server's
   answer; a period that was not measured is shown as not measured, never as
   a clean one. Texts reach the page through textContent only. */
(function (global) {
  "use strict";

  var NV = global.NV;
  var doc = global.document;
  var state = { view: "health", length: 604800, to: 0, seq: 0, shown: null };
  var views = {};
  var TARGET = 99.9;

  function el(tag, attrs, text) {
    var e = doc.createElement(tag);
    if (attrs) Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text != null) e.textContent = String(text);
    return e;
  }

  function nowSeconds() { return Math.floor(Date.now() / 1000); }

  function range() {
    var to = state.to || nowSeconds();
    return { from: to - state.length, to: to };
  }

  function previousRange(r) {
    var length = r.to - r.from;
    return { from: r.from - length, to: r.from };
  }

  function query(type, r, extra) {
    return "/api/report?type=" + type + (extra || "") + "&from=" + r.from + "&to=" + r.to;
  }

  function pct(x) { return x == null || isNaN(x) ? "n/a" : Number(x).toFixed(2) + " %"; }

  /* The duration text of every page ("55 s", "2 m", "1 h 30 m"). */
  function duration(s) { return s == null ? "n/a" : NV.fmtValue(Number(s), "s"); }

  /* Times as every page reads them (NV.timeText): a day of the daily
     figures (UTC days) with its year, a time with its year (report periods
     span months). */
  function day(t) { return NV.timeText(t, "date", 0); }

  function when(t) { return NV.timeText(t, "year"); }

  function bytes(n) {
    n = Number(n) || 0;
    var units = ["B", "KB", "MB", "GB", "TB"];
    var i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return n.toFixed(i ? 1 : 0) + " " + units[i];
  }

  /* Fleet uptime over the measured device-seconds, or null. */
  function fleet(rows) {
    var covered = 0, down = 0, measured = 0, unmeasured = 0;
    rows.forEach(function (r) {
      if (r.avail_known) {
        covered += r.covered_s;
        down += r.downtime;
        measured++;
      } else {
        unmeasured++;
      }
    });
    return { uptime: covered > 0 ? (covered - down) * 100 / covered : null, measured: measured,
             unmeasured: unmeasured, covered: covered, down: down };
  }

  function card(box, label, value, hint) {
    var c = el("div", { "class": "rp-card" });
    c.appendChild(el("b", null, value));
    c.appendChild(el("span", null, label));
    if (hint) c.title = hint;
    box.appendChild(c);
  }

  function table(head, rows, numeric) {
    var t = el("table", { "class": "nv-table" });
    var thead = el("thead");
    var tr = el("tr");
    head.forEach(function (h, i) { tr.appendChild(el("th", numeric && numeric[i] ? { "class": "num" } : null, h)); });
    thead.appendChild(tr);
    t.appendChild(thead);
    var tbody = el("tbody");
    rows.forEach(function (cells) {
      var row = el("tr");
      cells.forEach(function (c, i) { row.appendChild(el("td", numeric && numeric[i] ? { "class": "num" } : null, c)); });
      tbody.appendChild(row);
    });
    t.appendChild(tbody);
    return t;
  }

  function section(body, title) {
    var s = el("div", { "class": "rp-section" });
    s.appendChild(el("h3", null, title));
    body.appendChild(s);
    return s;
  }

  function empty(box, text) { box.appendChild(el("p", { "class": "rp-empty" }, text)); }

  /* The watch note: how much of the period the service itself missed.
     period: the answer with the period's from and to. A run history that
     begins inside the period covers only its end: "observing for the whole
     period" beside a coverage of 0.10 % would contradict it. */
  function watchNote(body, watch, period) {
    if (!watch) return;
    var p;
    var from = period && period.from, to = period && period.to;
    var late = watch.since > 0 && from > 0 && to > from && watch.since - from > 60;
    var head = late ? "Norvane's run history begins " + when(watch.since) + ", so the first " +
      duration(watch.since - from) + " of this period cannot be said either way. " : "";
    if (watch.gap_s > 0) {
      var text = head + "Norvane itself was not observing for " + duration(watch.gap_s) + " of " +
        (late ? "the time since" : "this period");
      if (watch.blind_s > 0) text += " (" + duration(watch.blind_s) + " of it network-blind)";
      p = el("p", { "class": "rp-note", "data-rp-watch": "gap" }, text + "; that time is neither uptime nor downtime.");
    } else if (!watch.since) {
      p = el("p", { "class": "rp-note", "data-rp-watch": "unknown" },
        "Norvane holds no run history for this period, so whether it was observing cannot be said.");
    } else if (late) {
      p = el("p", { "class": "rp-note", "data-rp-watch": "late" },
        head + "It was observing for all of the " + duration(Math.max(0, to - watch.since)) + " since then.");
    } else {
      p = el("p", { "class": "rp-note rp-ok", "data-rp-watch": "ok" }, "Norvane itself was observing for the whole period.");
    }
    body.appendChild(p);
  }

  function failed(body, answer, err) {
    var text = err ? "The report could not be loaded (" + ((err.answer && err.answer.message) || err.message) + ")." :
      "The report could not be made: " + (answer ? NV.serverText(answer, "the service gave no reason") : "no answer") + ".";
    body.appendChild(el("p", { "class": "rp-note", "data-rp-error": "" }, text));
  }

  /* Runs the calls, then fills the body when they are all in and no newer
     load has started. */
  function load(urls, fill) {
    var seq = ++state.seq;
    var results = new Array(urls.length);
    var left = urls.length;
    var body = doc.querySelector("[data-rp-body]");
    urls.forEach(function (url, i) {
      NV.get(url, function (err, answer) {
        results[i] = { err: err, answer: answer };
        if (--left > 0 || seq !== state.seq) return;
        body.textContent = "";
        // A long report is made over several requests: say so and ask again.
        if (results.some(function (r) { return !r.err && r.answer && r.answer.preparing; })) {
          body.appendChild(el("p", { "class": "rp-status", "data-rp-preparing": "" },
            "This report is being prepared; it is shown here as soon as it is ready."));
          setTimeout(function () { if (seq === state.seq) load(urls, fill); }, 2000);
          return;
        }
        fill(body, results);
        body.setAttribute("data-rp-loaded", state.view);
      });
    });
  }

  function ok(result) { return !result.err && result.answer && result.answer.ok; }

  function deviceRows(rows) {
    return rows.map(function (r) {
      return [r.label, r.group || "", r.avail_known ? pct(r.uptime) : (r.avail_reason === "not_monitored" ? "not measured" : "unreadable"),
              pct(r.coverage_pct), r.avail_known ? String(r.outages) : "n/a", r.avail_known ? duration(r.downtime) : "n/a",
              String(r.critical + r.error + r.warning), String(r.open)];
    });
  }

  /* What the alert figures leave out: the built-in devices' alerts, which
     reports do not count. */
  function exemptNote(body, answer) {
    var x = answer && answer.exempt;
    if (!x || (!x.raised && !x.open)) return;
    var words = function (n, one, many) { return n + " " + (n === 1 ? one : many); };
    body.appendChild(el("p", { "class": "rp-note", "data-rp-exempt": "" },
      "Not counted here: the built-in devices (this server's own and its probes'), which reports leave out, raised " +
      words(x.raised, "alert", "alerts") + " in this period, " + x.open + " of them still open. The Alerts page lists them."));
  }

  views.health = function (r) {
    load([query("availability", r, "&extras=1"), query("availability", previousRange(r)),
          query("alerts", r), query("digest", r)], function (body, res) {
      if (!ok(res[0])) { failed(body, res[0].answer, res[0].err); return; }
      var a = res[0].answer;
      var f = fleet(a.rows);
      var prev = ok(res[1]) ? fleet(res[1].answer.rows) : { uptime: null };
      var raised = 0, open = 0;
      if (ok(res[2])) res[2].answer.rows.forEach(function (x) { raised += x.raised; open += x.open; });
      var cards = el("div", { "class": "rp-cards" });
      card(cards, "fleet uptime (measured time)", f.uptime == null ? "not measured" : pct(f.uptime));
      card(cards, "previous period", prev.uptime == null ? "not measured" : pct(prev.uptime));
      card(cards, "devices measured", f.measured + " of " + a.rows.length);
      card(cards, "alerts raised", String(raised));
      card(cards, "alerts open", String(open));
      card(cards, "median time to clear", a.ack && a.ack.cleared ? duration(a.ack.median_clear) : "n/a");
      body.appendChild(cards);
      if (ok(res[2])) exemptNote(body, res[2].answer);
      watchNote(body, a.watch, a);
      if (f.uptime == null) {
        body.appendChild(el("p", { "class": "rp-note" },
          "No availability figure for this period: nothing was measured. This is not a clean period; it is an unmeasured one."));
      }
      var s = section(body, "Devices");
      if (!a.rows.length) empty(s, "No monitored devices.");
      else s.appendChild(table(["Device", "Group", "Uptime", "Coverage", "Outages", "Downtime", "Alerts", "Open"],
        deviceRows(a.rows), [0, 0, 1, 1, 1, 1, 1, 1]));
    });
  };

  views.exec = function (r) {
    load([query("availability", r, "&extras=1"), query("availability", previousRange(r))], function (body, res) {
      if (!ok(res[0])) { failed(body, res[0].answer, res[0].err); return; }
      var a = res[0].answer;
      var f = fleet(a.rows);
      var prev = ok(res[1]) ? fleet(res[1].answer.rows) : { uptime: null };
      var cards = el("div", { "class": "rp-cards" });
      card(cards, "fleet uptime", f.uptime == null ? "not measured" : pct(f.uptime));
      card(cards, "change from previous period", f.uptime == null || prev.uptime == null ? "n/a" :
        (f.uptime - prev.uptime >= 0 ? "+" : "") + (f.uptime - prev.uptime).toFixed(2) + " pts");
      card(cards, "target " + TARGET + " %", f.uptime == null ? "not judged" : (f.uptime >= TARGET ? "met" : "missed"));
      var ack = a.ack || {};
      card(cards, "acknowledged within 15 min", ack.raised ? Math.round(ack.within15 * 100 / ack.raised) + " %" : "n/a");
      card(cards, "median time to acknowledge", ack.acked ? duration(ack.median_ack) : "n/a");
      body.appendChild(cards);
      watchNote(body, a.watch, a);
      var s = section(body, "Downtime per day");
      var bars = el("div", { "class": "rp-bars", "data-rp-days": String((a.days || []).length) });
      (a.days || []).forEach(function (d) {
        var b = el("div");
        if (d.downtime == null || !d.covered_s) {
          b.className = "rp-unknown";
          b.style.height = "100%";
          b.title = day(d.day) + ": not measured";
        } else {
          var up = (d.covered_s - d.downtime) * 100 / d.covered_s;
          b.style.height = Math.max(2, up) + "%";
          if (d.downtime > 0) b.className = "rp-down";
          b.title = day(d.day) + ": " + pct(up) + (d.worst ? ", worst " + d.worst : "");
        }
        bars.appendChild(b);
      });
      s.appendChild(bars);
      var risks = a.rows.filter(function (x) { return x.avail_known && x.uptime < TARGET; })
        .sort(function (x, y) { return x.uptime - y.uptime; }).slice(0, 5);
      var rs = section(body, "Risks");
      if (!risks.length) empty(rs, "No measured device is below the target.");
      else rs.appendChild(table(["Device", "Uptime", "Downtime"], risks.map(function (x) {
        return [x.label, pct(x.uptime), duration(x.downtime)];
      }), [0, 1, 1]));
    });
  };

  views.sla = function (r) {
    load([query("availability", r)], function (body, res) {
      if (!ok(res[0])) { failed(body, res[0].answer, res[0].err); return; }
      var a = res[0].answer;
      watchNote(body, a.watch, a);
      var groups = {};
      a.rows.forEach(function (x) {
        var g = x.group || "(no group)";
        var e = groups[g] = groups[g] || { covered: 0, down: 0, devices: 0, measured: 0 };
        e.devices++;
        if (x.avail_known) { e.measured++; e.covered += x.covered_s; e.down += x.downtime; }
      });
      var s = section(body, "Sites against the " + TARGET + " % target");
      var names = Object.keys(groups).sort();
      if (!names.length) empty(s, "No monitored devices.");
      else s.appendChild(table(["Site", "Devices measured", "Uptime", "Budget", "Used"], names.map(function (g) {
        var e = groups[g];
        var budget = e.covered * (100 - TARGET) / 100;
        return [g, e.measured + " of " + e.devices, e.covered ? pct((e.covered - e.down) * 100 / e.covered) : "not measured",
                e.covered ? duration(Math.floor(budget)) : "n/a", e.covered ? Math.round(e.down * 100 / Math.max(1, budget)) + " %" : "n/a"];
      }), [0, 1, 1, 1, 1]));
      var d = section(body, "Devices");
      if (a.rows.length) d.appendChild(table(["Device", "Group", "Uptime", "Coverage", "Outages", "Downtime", "Alerts", "Open"],
        deviceRows(a.rows), [0, 0, 1, 1, 1, 1, 1, 1]));
    });
  };

  views.alerts = function (r) {
    load([query("alerts", r), query("digest", r)], function (body, res) {
      if (!ok(res[0])) { failed(body, res[0].answer, res[0].err); return; }
      var rows = res[0].answer.rows.slice().sort(function (x, y) { return y.raised - x.raised; });
      var total = { raised: 0, critical: 0, error: 0, warning: 0, open: 0 };
      rows.forEach(function (x) { Object.keys(total).forEach(function (k) { total[k] += x[k]; }); });
      var cards = el("div", { "class": "rp-cards" });
      card(cards, "alerts raised", String(total.raised));
      card(cards, "critical", String(total.critical));
      card(cards, "error", String(total.error));
      card(cards, "warning", String(total.warning));
      card(cards, "still open", String(total.open));
      body.appendChild(cards);
      exemptNote(body, res[0].answer);
      watchNote(body, res[0].answer.watch, res[0].answer);
      var s = section(body, "Devices generating the noise");
      var noisy = rows.filter(function (x) { return x.raised > 0; });
      if (!noisy.length) empty(s, res[0].answer.exempt && res[0].answer.exempt.raised ?
        "No alert was raised in this period on the devices reports count." : "No alert was raised in this period.");
      else s.appendChild(table(["Device", "Address", "Raised", "Critical", "Error", "Warning", "Open"], noisy.map(function (x) {
        return [x.label, x.address, String(x.raised), String(x.critical), String(x.error), String(x.warning), String(x.open)];
      }), [0, 0, 1, 1, 1, 1, 1]));
      if (ok(res[1])) {
        var dg = res[1].answer;
        var kindNames = { 1: "syslog", 2: "trap", 3: "Windows event", 4: "availability", 5: "probe", 6: "flow" };
        var ks = section(body, "Events by kind");
        var kinds = Object.keys(dg.kinds);
        if (!kinds.length) empty(ks, "No event was stored in this period.");
        else ks.appendChild(table(["Kind", "Events"], kinds.map(function (k) {
          return [kindNames[k] || "kind " + k, String(dg.kinds[k])];
        }), [0, 1]));
        var ns = section(body, "Notifications");
        if (!dg.notifications.length) empty(ns, "No notification was attempted in this period.");
        else ns.appendChild(table(["Channel", "Type", "Sent", "Failed", "Queued"], dg.notifications.map(function (n) {
          return [n.name, n.ntype, String(n.sent), String(n.failed), String(n.queued)];
        }), [0, 0, 1, 1, 1]));
      }
    });
  };

  views.traffic = function (r) {
    load([query("traffic", r, "&limit=8")], function (body, res) {
      var t = res[0].answer;
      if (res[0].err || !t) { failed(body, t, res[0].err); return; }
      if (!t.ok) {
        body.appendChild(el("p", { "class": "rp-note", "data-rp-traffic": t.error },
          t.error === "flow store not available" ?
            "Flow collection is not active on this server, so this period was not measured at all; the emptiness is this server's, not the network's." :
            "The traffic report could not be made: " + t.error + "."));
        return;
      }
      watchNote(body, t.watch, t);
      var s = section(body, "Top talkers");
      if (!t.talkers.length) empty(s, "No flow export arrived in this period.");
      else s.appendChild(table(["Address", "Bytes", "Packets"], t.talkers.map(function (x) {
        return [x.addr, bytes(x.bytes), String(x.packets)];
      }), [0, 1, 1]));
      var c = section(body, "Conversations");
      if (t.conversations.length) c.appendChild(table(["Source", "Destination", "Protocol", "Port", "Bytes"], t.conversations.map(function (x) {
        return [x.src, x.dst, String(x.proto), String(x.dst_port), bytes(x.bytes)];
      }), [0, 0, 1, 1, 1]));
      if (t.flow_detail_note) body.appendChild(el("p", { "class": "rp-status" }, t.flow_detail_note));
    });
  };

  views.capacity = function (r) {
    load([query("sensors", r, "&limit=500"), query("sensors", previousRange(r), "&limit=500")], function (body, res) {
      var now = res[0].answer;
      if (res[0].err || !now) { failed(body, now, res[0].err); return; }
      if (!now.ok) {
        body.appendChild(el("p", { "class": "rp-note" }, now.error === "no poll data yet" ?
          "This server has no poll store yet, so nothing here was measured." : "The sensor report could not be made: " + now.error + "."));
        return;
      }
      watchNote(body, now.watch, now);
      var before = {};
      if (ok(res[1])) res[1].answer.rows.forEach(function (x) { before[x.did + "|" + x.metric] = x; });
      var s = section(body, "Sensors");
      if (!now.rows.length) { empty(s, "No sensor produced a sample in this period."); return; }
      var rows = now.rows.map(function (x) {
        var p = before[x.did + "|" + x.metric];
        var trend = p && p.avg != null && x.avg != null ? (x.avg - p.avg >= 0 ? "+" : "") + (x.avg - p.avg).toFixed(2) : "n/a";
        return [x.device, x.label || x.metric, x.avg == null ? "n/a" : x.avg.toFixed(2), x.max == null ? "n/a" : x.max.toFixed(2),
                trend, x.coverage_pct == null ? "n/a" : x.coverage_pct.toFixed(1) + " %", when(x.last_ts)];
      });
      s.appendChild(table(["Device", "Sensor", "Average", "Peak", "Trend", "Coverage", "Last sample"], rows, [0, 0, 1, 1, 1, 1, 0]));
    });
  };

  views.inventory = function (r) {
    load(["/api/report/devices", query("sensors", r, "&limit=500")], function (body, res) {
      if (!ok(res[0])) { failed(body, res[0].answer, res[0].err); return; }
      var devices = res[0].answer.devices;
      var per = {};
      var sensors = ok(res[1]) ? res[1].answer.rows : [];
      sensors.forEach(function (x) { per[x.did] = (per[x.did] || 0) + 1; });
      var cards = el("div", { "class": "rp-cards" });
      card(cards, "monitored devices", String(devices.length));
      card(cards, "series with samples", String(sensors.length));
      body.appendChild(cards);
      var s = section(body, "Monitored devices");
      if (!devices.length) empty(s, "No monitored devices.");
      else s.appendChild(table(["Device", "Series with samples"], devices.map(function (d) {
        return [d.name, String(per[d.did] || 0)];
      }), [0, 1]));
    });
  };

  var PERIODS = { daily: "Daily", weekly: "Weekly", monthly: "Monthly" };
  var TYPES = { availability: "Availability & alerts", sensors: "Sensor performance", traffic: "Traffic summary",
                digest: "Events & notifications" };
  var DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];

  function pad2(n) { return (n < 10 ? "0" : "") + n; }

  function scheduleWhen(s) {
    var at = pad2(s.at_hour) + ":00";
    if (s.period === "weekly") return "Weekly, " + (DAYS[s.dow] || "day " + s.dow) + " " + at;
    if (s.period === "monthly") return "Monthly, day " + Math.min(28, Math.max(1, s.dom)) + " " + at;
    return (PERIODS[s.period] || s.period) + " " + at;
  }

  function option(select, value, text, selected) {
    var o = el("option", { value: value }, text);
    if (selected) o.selected = true;
    select.appendChild(o);
  }

  function field(form, label, control) {
    var l = el("label", null, label);
    l.appendChild(control);
    form.appendChild(l);
    return control;
  }

  /* A refusal in words: the tier, a known error code, or the failure. */
  function refusalText(err, answer) {
    if (err && err.status === 403) return "Changing schedules needs the mid tier or above.";
    if (err) return "The request failed (" + err.message + ").";
    if (answer && answer.error === "name_too_long") return NV.serverText(answer, "The report name is too long.");
    if (answer && answer.error === "bad_args") return "Fill in a name, a type, a period, an hour from 0 to 23 and a channel.";
    return answer && answer.error ? NV.serverText(answer, "Not done: the service gave no reason.") : "No answer.";
  }

  function scheduleForm(body, channels, status) {
    var s = section(body, "New schedule");
    var form = el("form", { "class": "rp-form", "data-rp-schedule-form": "" });
    var name = field(form, "Name", el("input", { type: "text", name: "rname", maxlength: "128", required: "" }));
    var type = field(form, "Report", el("select", { name: "rtype" }));
    Object.keys(TYPES).forEach(function (k) { option(type, k, TYPES[k]); });
    var period = field(form, "Every", el("select", { name: "period" }));
    Object.keys(PERIODS).forEach(function (k) { option(period, k, PERIODS[k]); });
    var hour = field(form, "At hour (local)", el("input", { type: "number", name: "at_hour", min: "0", max: "23", value: "7" }));
    var dow = field(form, "Day of the week (weekly)", el("select", { name: "dow" }));
    DAYS.forEach(function (d, i) { option(dow, String(i), d, i === 1); });
    var dom = field(form, "Day of the month (monthly, 1-28)", el("input", { type: "number", name: "dom", min: "1", max: "28", value: "1" }));
    var channel = field(form, "Channel", el("select", { name: "ncid" }));
    channels.forEach(function (c) {
      option(channel, String(c.ncid), c.name + " (" + c.ntype + (c.enabled ? "" : ", disabled") + ")");
    });
    var check = el("label", { "class": "rp-check" });
    var enabled = el("input", { type: "checkbox", name: "enabled", checked: "" });
    check.appendChild(enabled);
    check.appendChild(doc.createTextNode(" Enabled"));
    form.appendChild(check);
    var save = el("button", { type: "submit", "class": "st-btn", "data-rp-save": "" }, "Save schedule");
    form.appendChild(save);
    if (!channels.length) {
      save.disabled = true;
      save.title = "Add a notification channel first (Settings > Notifications).";
    }
    form.addEventListener("submit", function (ev) {
      ev.preventDefault();
      NV.postForm("/api/report/schedule/save", {
        rname: name.value, rtype: type.value, period: period.value, at_hour: hour.value, dow: dow.value,
        dom: dom.value, ncid: channel.value, enabled: enabled.checked ? "1" : "0"
      }, function (err, answer) {
        if (!err && answer && answer.ok) { show(); return; }
        status.className = "rp-note rp-failed";
        status.textContent = refusalText(err, answer);
      });
    });
    s.appendChild(form);
  }

  function scheduleAction(url, rsid, status, doneText) {
    NV.postForm(url, { rsid: rsid }, function (err, answer) {
      if (!err && answer && answer.ok) {
        if (doneText) {
          status.className = "rp-note rp-ok";
          status.textContent = doneText;
        }
        reloadSchedules(status);
        return;
      }
      status.className = "rp-note rp-failed";
      status.textContent = refusalText(err, answer);
    });
  }

  function fillSchedules(body, answer, status) {
    var names = {};
    answer.channels.forEach(function (c) { names[c.ncid] = c.name; });
    var s = section(body, "Schedules");
    s.setAttribute("data-rp-schedules", String(answer.schedules.length));
    if (!answer.schedules.length) {
      empty(s, "No report is scheduled yet.");
    } else {
      var t = table(["Name", "Report", "When", "Channel", "Last delivery", "Next due", ""], [], null);
      var tbody = t.querySelector("tbody");
      answer.schedules.forEach(function (x) {
        var row = el("tr", { "data-rsid": String(x.rsid) });
        row.appendChild(el("td", null, x.name));
        row.appendChild(el("td", null, TYPES[x.rtype] || x.rtype));
        row.appendChild(el("td", null, scheduleWhen(x) + (x.enabled ? "" : " (disabled)")));
        row.appendChild(el("td", null, names[x.ncid] || "channel " + x.ncid));
        var last = x.last_attempt ? x.last_status + ", " + when(x.last_attempt) : "never";
        var lastCell = el("td", x.last_status && x.last_status !== "sent" ? { "class": "rp-failed" } : null, last);
        if (x.last_error) lastCell.title = x.last_error;
        row.appendChild(lastCell);
        var due = x.due_at ? x.due_at + { daily: 86400, weekly: 604800, monthly: 2592000 }[x.period] : 0;
        row.appendChild(el("td", null, !x.due_at ? "never (invalid)" : !x.enabled ? "not while disabled" :
          x.due_at > x.last_sent ? "at the next cycle" : when(due)));
        var actions = el("td", { "class": "rp-actions" });
        var run = el("button", { type: "button", "class": "st-btn", "data-rp-run": String(x.rsid) }, "Run now");
        run.addEventListener("click", function () {
          scheduleAction("/api/report/schedule/run", x.rsid, status, "\u201c" + x.name + "\u201d was sent.");
        });
        var del = el("button", { type: "button", "class": "st-btn", "data-rp-delete": String(x.rsid) }, "Delete");
        del.addEventListener("click", function () {
          if (global.confirm && !global.confirm("Delete the schedule \u201c" + x.name + "\u201d?")) return;
          scheduleAction("/api/report/schedule/delete", x.rsid, status, null);
        });
        actions.appendChild(run);
        actions.appendChild(del);
        row.appendChild(actions);
        tbody.appendChild(row);
      });
      s.appendChild(t);
    }
  }

  function reloadSchedules(status) {
    NV.get("/api/report/schedules", function (err, answer) {
      var box = doc.querySelector("[data-rp-schedule-list]");
      if (!box) return;
      box.textContent = "";
      if (err || !answer || !answer.ok) { failed(box, answer, err); return; }
      fillSchedules(box, answer, status);
    });
  }

  views.scheduled = function () {
    load(["/api/report/schedules"], function (body, res) {
      if (!ok(res[0])) { failed(body, res[0].answer, res[0].err); return; }
      var status = el("p", { "class": "rp-status", "data-rp-schedule-status": "", role: "status" });
      body.appendChild(status);
      var list = el("div", { "data-rp-schedule-list": "" });
      body.appendChild(list);
      fillSchedules(list, res[0].answer, status);
      scheduleForm(body, res[0].answer.channels, status);
    });
  };

  function viewFacts(view) {
    var p = doc.querySelector('[data-rp-titles]').content.querySelector('[data-view="' + view + '"]');
    var parts = p.textContent.split("|");
    return { title: parts[0], subtitle: parts[1], type: p.getAttribute("data-type") };
  }

  function exportLinks(type, r) {
    var box = doc.querySelector("[data-rp-exports]");
    box.textContent = "";
    var none = "This report has no direct export; schedule it instead.";
    if (type) {
      box.appendChild(el("a", { href: "/api/report.csv?type=" + type + "&from=" + r.from + "&to=" + r.to,
                                "data-rp-csv": type, download: "" }, "CSV"));
    } else {
      box.appendChild(el("span", { title: none, "aria-disabled": "true", "data-rp-csv": "" }, "CSV"));
    }
    box.appendChild(el("a", { href: "/api/report.csv?type=availability&from=" + r.from + "&to=" + r.to,
                              "data-rp-csv": "availability", download: "" }, "Availability CSV"));
    /* The PDF is the text report of the type (the alert history's is the digest). */
    var pdfType = type === "alerts" ? "digest" : type;
    if (pdfType) {
      box.appendChild(el("a", { href: "/api/report.pdf?type=" + pdfType + "&from=" + r.from + "&to=" + r.to,
                                "data-rp-pdf": pdfType, download: "norvane-" + pdfType + ".pdf" }, "PDF"));
    }
  }

  function show() {
    var r = range();
    /* Earlier and later step from the period on the page, not from a
       "now" read again at the click. */
    state.shown = r;
    var facts = viewFacts(state.view);
    doc.querySelector("[data-rp-title]").textContent = facts.title;
    doc.querySelector("[data-rp-subtitle]").textContent = facts.subtitle;
    doc.querySelector("[data-rp-period]").textContent = when(r.from) + " \u2013 " + when(r.to);
    Array.prototype.forEach.call(doc.querySelectorAll("[data-rp-view]"), function (b) {
      b.setAttribute("aria-selected", b.getAttribute("data-rp-view") === state.view ? "true" : "false");
    });
    var periodic = state.view !== "scheduled";
    doc.querySelector("[data-rp-period]").hidden = !periodic;
    Array.prototype.forEach.call(doc.querySelectorAll("[data-rp-range], [data-rp-earlier], [data-rp-later]"), function (c) {
      c.disabled = !periodic;
    });
    if (periodic) exportLinks(facts.type, r);
    else doc.querySelector("[data-rp-exports]").textContent = "";
    var body = doc.querySelector("[data-rp-body]");
    body.removeAttribute("data-rp-loaded");
    views[state.view](r);
  }

  NV.ready(function () {
    var select = doc.querySelector("[data-rp-range]");
    state.length = Number(select.value);
    var wanted = (global.location.hash || "").replace("#", "");
    if (views[wanted]) state.view = wanted;
    select.addEventListener("change", function () {
      state.length = Number(select.value);
      state.to = 0;
      show();
    });
    doc.querySelector("[data-rp-earlier]").addEventListener("click", function () {
      state.to = (state.shown || range()).from;
      show();
    });
    doc.querySelector("[data-rp-later]").addEventListener("click", function () {
      var next = (state.shown || range()).to + state.length;
      state.to = next >= nowSeconds() ? 0 : next;
      show();
    });
    Array.prototype.forEach.call(doc.querySelectorAll("[data-rp-view]"), function (b) {
      b.addEventListener("click", function () {
        state.view = b.getAttribute("data-rp-view");
        if (global.history && global.history.replaceState) global.history.replaceState(null, "", "#" + state.view);
        show();
      });
    });
    show();
  });
})(window);
