/* nv-probes.js: the settings page's "Remote probes" card on nv-ui.js. It
   lists the probes from /api/probes (every 30 s while the page is visible,
   not while a scope or flow row is open or the focus is in the table) and
   posts the management actions. Every text of an answer is set with
   textContent. */
(function (global) {
  "use strict";
  var doc = global.document;
  var NV = global.NV;
  var panel = doc.querySelector("[data-probes-panel]");
  if (!panel || !NV) return;
  var rows = panel.querySelector("[data-probes-rows]");
  var msg = panel.querySelector("[data-probes-msg]");
  var gwmsg = panel.querySelector("[data-probes-gwmsg]");
  var msi = panel.querySelector("[data-probe-msi]");
  var zip = panel.querySelector("[data-probe-zip]");
  var pendingBox = panel.querySelector("[data-probes-pending]");
  var countsBox = panel.querySelector("[data-probes-counts]");
  var mint = panel.querySelector("[data-probe-mint]");
  var secretBox = panel.querySelector("[data-probe-secret]");
  var secretValue = panel.querySelector("[data-probe-secret-value]");
  var secretCopy = panel.querySelector("[data-probe-secret-copy]");
  var DOT = " \u00b7 ";
  var GW_OFF = "Gateway is OFF, so no probe can enroll: set the remote probe gateway port in the control panel's " +
    "General Settings and restart the service. Enrollment tokens and probe packages are offered once it listens.";
  var openExtra = null;  /* {pbid, kind, tr} */
  var last = null;

  function el(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = String(text);
    return e;
  }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
  function say(text, fail) {
    msg.textContent = text || "";
    msg.classList.toggle("st-fail", !!fail);
  }
  function words(n, one, many) { return n === 1 ? "1 " + one : n + " " + many; }
  function stamp(t) { return NV.timeText(t, "minute"); }
  function age(t) {
    if (!t) return "never";
    return NV.fmtValue(Math.max(0, Math.floor(Date.now() / 1000) - t), "s") + " ago";
  }
  // "10 m", "4.5 s": the size of a clock difference in ms, in the duration
  // text of every page.
  function skewSize(ms) { return NV.fmtValue(Math.abs(ms) / 1000, "s"); }
  function link(text, href) { var a = el("a", null, text); a.href = href; return a; }
  function button(text, fn) {
    var b = el("button", "st-btn", text);
    b.type = "button";
    b.addEventListener("click", fn);
    return b;
  }
  function failText(answer) {
    return NV.serverText(answer, "Failed: the service gave no reason.");
  }
  /* Posts and says the outcome; done(answer) after an "ok" answer. */
  function act(url, fields, sentence, done) {
    NV.postForm(url, fields, function (err, answer) {
      if (err) { say("Request failed.", true); return; }
      if (!answer || !answer.ok) { say(failText(answer), true); return; }
      say(sentence + (answer.message ? " " + answer.message : ""), false);
      if (done) done(answer);
    });
  }

  function gatewayLine(a) {
    /* The Linux probe's package always; the Windows installer only when
       this server ships one. */
    msi.hidden = !(a.gateway_on && a.windows_package);
    if (a.gateway_on) {
      gwmsg.textContent = "Gateway listening on port " + a.gateway_port + ".";
      [zip, msi].forEach(function (link) {
        link.removeAttribute("aria-disabled");
        link.removeAttribute("disabled");
        link.removeAttribute("title");
      });
      zip.title = "A zip for one Linux probe: this server's program, a configuration with a fresh one-shot enrollment secret, the CA certificate and a README.";
      mint.disabled = false;
      mint.removeAttribute("aria-disabled");
      mint.removeAttribute("title");
    } else {
      gwmsg.textContent = GW_OFF;
      [zip, msi].forEach(function (link) {
        link.setAttribute("aria-disabled", "true");
        link.setAttribute("disabled", "");
        link.title = GW_OFF;
      });
      /* A token no probe can use until the gateway listens is not offered. */
      mint.disabled = true;
      mint.setAttribute("aria-disabled", "true");
      mint.title = GW_OFF;
    }
  }
  function pendingBlock(a) {
    clear(pendingBox);
    var list = a.pending || [];
    if (!list.length) return;
    var box = el("div", "pr-pending");
    box.appendChild(el("div", null, "Pending probe packages and enrollment tokens:"));
    var ul = el("ul");
    list.forEach(function (p) {
      var line = (p.kind === "token" ? "Enrollment token minted " : "Downloaded ") + stamp(p.minted_at) +
        " by " + (p.by ? p.by : "user " + p.by_uid) + (p.from ? " from " + p.from : "") +
        "; no probe has connected with it yet (expires " + stamp(p.expires_at) + ").";
      ul.appendChild(el("li", null, line));
    });
    if (a.pending_more > 0) ul.appendChild(el("li", null, "... and " + a.pending_more + " more."));
    box.appendChild(ul);
    pendingBox.appendChild(box);
  }
  function countsLine(a) {
    clear(countsBox);
    if (!(a.probes || []).length) return;
    if (!a.local) { countsBox.textContent = "Device counts unavailable: the database could not be read."; return; }
    countsBox.appendChild(doc.createTextNode("This server found " + words(a.local.found, "device", "devices") + "; also seen by a probe: "));
    countsBox.appendChild(link(String(a.local.found_shared), "/devices?show=seenboth"));
  }
  function methodsLine(caps) {
    if (!caps || !Object.keys(caps).length) return "Methods not reported yet (no session since the probe enrolled)";
    if (!Array.isArray(caps.methods)) return "Methods not reported (probe build before this release)";
    return "Runs: " + (caps.methods.length ? caps.methods.join(", ") : "no sensor methods");
  }
  function healthText(h) {
    if (!h || h.at == null) return "\u2014";
    var parts = [];
    if (typeof h.cpu === "number" && h.mem_total > 0) {
      parts.push("cpu " + Math.round(h.cpu) + "%");
      parts.push(((h.mem || 0) / 1073741824).toFixed(1) + "/" + (h.mem_total / 1073741824).toFixed(1) + "G");
    }
    parts.push("spool " + (h.spool || 0));
    parts.push(Math.round(h.rate || 0) + "/min");
    if (h.flow && h.flow.on) {
      var n = Array.isArray(h.flow.exporters) ? h.flow.exporters.length : (h.flow.exporters || 0);
      parts.push(n ? "flow " + n + (n > 1 ? " exporters" : " exporter") : "flow quiet");
    }
    if (h.flow && h.flow.raw) parts.push("raw" + (h.flow.raw_dropped > 0 ? " (" + h.flow.raw_dropped + " dropped)" : ""));
    return parts.join(DOT);
  }
  function versionCell(td, p, central) {
    if (!p.version) { td.textContent = "\u2014"; return; }
    if (p.version === central) { td.textContent = p.version; return; }
    td.textContent = p.version + " \u2192 " + central;
    td.title = "Probe runs " + p.version + "; central is " + central + ". " + (p.auto_update ?
      "It updates itself over the enrolled link on its next session." :
      "Auto-update is OFF for this probe; turn it on to let central push the new binary.");
  }

  function closeExtra() {
    if (openExtra && openExtra.tr.parentNode) openExtra.tr.parentNode.removeChild(openExtra.tr);
    openExtra = null;
  }
  function extraRow(after, pbid, kind) {
    var same = openExtra && openExtra.pbid === pbid && openExtra.kind === kind;
    closeExtra();
    if (same) return null;
    var tr = el("tr", "pr-extra");
    tr.setAttribute("data-probe-extra", kind);
    var td = el("td");
    td.colSpan = 8;
    tr.appendChild(td);
    after.parentNode.insertBefore(tr, after.nextSibling);
    openExtra = { pbid: pbid, kind: kind, tr: tr };
    return td;
  }
  function scopeRow(td, p) {
    clear(td);
    td.appendChild(el("div", null, "Discovery sweeps this probe runs:"));
    var chips = el("div");
    chips.textContent = "Loading\u2026";
    td.appendChild(chips);
    var form = el("div", "pr-form");
    var input = el("input");
    input.type = "text";
    input.placeholder = "e.g. 10.20.0.0/24";
    input.setAttribute("aria-label", "Scope to add");
    form.appendChild(input);
    form.appendChild(button("Add", function () {
      var v = input.value.trim();
      if (!v) return;
      act("/api/probe/scope/add", { pbid: p.pbid, cidr: v }, "Scope added; the probe's plan updates automatically.",
        function () { scopeRow(td, p); });
    }));
    td.appendChild(form);
    NV.get("/api/probe/scopes?pbid=" + encodeURIComponent(p.pbid), function (err, answer) {
      clear(chips);
      if (err || !answer || !answer.ok) {
        var why = NV.serverText(err ? err.answer : answer, "");
        chips.textContent = "Could not load scopes" + (why ? ": " + why : "") + ".";
        return;
      }
      if (!answer.scopes.length) { chips.textContent = "none"; return; }
      answer.scopes.forEach(function (s) {
        /* A stored scope the probe cannot sweep says so on its chip. */
        var chip = el("span", "pr-chip" + (s.problem ? " pr-chip-bad" : ""), s.cidr);
        if (s.problem) {
          chip.setAttribute("data-probe-scope-problem", "");
          chip.appendChild(el("span", "pr-chip-why", " \u2014 " + s.problem));
        }
        var rm = el("button", null, "\u00d7");
        rm.type = "button";
        rm.setAttribute("aria-label", "Remove " + s.cidr);
        rm.addEventListener("click", function () {
          act("/api/probe/scope/del", { scid: s.scid }, "Scope removed; the probe's plan updates automatically.",
            function () { scopeRow(td, p); });
        });
        chip.appendChild(rm);
        chips.appendChild(chip);
      });
    });
    input.focus();
  }
  function number(label, value, min, max) {
    var wrap = el("label", null, label + " ");
    var i = el("input");
    i.type = "number";
    i.min = min;
    i.max = max;
    i.value = value;
    wrap.appendChild(i);
    return { wrap: wrap, input: i };
  }
  function check(label, on) {
    var wrap = el("label");
    var i = el("input");
    i.type = "checkbox";
    i.checked = !!on;
    wrap.appendChild(i);
    wrap.appendChild(doc.createTextNode(label));
    return { wrap: wrap, input: i };
  }
  function flowRow(td, p) {
    var f = p.flow || {};
    var form = el("div", "pr-form");
    var enable = check(" collect flow at this probe ", f.enable);
    var nf = number("NetFlow", f.nf_port != null ? f.nf_port : 2055, 0, 65535);
    var sf = number("sFlow", f.sf_port != null ? f.sf_port : 6343, 0, 65535);
    var period = number("period s", f.period_s || 60, 30, 3600);
    var topn = number("top-N", f.topn || 10, 1, 200);
    var raw = check(" forward raw records ", f.ship_raw);
    [enable, nf, sf, period, topn, raw].forEach(function (x) { form.appendChild(x.wrap); });
    form.appendChild(button("Save", function () {
      var on = enable.input.checked;
      act("/api/probe/flowcfg", {
        pbid: p.pbid, enable: on ? "1" : "0", nf_port: nf.input.value, sf_port: sf.input.value,
        period_s: period.input.value, topn: topn.input.value, ship_raw: raw.input.checked ? "1" : "0"
      }, on ? "Flow collection enabled; a connected probe applies within ~20s. Point the site's exporters at the probe's address." :
        "Flow collection disabled for this probe.", function () { closeExtra(); load(); });
    }));
    td.appendChild(form);
    var addrs = p.addrs || [];
    if (addrs.length) td.appendChild(el("div", "pr-sub", (addrs.length > 1 ? "export targets " : "export target ") + addrs.join(", ")));
  }

  function probeRow(p, central) {
    var tr = el("tr");
    tr.setAttribute("data-pbid", p.pbid);
    var name = el("td");
    name.appendChild(el("strong", null, p.name || p.guid));
    var caps = p.capabilities || {};
    if (caps.npcap === false) {
      var badge = el("span", "st-chip st-warnchip", "no Npcap");
      badge.title = "Npcap is not installed on this probe's host: passive discovery (LLDP/CDP capture) is disabled at this site, while active discovery and polling still run. Installing Npcap on the probe host enables it.";
      name.appendChild(doc.createTextNode(" "));
      name.appendChild(badge);
    }
    name.appendChild(el("div", "pr-sub", methodsLine(p.capabilities)));
    var counts = el("div", "pr-sub");
    if (p.counts) {
      counts.appendChild(doc.createTextNode("Found only by this probe: "));
      counts.appendChild(link(String(p.counts.found_only), "/devices?show=probeonly:" + p.pbid));
      counts.appendChild(doc.createTextNode(DOT + "also seen by this server: "));
      counts.appendChild(link(String(p.counts.found_shared), "/devices?show=seenboth"));
      counts.appendChild(doc.createTextNode(DOT + "monitored by this probe: " + p.counts.monitored));
    } else {
      counts.textContent = "Device counts unavailable: the database could not be read.";
    }
    name.appendChild(counts);
    if (p.readings_dropped > 0) {
      name.appendChild(el("div", "pr-sub pr-warn", words(p.readings_dropped, "reading was", "readings were") +
        " dropped at this server since it started: a sensor of this probe held more than a day of its poll interval" +
        " waiting to be written, and its oldest readings went. Their time in the charts is a gap."));
    }
    if (p.clock && Math.abs(p.clock.skew_ms) >= 2000) {
      name.appendChild(el("div", "pr-sub pr-warn", "Its clock is " + skewSize(p.clock.skew_ms) +
        (p.clock.skew_ms < 0 ? " behind" : " ahead of") + " this server's (measured when it connected, " +
        stamp(p.clock.measured_at) + "). Its readings, failures and events are placed at this server's time." +
        " Set the probe's clock right."));
    }
    if (p.added_places > 0) {
      name.appendChild(el("div", "pr-sub", "Also monitors " + p.added_places + (p.added_places === 1 ? " sensor" : " sensors") +
        " from here as " + (p.added_places === 1 ? "an added place." : "added places.")));
    }
    tr.appendChild(name);
    tr.appendChild(el("td", null, p.status + (p.paused ? " (paused)" : "")));
    tr.appendChild(el("td", null, age(p.last_seen_at)));
    var version = el("td");
    versionCell(version, p, central);
    tr.appendChild(version);
    tr.appendChild(el("td", "st-mono", p.last_acked_seq));
    tr.appendChild(el("td", null, healthText(p.health)));
    tr.appendChild(el("td", "st-mono", (p.addrs || []).length ? p.addrs.join(", ") : "\u2014"));
    var acts = el("td", "pr-acts");
    var id = { pbid: p.pbid };
    acts.appendChild(button("Push config", function () {
      NV.postForm("/api/probe/pushcfg", id, function (err, answer) {
        if (err) { say("Request failed.", true); return; }
        if (answer && answer.ok) say("Poll plan queued; a connected probe applies it within ~20 seconds.", false);
        else say(failText(answer), true);
      });
    }));
    var disabled = p.status === "disabled";
    acts.appendChild(button(disabled ? "Enable" : "Disable", function () {
      act("/api/probe/enable", { pbid: p.pbid, on: disabled ? "1" : "0" }, disabled ? "Probe re-enabled." :
        "Probe disabled; its sessions are refused and its devices get no new results until you re-enable it or reassign them.", load);
    }));
    acts.appendChild(button(p.paused ? "Resume" : "Pause", function () {
      act("/api/probe/pause", { pbid: p.pbid, on: p.paused ? "0" : "1" }, p.paused ?
        "Probe resumed; collection restarts within ~20s." : "Probe paused; it stops collecting within ~20s but stays connected.", load);
    }));
    acts.appendChild(button("Auto-update: " + (p.auto_update ? "on" : "off"), function () {
      act("/api/probe/autoupdate", { pbid: p.pbid, on: p.auto_update ? "0" : "1" }, p.auto_update ?
        "Auto-update off for this probe." : "Auto-update on: the probe fetches central's binary on its next session when versions differ.", load);
    }));
    acts.appendChild(button("Delete", function () {
      if (!global.confirm("Delete the probe \u201c" + (p.name || p.guid) + "\u201d? Its sessions are refused and its devices get no new results.")) return;
      act("/api/probe/delete", id, "Probe deleted.", load);
    }));
    acts.appendChild(button("Scopes", function () {
      var td = extraRow(tr, p.pbid, "scopes");
      if (td) scopeRow(td, p);
    }));
    acts.appendChild(button("Flow", function () {
      var td = extraRow(tr, p.pbid, "flow");
      if (td) flowRow(td, p);
    }));
    tr.appendChild(acts);
    return tr;
  }

  function render(a) {
    last = a;
    gatewayLine(a);
    pendingBlock(a);
    countsLine(a);
    closeExtra();
    clear(rows);
    var list = a.probes || [];
    if (!list.length) {
      var tr = el("tr");
      var td = el("td", "st-empty", a.probes_read === "failed" ? "Could not read the probe list." : "No remote probes enrolled yet.");
      td.colSpan = 8;
      tr.appendChild(td);
      rows.appendChild(tr);
      return;
    }
    list.forEach(function (p) { rows.appendChild(probeRow(p, a.central_version)); });
  }
  function busy() {
    var table = rows.parentNode;
    return !!openExtra || (doc.activeElement && table.contains(doc.activeElement));
  }
  function load(force) {
    NV.get("/api/probes", function (err, answer) {
      if (err || !answer || !answer.ok) {
        var why = NV.serverText(err ? err.answer : answer, "");
        if (!last) { clear(rows); var tr = el("tr"); var td = el("td", "st-empty", "Could not read the probe list" + (why ? ": " + why : "") + "."); td.colSpan = 8; tr.appendChild(td); rows.appendChild(tr); }
        return;
      }
      if (force === false && last && busy()) return;
      render(answer);
    });
  }

  [zip, msi].forEach(function (link) {
    link.addEventListener("click", function (ev) {
      if (link.getAttribute("aria-disabled") === "true") { ev.preventDefault(); return; }
      /* The download mints a secret: the pending list shows it soon after. */
      global.setTimeout(function () { load(true); }, 1500);
    });
  });
  mint.addEventListener("click", function () {
    NV.postForm("/api/probe/token", {}, function (err, answer) {
      if (err) { say("Request failed.", true); return; }
      if (!answer || !answer.ok) { say(failText(answer), true); return; }
      secretValue.value = answer.secret;
      secretBox.hidden = false;
      say("Enrollment token minted; it is valid for 24 hours and works once.", false);
      secretValue.select();
      load(true);
    });
  });
  secretCopy.addEventListener("click", function () {
    secretValue.select();
    var done = function () { say("Secret copied.", false); };
    if (global.navigator.clipboard && global.navigator.clipboard.writeText) {
      global.navigator.clipboard.writeText(secretValue.value).then(done, function () { doc.execCommand("copy"); done(); });
    } else {
      doc.execCommand("copy");
      done();
    }
  });
  /* The secret is shown once: leaving the card forgets it. */
  global.addEventListener("hashchange", function () {
    secretValue.value = "";
    secretBox.hidden = true;
  });

  load(true);
  global.setInterval(function () { if (doc.visibilityState === "visible") load(false); }, 30000);
})(window);
