/* The settings page script: one section at a time from the rail, the
   page's dialogs, and each section loaded and edited through its JSON
   APIs. Texts reach the page through textContent only. */
(function (global) {
  "use strict";

  var doc = global.document;
  var NV = global.NV;

  function $(sel, root) { return (root || doc).querySelector(sel); }
  function $all(sel, root) { return Array.prototype.slice.call((root || doc).querySelectorAll(sel)); }
  function el(tag, cls, text) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = String(text);
    return e;
  }
  function button(text, onClick, cls) {
    var b = el("button", "st-btn" + (cls ? " " + cls : ""), text);
    b.type = "button";
    b.addEventListener("click", onClick);
    return b;
  }
  function clear(node) { while (node && node.firstChild) node.removeChild(node.firstChild); }
  function emptyRow(tbody, cols, text) {
    clear(tbody);
    var tr = el("tr");
    var td = el("td", "st-empty", text);
    td.colSpan = cols;
    tr.appendChild(td);
    tbody.appendChild(tr);
  }
  /* Times as every page reads them (NV.timeText): "28 Dec 12:04", dates
     with their year. */
  function localDate(sec) { return NV.timeText(sec, "date"); }
  function localDateTime(sec) { return NV.timeText(sec, "minute"); }

  /* Message lines: a result text, with st-fail for an error. */
  function say(node, text, failed) {
    if (!node) return;
    node.textContent = text || "";
    node.classList.add("st-result");
    node.classList.toggle("st-fail", !!failed);
  }
  /* A field message: marks the input and points it at the message. */
  function fieldSay(input, msgNode, text) {
    say(msgNode, text, true);
    if (!msgNode.id) msgNode.id = "st-msg-" + String(input.name || input.id || "field").replace(/[^A-Za-z0-9]+/g, "-");
    input.setAttribute("aria-invalid", "true");
    input.setAttribute("aria-describedby", msgNode.id);
    input.focus();
  }
  function unmark(form) {
    $all("[aria-invalid]", form).forEach(function (i) {
      i.removeAttribute("aria-invalid");
      i.removeAttribute("aria-describedby");
    });
  }

  /* ---- Sections ---- */
  var sections = $all("[data-st-section]");
  var railLinks = $all("[data-st-rail] a[href^='#']");
  var heading = $("[data-st-h1]");
  var subline = $("[data-st-h1sub]");
  var loaders = {};
  var loaded = {};

  function show(id, focus) {
    var target = null;
    sections.forEach(function (s) { if (s.id === id) target = s; });
    if (!target) target = sections[0];
    if (!target) return;
    sections.forEach(function (s) { s.hidden = s !== target; });
    var title = "Settings";
    var sub = "";
    railLinks.forEach(function (a) {
      if (a.getAttribute("href") === "#" + target.id) {
        a.setAttribute("aria-current", "true");
        title = a.getAttribute("data-st-title") || "Settings";
        sub = a.getAttribute("data-st-sub") || "";
      } else {
        a.removeAttribute("aria-current");
      }
    });
    if (heading) heading.textContent = title;
    if (subline) subline.textContent = sub;
    if (!loaded[target.id] && loaders[target.id]) {
      loaded[target.id] = true;
      loaders[target.id]();
    }
    if (focus) (heading || target).focus();
  }
  function sectionOf(node) {
    while (node && !(node.hasAttribute && node.hasAttribute("data-st-section"))) node = node.parentNode;
    return node;
  }
  function focusHeading() { if (heading) heading.focus(); }

  railLinks.forEach(function (a) {
    a.addEventListener("click", function (ev) {
      ev.preventDefault();
      var id = a.getAttribute("href").slice(1);
      if (global.history && global.history.pushState) global.history.pushState(null, "", "#" + id);
      show(id, true);
    });
  });
  global.addEventListener("hashchange", function () { show(global.location.hash.slice(1), false); });

  /* ---- Dialogs ---- */
  var openDlg = null;
  var opener = null;
  var FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]:not([tabindex='-1'])";

  function visibleFocusables(dlg) {
    return $all(FOCUSABLE, dlg).filter(function (n) {
      return !n.disabled && n.offsetParent !== null && n.type !== "hidden";
    });
  }
  function openDialog(name, from) {
    if (openDlg) closeDialog(false);
    var dlg = $("[data-dlg='" + name + "']");
    if (!dlg) return null;
    opener = from || doc.activeElement;
    dlg.hidden = false;
    openDlg = dlg;
    var first = visibleFocusables(dlg).filter(function (n) { return /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(n.tagName); })[0];
    if (first) first.focus();
    return dlg;
  }
  function closeDialog(giveBack) {
    if (!openDlg) return;
    /* A token's secret leaves the page with its dialog. */
    $all("[data-st-token-value]", openDlg).forEach(function (v) { v.value = ""; });
    $all("[data-cred-editor]", openDlg).forEach(function (box) { if (NV.credEditor) NV.credEditor.reset(box); });
    openDlg.hidden = true;
    openDlg = null;
    if (giveBack !== false && opener && opener.focus) opener.focus();
    opener = null;
  }
  $all("[data-dlg]").forEach(function (dlg) {
    dlg.addEventListener("click", function (ev) {
      if (ev.target === dlg) closeDialog();
    });
    $all("[data-dlg-close]", dlg).forEach(function (b) {
      b.addEventListener("click", function () { closeDialog(); });
    });
  });
  doc.addEventListener("keydown", function (ev) {
    if (!openDlg) return;
    if (ev.key === "Escape") {
      ev.preventDefault();
      closeDialog();
      return;
    }
    if (ev.key !== "Tab") return;
    var list = visibleFocusables(openDlg);
    if (!list.length) return;
    var first = list[0];
    var last = list[list.length - 1];
    var at = list.indexOf(doc.activeElement);
    if (ev.shiftKey && (at <= 0)) {
      ev.preventDefault();
      last.focus();
    } else if (!ev.shiftKey && (at === list.length - 1 || at < 0)) {
      ev.preventDefault();
      first.focus();
    }
  });
  /* After a successful save: close, say it under the section, focus the heading. */
  function closeWith(msgNode, text) {
    closeDialog(false);
    say(msgNode, text, false);
    focusHeading();
  }

  /* ---- A read that failed: what could not be loaded, the answer's own
     reason ("the database is busy") when it gave one, and a retry. In a
     table body (cols given) as one row across the table. ---- */
  function readFailed(box, sentence, err, answer, retry, cols) {
    var a = (err && err.answer) || answer;
    var reason = a && typeof a.message === "string" ? a.message : "";
    var text = reason ? sentence.replace(/\.$/, "") + ": " + reason + "." : sentence;
    clear(box);
    var holder = box;
    if (cols) {
      var tr = el("tr");
      holder = el("td");
      holder.colSpan = cols;
      tr.appendChild(holder);
      box.appendChild(tr);
    }
    var line = el(cols ? "span" : "p", "st-result st-fail", text);
    line.setAttribute("data-st-readfail", "");
    holder.appendChild(line);
    if (retry) {
      if (cols) holder.appendChild(doc.createTextNode(" "));
      holder.appendChild(button("Try again", function () { retry(); })).setAttribute("data-st-retry", "");
    }
  }
  function kvList(box, pairs) {
    var dl = el("dl", "st-kv");
    pairs.forEach(function (p) {
      dl.appendChild(el("dt", null, p[0]));
      dl.appendChild(el("dd", null, p[1]));
    });
    box.appendChild(dl);
  }
  /* ---- Global credentials: one row per kind, edited in NV.credEditor ---- */
  var CRED_ORDER = ["snmp", "wmi", "ssh", "sql", "vmware", "aws", "azure", "gcp", "ipmi", "http"];
  /* What a global read says, without any secret. */
  function credSummary(kind, a) {
    var family = NV.credEditor.kinds[kind].family;
    var set = function (b) { return b ? "set" : "not set"; };
    if (family === "snmp") {
      var v3 = a.v3 || {};
      if (a.version === "v3") {
        var proto = function (p) { return p && p !== "none" ? p.toUpperCase() : "none"; };
        return "SNMPv3 user " + (v3.user || "") + " (authentication " + proto(v3.auth) + ", privacy " + proto(v3.priv) + ")";
      }
      return a.community ? "Community set" : "None: devices use the default community" + (a.default_community ? " (" + a.default_community + ")" : "");
    }
    if (family === "user") return a.user ? "User " + a.user + ", password " + set(a.has_password) : "None";
    if (!a.key) return "None";
    var parts = ["Key " + a.key, "secret " + set(a.has_secret)];
    NV.credEditor.kinds[kind].meta.forEach(function (m) {
      if (typeof a[m[0]] === "string" && a[m[0]] !== "") parts.push(m[1].toLowerCase() + " " + a[m[0]]);
    });
    return parts.join(", ");
  }
  function credRow(tbody, kind) {
    var k = NV.credEditor.kinds[kind];
    var tr = el("tr");
    tr.setAttribute("data-st-cred", kind);
    tr.appendChild(el("th", null, k.label));
    tr.firstChild.scope = "row";
    var what = el("td", null, "Loading\u2026");
    tr.appendChild(what);
    var act = el("td", "st-actions");
    var edit = button("Edit\u2026", function () { openCred(kind, edit); });
    edit.setAttribute("data-st-cred-edit", kind);
    edit.setAttribute("aria-label", "Edit the global " + k.label + " credential");
    act.appendChild(edit);
    tr.appendChild(act);
    tbody.appendChild(tr);
    readCred(kind, what);
  }
  function readCred(kind, cell) {
    NV.get("/api/" + kind + "/global", function (err, answer) {
      if (err || !answer || !answer.ok) {
        cell.className = "";
        readFailed(cell, "Could not load the credential.", err, answer, function () { readCred(kind, cell); });
        return;
      }
      cell.className = "";
      cell.textContent = credSummary(kind, answer);
    });
  }
  function openCred(kind, from) {
    var dlg = openDialog("cred", from);
    if (!dlg) return;
    var cell = $("[data-st-cred='" + kind + "'] td");
    NV.credEditor.render($("[data-cred-editor]", dlg), kind, { did: 0, onChange: function () { if (cell) readCred(kind, cell); } });
    var first = visibleFocusables(dlg).filter(function (n) { return /^(INPUT|SELECT)$/.test(n.tagName); })[0];
    if (first) first.focus();
  }
  loaders["st-creds"] = function () {
    var tbody = $("[data-st-creds]");
    if (!tbody || !NV.credEditor) return;
    clear(tbody);
    CRED_ORDER.forEach(function (kind) { credRow(tbody, kind); });
  };

  /* SNMP trap communities (senior only: the form is absent otherwise). */
  function loadTrapCommunities() {
    var form = $("[data-st-trapc-form]");
    if (!form) return;
    var conf = $("[data-st-trapc-conf]");
    var msg = $("[data-st-trapc-msg]");
    NV.get("/api/trapcommunities", function (err, answer) {
      if (err || !answer || !answer.ok) {
        var why = NV.serverText((err && err.answer) || answer, "");
        say(msg, "Could not load the trap communities" + (why ? ": " + why : "") + ".", true);
        return;
      }
      conf.textContent = "From norvand.cnf: " + (answer.configured || "none");
      form.elements.communities.value = answer.saved || "";
    });
    if (form.getAttribute("data-bound")) return;
    form.setAttribute("data-bound", "1");
    form.addEventListener("submit", function (ev) {
      ev.preventDefault();
      var save = $("[data-st-trapc-save]");
      save.disabled = true;
      NV.postForm("/api/trapcommunities/save", { communities: form.elements.communities.value }, function (e, a) {
        save.disabled = false;
        if (e || !a) { say(msg, "Could not save the trap communities.", true); return; }
        if (!a.ok) { say(msg, a.message || "Could not save the trap communities.", true); return; }
        form.elements.communities.value = a.saved || "";
        say(msg, a.saved ? "Trap communities saved." : "Saved: no communities besides norvand.cnf's and the SNMP credentials'.", false);
      });
    });
  }

  /* ---- Event alerting: the alerting floor and the rules that decide
     first. Each rule reads as what it matches and what it does, in words;
     the patterns an operator typed are shown as typed. ---- */
  var LEVELS = ["emergency", "alert", "critical", "error", "warning", "notice", "informational", "debug"];
  var EV_SOURCES = { "1": "syslog messages", "2": "SNMP traps", "3": "Windows events", "4": "device availability changes",
    "5": "remote probe notices", "6": "flow collection notices", "-1": "events of any source" };
  /* Norvane's own notices, by their message ID. */
  var EV_OWN = { "sensor.interval_short": "sensor interval too short", "device.down": "device down",
    "monitor.offline": "monitoring host network offline", "monitor.online": "monitoring host network back",
    "monitor.not_judging": "sensors not being judged", "probe.offline": "remote probe offline",
    "flow.silent": "flow silent" };
  var evMsg = $("[data-st-events-msg]");
  var floorForm = $("[data-st-ev-floor-form]");
  var ruleForm = $("[data-st-evrule-form]");
  var ruleEditing = null;

  function quoted(text) { return "\u201c" + text + "\u201d"; }
  function ruleMatches(r) {
    var src = String(r.kind);
    if (String(r.app).toLowerCase() === "norvane" && EV_OWN[r.msgid] && !r.host && !r.source_ip)
      return "Norvane's own notice: " + EV_OWN[r.msgid];
    var parts = [EV_SOURCES[src] || EV_SOURCES["-1"]];
    if (r.app) parts.push("from the application " + quoted(r.app));
    if (r.msgid) parts.push("with the message ID " + quoted(r.msgid));
    if (r.host) parts.push("from the host " + quoted(r.host));
    if (r.source_ip) parts.push("sent from " + quoted(r.source_ip));
    return parts.length === 1 ? "all " + parts[0] : parts.join(" ");
  }
  function ruleDoes(r) {
    if (r.suppress) return "raises nothing";
    var text = "alerts at " + (LEVELS[r.floor] || "error") + " or worse";
    if (r.sev_override >= 0 && LEVELS[r.sev_override]) text += ", raised as " + LEVELS[r.sev_override];
    return text;
  }

  function loadFloor() {
    if (!floorForm) return;
    var msg = $("[data-st-ev-floor-msg]");
    var select = floorForm.elements.floor;
    NV.get("/api/eventrule/floor", function (err, answer) {
      if (err || !answer || answer.ok === false || typeof answer.floor !== "string") {
        readFailed(msg, "Could not load the alerting floor.", err, answer, loadFloor);
        $("[data-st-ev-floor-save]").disabled = true;
        return;
      }
      clear(msg);
      say(msg, "", false);
      var off = select.querySelector("option[value=off]");
      if (answer.floor === "off" && !off) {
        off = el("option", null, "off: only the rules raise alerts");
        off.value = "off";
        off.disabled = true;
        select.insertBefore(off, select.firstChild);
      }
      select.value = answer.floor;
      var kinds = String(answer.kinds_off || "").split(",");
      $all("input[name=kinds_off]", floorForm).forEach(function (box) { box.checked = kinds.indexOf(box.value) >= 0; });
      $("[data-st-ev-floor-src]").textContent = answer.source === "settings" ? "saved here" : "from norvand.cnf";
      $("[data-st-ev-floor-save]").disabled = false;
    });
  }
  if (floorForm) {
    floorForm.addEventListener("submit", function (ev) {
      ev.preventDefault();
      var msg = $("[data-st-ev-floor-msg]");
      var floor = floorForm.elements.floor.value;
      if (floor === "off") { say(msg, "Choose the least severe events that alert.", true); return; }
      var kinds = $all("input[name=kinds_off]", floorForm).filter(function (b) { return b.checked; })
        .map(function (b) { return b.value; });
      var save = $("[data-st-ev-floor-save]");
      save.disabled = true;
      say(msg, "Saving\u2026", false);
      NV.postForm("/api/eventrule/floorsave", { floor: floor, kinds_off: kinds.join(",") }, function (e, a) {
        save.disabled = false;
        if (e || !a || typeof a.floor !== "string") {
          say(msg, NV.serverText(a, "Could not save the alerting floor."), true);
          return;
        }
        $("[data-st-ev-floor-src]").textContent = a.source === "settings" ? "saved here" : "from norvand.cnf";
        say(msg, "Saved: events no rule decides alert at " + a.floor + " or worse from now on" +
          (kinds.length ? ", except " + kinds.map(function (k) {
            var box = floorForm.querySelector("input[value=" + k + "]");
            return box ? box.parentNode.textContent.trim() : k;
          }).join(", ") : "") + ".", false);
      });
    });
  }

  function showRules(rules, canEdit) {
    var box = $("[data-st-events]");
    clear(box);
    if (!rules.length) {
      box.appendChild(el("p", "st-empty", "No rules: every event is judged by the alerting floor alone."));
      return;
    }
    var table = el("table", "nv-table st-evrules");
    var ordinal = function (n) {
      var tens = n % 100, s = tens >= 11 && tens <= 13 ? "th" : ["th", "st", "nd", "rd"][n % 10] || "th";
      return n + s;
    };
    var head = el("tr");
    ["Order", "Rule", "What it does", "State", ""].forEach(function (h, i) {
      var th = el("th", null, h);
      th.scope = "col";
      if (i === 4) { th.textContent = ""; th.appendChild(el("span", "nv-sr-only", "Actions")); }
      head.appendChild(th);
    });
    table.appendChild(el("thead")).appendChild(head);
    var tbody = table.appendChild(el("tbody"));
    /* The order shown is the order applied: the rules in force, by their
       order value and then oldest first, numbered 1, 2, 3; a rule turned off
       decides nothing. */
    var place = 0;
    rules.forEach(function (r) {
      var tr = el("tr");
      tr.setAttribute("data-erid", r.erid);
      var order = el("td", "st-mono", r.enabled ? String(++place) : "\u2014");
      order.title = (r.enabled ? "Applied " + ordinal(place) + " \u00b7 " : "Off: not applied \u00b7 ") +
        "order value " + r.priority + (r.enabled ? ", then oldest first" : "");
      order.setAttribute("data-st-er-place", r.enabled ? String(place) : "");
      tr.appendChild(order);
      var what = el("td");
      what.appendChild(el("div", "st-sname", r.rname || ("rule " + r.erid)));
      what.appendChild(el("div", "st-evwhat", ruleMatches(r)));
      tr.appendChild(what);
      tr.appendChild(el("td", null, ruleDoes(r)));
      var state = el("td");
      state.appendChild(el("span", "st-chip" + (r.enabled ? " st-on" : ""), r.enabled ? "ON" : "OFF"));
      tr.appendChild(state);
      var act = el("td", "st-actions");
      if (canEdit) {
        var edit = button("Edit\u2026", function () { openEventRule(r, edit); });
        edit.setAttribute("aria-label", "Edit the rule " + (r.rname || r.erid));
        act.appendChild(edit);
      }
      tr.appendChild(act);
      tbody.appendChild(tr);
    });
    box.appendChild(table);
  }
  function loadRules() {
    var box = $("[data-st-events]");
    NV.get("/api/eventrules", function (err, answer) {
      if (err || !answer || answer.ok === false) {
        clear(box);
        readFailed(box, "Could not load the event rules.", err, answer, loadRules);
        return;
      }
      showRules(answer.rules || [], !!ruleForm);
    });
  }
  function fillLevels() {
    $all("[data-st-er-levels]", ruleForm).forEach(function (select) {
      clear(select);
      var none = select.getAttribute("data-st-er-none");
      if (none) {
        var o = el("option", null, none);
        o.value = "-1";
        select.appendChild(o);
      }
      LEVELS.forEach(function (word, level) {
        var opt = el("option", null, word + " (" + level + ")");
        opt.value = String(level);
        select.appendChild(opt);
      });
    });
  }
  function openEventRule(r, from) {
    var dlg = openDialog("evrule", from);
    if (!dlg) return;
    ruleEditing = r;
    unmark(ruleForm);
    $all("[data-st-er-fmsg]", ruleForm).forEach(function (m) { m.textContent = ""; });
    say($("[data-st-er-msg]"), "", false);
    var f = ruleForm.elements;
    $("[data-st-er-title]").textContent = r ? "Edit rule \u2014 " + (r.rname || ("rule " + r.erid)) : "Add event alert rule";
    f.rname.value = r ? r.rname : "";
    f.kind.value = r ? String(r.kind) : "-1";
    f.priority.value = r ? String(r.priority) : "100";
    f.app.value = r ? r.app : "";
    f.msgid.value = r ? r.msgid : "";
    f.host.value = r ? r.host : "";
    f.source_ip.value = r ? r.source_ip : "";
    f.floor.value = r ? String(r.floor) : "3";
    f.sev_override.value = r ? String(r.sev_override) : "-1";
    f.suppress.checked = r ? !!r.suppress : false;
    f.enabled.checked = r ? !!r.enabled : true;
    $("[data-st-er-remove]").hidden = !r;
    f.rname.focus();
  }
  if (ruleForm) {
    fillLevels();
    $("[data-st-evrule-add]").addEventListener("click", function (ev) { openEventRule(null, ev.currentTarget); });
    ruleForm.addEventListener("submit", function (ev) {
      ev.preventDefault();
      unmark(ruleForm);
      $all("[data-st-er-fmsg]", ruleForm).forEach(function (m) { m.textContent = ""; });
      var f = ruleForm.elements;
      var msg = $("[data-st-er-msg]");
      say(msg, "", false);
      if (!f.rname.value.trim()) {
        fieldSay(f.rname, $("[data-st-er-fmsg=rname]"), "Name required \u2014 the list shows each rule by its name.");
        return;
      }
      var order = f.priority.value.trim();
      if (order !== "" && !(/^\d{1,4}$/.test(order))) {
        fieldSay(f.priority, $("[data-st-er-fmsg=priority]"), "The order must be a number from 0 to 9999.");
        return;
      }
      var fields = { erid: ruleEditing ? String(ruleEditing.erid) : "0", rname: f.rname.value.trim(),
        priority: f.priority.value.trim() || "100", kind: f.kind.value, app: f.app.value.trim(),
        msgid: f.msgid.value.trim(), host: f.host.value.trim(), source_ip: f.source_ip.value.trim(),
        floor: f.floor.value, sev_override: f.sev_override.value, suppress: f.suppress.checked ? "1" : "0",
        enabled: f.enabled.checked ? "1" : "0" };
      say(msg, "Saving\u2026", false);
      NV.postForm("/api/eventrule/save", fields, function (e, a) {
        if (e || !a || a.ok !== true) {
          var why = NV.serverText(a, "no answer from the service");
          say(msg, "Not saved: " + why.replace(/\.$/, "") + ".", true);
          return;
        }
        closeWith(evMsg, a.reload_failed ? a.message : (ruleEditing ? "Rule saved" : "Rule added") +
          "; it decides from the next event on.");
        if (a.reload_failed) evMsg.classList.add("st-fail");
        showRules(a.rules || [], true);
      });
    });
    $("[data-st-er-remove]").addEventListener("click", function () {
      if (!ruleEditing) return;
      if (!global.confirm("Remove the rule " + quoted(ruleEditing.rname || ruleEditing.erid) + "? Events it decided are then decided by the rules after it and the floor.")) return;
      NV.postForm("/api/eventrule/remove", { erid: String(ruleEditing.erid) }, function (e, a) {
        if (e || !a || a.ok !== true) {
          say($("[data-st-er-msg]"), (a && a.message) || "Could not remove the rule.", true);
          return;
        }
        closeWith(evMsg, a.reload_failed ? a.message : "Rule removed.");
        if (a.reload_failed) evMsg.classList.add("st-fail");
        showRules(a.rules || [], true);
      });
    });
  }

  loaders["st-events"] = function () {
    loadTrapCommunities();
    loadFloor();
    loadRules();
  };

  /* ---- Maintenance windows ---- */
  var maintForm = $("[data-st-maint-form]");
  var maintMsg = $("[data-st-maint-msg]");
  var maintDevicesFilled = false;

  function fillMaintDevices(devices) {
    if (maintDevicesFilled || !maintForm) return;
    maintDevicesFilled = true;
    var select = maintForm.elements.did;
    (devices || []).forEach(function (d) {
      var o = el("option", null, d.name || ("device " + d.did));
      o.value = String(d.did);
      select.appendChild(o);
    });
  }

  function loadMaint() {
    var box = $("[data-st-maint]");
    NV.get("/api/maintenance/list", function (err, answer) {
      clear(box);
      if (err || !answer || answer.ok === false) { readFailed(box, "Could not load windows.", err, answer, loadMaint); return; }
      fillMaintDevices(answer.devices);
      var windows = answer.windows || [];
      if (!windows.length) { box.appendChild(el("p", "st-empty", "No maintenance windows scheduled.")); return; }
      var ul = el("ul", "st-slist");
      windows.forEach(function (w) {
        var li = el("li");
        li.setAttribute("data-mwid", w.mwid);
        li.appendChild(el("span", "st-sname", w.name || "(unnamed)"));
        li.appendChild(el("span", "st-chip" + (w.active ? " st-on" : ""), w.active ? "ACTIVE" : "SCHEDULED"));
        li.appendChild(el("span", "st-sline", (w.scope || "") + " \u00b7 " + localDateTime(w.starts_at) + " \u2013 " +
          localDateTime(w.ends_at)));
        li.appendChild(button(w.active ? "End now" : "Delete", function () {
          NV.postForm("/api/maintenance/delete", { mwid: w.mwid }, function (e, a) {
            if (e || !a || !a.ok) { say(maintMsg, NV.serverText(a, "Could not remove the window."), true); return; }
            say(maintMsg, w.active ? "Window ended." : "Window deleted.", false);
            loadMaint();
          });
        }));
        ul.appendChild(li);
      });
      box.appendChild(ul);
    });
  }
  loaders["st-maint"] = loadMaint;

  if (maintForm) {
    $("[data-st-maint-add]").addEventListener("click", function (ev) {
      say($("[data-st-mw-msg]"), "", false);
      openDialog("maint", ev.currentTarget);
    });
    maintForm.addEventListener("submit", function (ev) {
      ev.preventDefault();
      var msg = $("[data-st-mw-msg]");
      var f = maintForm.elements;
      var fields = { name: f.name.value, did: f.did.value || "0", duration_min: f.duration_min.value.trim() || "60" };
      if (f.starts_at.value) {
        var t = new Date(f.starts_at.value).getTime();
        if (isFinite(t)) fields.starts_at = String(Math.floor(t / 1000));
      }
      say(msg, "Adding\u2026", false);
      NV.postForm("/api/maintenance/add", fields, function (err, answer) {
        if (err || !answer || !answer.ok) {
          say(msg, NV.serverText(answer, "Could not add the window: the service gave no reason."), true);
          return;
        }
        f.name.value = "";
        f.starts_at.value = "";
        closeWith(maintMsg, answer.active ? "Window active." : "Window scheduled.");
        loadMaint();
      });
    });
  }

  loaders["st-reports"] = function () {
    var box = $("[data-st-reports]");
    NV.get("/api/report/schedules", function (err, answer) {
      clear(box);
      if (err || !answer || answer.ok === false) {
        readFailed(box, "Could not load the report schedules.", err, answer, loaders["st-reports"]);
        return;
      }
      var list = answer.schedules || [];
      if (!list.length) { box.appendChild(el("p", "st-empty", "No scheduled reports yet.")); return; }
      var ul = el("ul", "st-slist");
      list.forEach(function (s) { ul.appendChild(el("li", null, s.name || s.rname || "report")); });
      box.appendChild(ul);
    });
  };

  /* ---- Flow collection: the eight settings over /api/flows/settings ---- */
  var FLOW_KEYS = ["flow_nf_port", "flow_sf_port", "flow_bind", "flow_topn", "flow_retention_days",
    "flow_advertise", "flow_store_max_mb", "flow_hourly_days"];
  var FLOW_PORT_DEFAULT = { flow_nf_port: 2055, flow_sf_port: 6343 };
  var FLOW_SOURCE = { settings: "saved here", "norvand.cnf": "from norvand.cnf", "default": "default" };
  var flowForm = $("[data-st-fl-form]");
  var flowBox = $("[data-st-flows]");

  function flowInput(key) { return $("[data-st-fl='" + key + "']", flowForm); }
  function flowSwitch(key) { return $("[data-st-fl-on='" + key + "']", flowForm); }
  function flowMsg(key) { return $("[data-st-fl-msg='" + key + "']", flowForm); }
  function listenerWords(name, port, live) {
    var who = name === "netflow" ? "NetFlow/IPFIX" : "sFlow";
    if (!port) return [who + " listener off", false];
    if (!live || live.bound < 0) return [who + " on UDP " + port + ": not started", true];
    if (live.bound === 1) return [who + " listening on UDP " + port + " since " + localDateTime(live.since), false];
    return [who + " on UDP " + port + " is not listening: " + (live.detail || "the port could not be bound"), true];
  }
  function portText(p) { return p ? "UDP " + p : "off"; }
  /* What waits for the next start of the service, and whether a key's
     value is not yet the one the listeners run with. */
  var FLOW_AT_RESTART = { flow_nf_port: "nf_port", flow_sf_port: "sf_port", flow_bind: "bind" };
  function flowPending(a, key) {
    var run = a.running || {};
    var v = (a.values || {})[key];
    return FLOW_AT_RESTART[key] ? String(v == null ? "" : v) !== String(run[FLOW_AT_RESTART[key]] == null ? "" : run[FLOW_AT_RESTART[key]]) : false;
  }
  var flowLoaded = null;
  function drawFlowLive(a) {
    clear(flowBox);
    var box = el("div", "st-live");
    var live = a.live || {};
    var run = a.running || {};
    [["netflow", run.nf_port], ["sflow", run.sf_port]].forEach(function (l) {
      var w = listenerWords(l[0], l[1], live[l[0]]);
      box.appendChild(el("p", w[1] ? "bad" : null, w[0] + "."));
    });
    if (a.restart_needed) {
      box.appendChild(el("p", null, "Restart needed: the listeners run with NetFlow/IPFIX " + portText(run.nf_port) +
        " and sFlow " + portText(run.sf_port) + " on " + (run.bind ? run.bind : "every interface") +
        "; the saved ports and bind address take effect when the service restarts."));
    }
    (a.cnf_drift || []).forEach(function (d) {
      /* A saved port waits for the restart like any other port change. */
      var waits = a.restart_needed && FLOW_AT_RESTART[d.key] && flowPending(a, d.key);
      box.appendChild(el("p", null, "norvand.cnf on " + (d.node || "this server") + " sets " + d.cnf_key + " = " + d.cnf +
        (waits ? "; the value saved here replaces it when the service restarts."
               : "; the value saved here is the one in force.")));
    });
    var probes = a.probes || [];
    if (probes.length) {
      box.appendChild(el("p", null, "Remote probes collecting flows: " + probes.map(function (p) {
        return p.name + " (NetFlow/IPFIX " + portText(p.nf_port) + ", sFlow " + portText(p.sf_port) + ")";
      }).join("; ") + "."));
    }
    box.appendChild(el("p", null, "flows.db holds " + (a.store_mb || 0) + " MB of its " + (a.store_max_mb || 2048) +
      " MB ceiling; hourly history in force: " + a.hourly_in_force_days + " days" +
      (a.hourly_clamped ? " (as long as the minute history, which is longer than the hourly history asked for)" : "") + "."));
    flowBox.appendChild(box);
  }
  function fillFlowForm(a) {
    var v = a.values || {};
    FLOW_KEYS.forEach(function (k) {
      var input = flowInput(k);
      var sw = flowSwitch(k);
      var value = v[k];
      if (sw) {
        sw.checked = Number(value) > 0;
        input.value = Number(value) > 0 ? String(value) : String(FLOW_PORT_DEFAULT[k]);
        input.disabled = !sw.checked;
      } else {
        input.value = value == null ? "" : String(value);
      }
      var src = $("[data-st-fl-src='" + k + "']", flowForm);
      src.textContent = (FLOW_SOURCE[(a.sources || {})[k]] || (a.sources || {})[k] || "") +
        (flowPending(a, k) ? " \u00b7 in force after a restart" : "");
      say(flowMsg(k), "", false);
    });
    unmark(flowForm);
    flowLoaded = a;
  }
  /* The value a field posts: a listener switched off posts 0. */
  function flowField(k) {
    var sw = flowSwitch(k);
    return sw && !sw.checked ? "0" : flowInput(k).value.trim();
  }
  function loadFlowSettings(after) {
    NV.get("/api/flows/settings", function (err, answer) {
      if (err || !answer || !answer.ok) {
        readFailed(flowBox, "Could not load the flow settings.", err, answer, function () { loadFlowSettings(after); });
        flowForm.hidden = true;
        return;
      }
      drawFlowLive(answer);
      fillFlowForm(answer);
      flowForm.hidden = false;
      if (after) after(answer);
    });
  }
  FLOW_KEYS.forEach(function (k) {
    var sw = flowForm && flowSwitch(k);
    if (!sw) return;
    sw.addEventListener("change", function () { flowInput(k).disabled = !sw.checked; });
  });
  var FLOW_LABEL = { flow_nf_port: "the NetFlow/IPFIX port", flow_sf_port: "the sFlow port", flow_bind: "the bind address",
    flow_topn: "talkers kept per minute", flow_retention_days: "the minute history", flow_advertise: "the export target",
    flow_store_max_mb: "the storage ceiling", flow_hourly_days: "the hourly history" };
  function listOf(keys) {
    var words = keys.map(function (k) { return FLOW_LABEL[k] || k; });
    if (words.length < 2) return words.join("");
    return words.slice(0, -1).join(", ") + " and " + words[words.length - 1];
  }
  if (flowForm) flowForm.addEventListener("submit", function (ev) {
    ev.preventDefault();
    var result = $("[data-st-fl-result]", flowForm);
    unmark(flowForm);
    FLOW_KEYS.forEach(function (k) { say(flowMsg(k), "", false); });
    /* Only what was changed is posted (and stored): a value nobody touched
       keeps following norvand.cnf or the default. */
    var fields = {};
    var was = (flowLoaded && flowLoaded.values) || {};
    FLOW_KEYS.forEach(function (k) {
      var v = flowField(k);
      if (v !== String(was[k] == null ? "" : was[k])) fields[k] = v;
    });
    if (!Object.keys(fields).length) { say(result, "Nothing changed, so nothing was saved.", false); return; }
    say(result, "Saving\u2026", false);
    NV.postForm("/api/flows/settings/save", fields, function (err, answer) {
      if (err && err.status === 403) { say(result, "Your account cannot change the flow collection settings (it needs the senior tier).", true); return; }
      if (err || !answer) { say(result, "Nothing was saved: no answer from the service. Try again.", true); return; }
      if (!answer.ok) {
        var input = answer.field && flowInput(answer.field);
        if (input) {
          var row = input.closest(".st-frow");
          var label = row && $("label", row);
          say(result, "Nothing was saved: see " + (label ? label.textContent : "the field marked") + " above.", true);
          input.disabled = false;
          if (flowSwitch(answer.field)) flowSwitch(answer.field).checked = true;
          fieldSay(input, flowMsg(answer.field), answer.message || "This value is not accepted.");
          return;
        }
        say(result, NV.serverText(answer, "Nothing was saved: the service gave no reason."), true);
        return;
      }
      var changed = answer.changed || [];
      var applied = answer.applied || [];
      var later = changed.filter(function (k) { return applied.indexOf(k) < 0; });
      var text = changed.length ? "Saved " + listOf(changed) + "." : "Nothing changed, so nothing was saved.";
      if (applied.length) text += " In force now: " + listOf(applied) + ".";
      loadFlowSettings(function (now) {
        var run = now.running || {};
        if (later.length)
          text += " " + listOf(later).replace(/^t/, "T") + (later.length === 1 ? " takes" : " take") +
            " effect when the service restarts; until then the listeners keep running with NetFlow/IPFIX " +
            portText(run.nf_port) + " and sFlow " + portText(run.sf_port) + ".";
        say(result, text, false);
      });
    });
  });
  loaders["st-flows"] = function () { loadFlowSettings(null); };

  /* ---- Flow applications: the rules in force over /api/flows/apprule ---- */
  var appRows = $("[data-st-flowapps]");
  var appMsg = $("[data-st-app-msg]");
  var appForm = $("[data-st-app-form]");
  var appRules = [];
  var appEditing = 0;

  function appStatus(inForce, rules, max) {
    var node = $("[data-st-app-status]");
    var f = inForce || {};
    var text;
    if (f.failed) text = "The rules could not be read back (" + (f.why || "the read failed") + "); " +
      (f.loaded ? "the rules read before stay in force." : "flows are named by IANA service names only.");
    else if (!f.loaded) text = "No rules are in force yet: flows are named by IANA service names and protocols.";
    else text = f.rules + " rule" + (f.rules === 1 ? "" : "s") + " in force since " + localDateTime(f.loaded_at) + ".";
    if (f.skipped > 0) text += " " + f.skipped + " rule" + (f.skipped === 1 ? " is" : "s are") + " on but not applied: " + (f.skipped_why || "") + ".";
    text += " " + rules + " of at most " + max + " rules.";
    node.textContent = text;
    node.classList.toggle("st-fail", !!f.failed || f.skipped > 0);
  }
  function postRule(fields, done) {
    NV.postForm("/api/flows/apprule", fields, function (err, answer) {
      if (err && err.status === 403) { done({ ok: false, message: "Your account cannot change application rules (it needs the senior tier)." }); return; }
      done(err || !answer ? { ok: false, message: "Nothing was saved: no answer from the service. Try again." } : answer);
    });
  }
  function loadApps() {
    NV.get("/api/flows/settings?apps=1", function (err, answer) {
      var apps = !err && answer && answer.apps;
      if (!apps) { readFailed(appRows, "Could not load the application rules.", err, answer, loadApps, 6); return; }
      appRules = apps.rules || [];
      appStatus(apps.in_force, appRules.length, apps.max || 256);
      if (apps.read_failed) { emptyRow(appRows, 6, "The application rules could not be read this time."); return; }
      if (!appRules.length) { emptyRow(appRows, 6, "No application rules yet: traffic is named by IANA service names and protocols."); return; }
      clear(appRows);
      appRules.forEach(function (r, i) {
        var tr = el("tr");
        tr.setAttribute("data-flid", r.flid);
        tr.appendChild(el("td", "nv-num", i + 1));
        var name = el("td");
        name.appendChild(el("strong", null, r.name));
        tr.appendChild(name);
        tr.appendChild(el("td", "st-mono", r.spec));
        var st = el("td");
        if (r.problem) {
          st.appendChild(el("span", "st-chip st-bad", "NOT APPLIED"));
          st.appendChild(el("span", "st-app-why", r.problem));
        } else {
          st.appendChild(el("span", "st-chip" + (r.on ? " st-on" : ""), r.on ? "ON" : "OFF"));
        }
        tr.appendChild(st);
        tr.appendChild(el("td", null, r.note || ""));
        var acts = el("td", "st-acts");
        var up = button("\u2191", function () { moveRule(r, "up"); });
        up.setAttribute("aria-label", "Move " + r.name + " up");
        up.disabled = i === 0;
        var down = button("\u2193", function () { moveRule(r, "down"); });
        down.setAttribute("aria-label", "Move " + r.name + " down");
        down.disabled = i === appRules.length - 1;
        acts.appendChild(up);
        acts.appendChild(down);
        acts.appendChild(button("Edit\u2026", function (ev) { openRule(r, ev.currentTarget); }));
        tr.appendChild(acts);
        appRows.appendChild(tr);
      });
    });
  }
  function moveRule(r, dir) {
    postRule({ op: "move", flid: String(r.flid), dir: dir }, function (answer) {
      say(appMsg, answer.message || (answer.ok ? "Moved." : "Could not move the rule."), !answer.ok);
      loadApps();
    });
  }
  function appField(name) { return appForm.elements[name]; }
  function appFieldMsg(name) { return $("[data-st-app-fmsg='" + name + "']", appForm); }
  function openRule(r, from) {
    appEditing = r ? r.flid : 0;
    $("[data-st-app-title]").textContent = r ? "Edit rule \u2014 " + r.name : "Add application rule";
    appField("name").value = r ? r.name : "";
    appField("spec").value = r ? r.spec : "";
    appField("note").value = r ? r.note || "" : "";
    appField("on").checked = r ? !!r.on : true;
    ["name", "spec", "note"].forEach(function (n) { say(appFieldMsg(n), "", false); });
    unmark(appForm);
    say($("[data-st-app-dmsg]"), r && r.problem ? "Not applied: " + r.problem : "", !!(r && r.problem));
    $("[data-st-app-remove]").hidden = !r;
    openDialog("flowapp", from);
  }
  var APP_FIELD = { bad_name: "name", dup_name: "name", bad_spec: "spec", bad_note: "note" };
  if (appForm) {
    $("[data-st-app-add]").addEventListener("click", function (ev) { openRule(null, ev.currentTarget); });
    appForm.addEventListener("submit", function (ev) {
      ev.preventDefault();
      unmark(appForm);
      ["name", "spec", "note"].forEach(function (n) { say(appFieldMsg(n), "", false); });
      var dmsg = $("[data-st-app-dmsg]");
      say(dmsg, "Saving\u2026", false);
      postRule({ op: "save", flid: appEditing ? String(appEditing) : "", name: appField("name").value,
        spec: appField("spec").value, note: appField("note").value, on: appField("on").checked ? "1" : "0" }, function (answer) {
        if (!answer.ok) {
          var f = APP_FIELD[answer.error];
          if (f) { say(dmsg, "", false); fieldSay(appField(f), appFieldMsg(f), answer.message || "Not accepted."); }
          else say(dmsg, NV.serverText(answer, "Nothing was saved: the service gave no reason."), true);
          return;
        }
        closeWith(appMsg, answer.message || "Saved.");
        loadApps();
      });
    });
    $("[data-st-app-remove]").addEventListener("click", function () {
      var r = null;
      appRules.forEach(function (x) { if (x.flid === appEditing) r = x; });
      if (!r || !global.confirm("Remove the rule " + r.name + "? Traffic that arrives from now on is no longer counted under it.")) return;
      postRule({ op: "delete", flid: String(r.flid) }, function (answer) {
        if (!answer.ok) { say($("[data-st-app-dmsg]"), answer.message || "Could not remove the rule.", true); return; }
        closeWith(appMsg, answer.message || "Removed.");
        loadApps();
      });
    });
  }
  loaders["st-flowapps"] = loadApps;

  /* ---- Device types ---- */
  var typeList = $("[data-st-types]");
  var editingType = 0;
  /* A type reads by its description ("Layer-3 switch"); its key
     (l3_switch) is what discovery and the API call it. */
  var typeLabels = {};
  function typeLabel(t) { return t.desc || t.name || ("type " + t.dtid); }

  function plural(n, one, many) { return n + " " + (n === 1 ? one : many); }

  function loadTypes() {
    NV.get("/api/devicetypes", function (err, answer) {
      if (err || !answer || answer.ok === false) {
        readFailed(typeList, "Could not load the device types.", err, answer, loadTypes, 4);
        return;
      }
      var types = answer.types;
      if (!types || !types.length) { emptyRow(typeList, 4, "No device types found."); return; }
      clear(typeList);
      types.slice().sort(function (a, b) { return typeLabel(a).localeCompare(typeLabel(b)); }).forEach(function (t) {
        typeLabels[t.dtid] = typeLabel(t);
        var tr = el("tr");
        tr.setAttribute("data-dtid", t.dtid);
        var name = el("td");
        name.appendChild(el("strong", null, typeLabel(t)));
        tr.appendChild(name);
        tr.appendChild(el("td", "nv-num", t.devices));
        tr.appendChild(el("td", null, plural(t.sensors, "default sensor", "default sensors")));
        var act = el("td", "st-actions");
        act.appendChild(button("Edit\u2026", function (ev) { editType(t.dtid, ev.currentTarget); }))
          .setAttribute("aria-label", "Edit the default sensors of " + typeLabel(t));
        tr.appendChild(act);
        typeList.appendChild(tr);
      });
    });
  }
  if (typeList) loaders["st-types"] = loadTypes;

  function sensorItem(s, isDefault) {
    var li = el("li");
    li.setAttribute("data-pid", s.pid);
    li.appendChild(el("span", "st-sname", s.name || s.code));
    var hasCat = !!s.category;
    li.appendChild(el("span", "st-cat" + (hasCat ? "" : " st-nocat"), s.category_label || "Uncategorized"));
    var line = [s.code, s.unit_display || s.unit, s.method_name].filter(function (x) { return x; }).join(" \u00b7 ");
    return { li: li, line: line, isDefault: isDefault };
  }

  function thresholdControl(s) {
    var box = el("div", "st-thr");
    box.appendChild(el("span", null, "Default alert"));
    var dir = el("select");
    dir.setAttribute("aria-label", "Direction of the default alert of " + (s.name || s.code));
    [["gt", "when above"], ["lt", "when below"]].forEach(function (o) {
      var opt = el("option", null, o[1]);
      opt.value = o[0];
      dir.appendChild(opt);
    });
    var t = s.threshold;
    if (t && t.dir) dir.value = t.dir;
    var warn = el("input");
    warn.type = "text";
    warn.setAttribute("aria-label", "Warning value of " + (s.name || s.code));
    warn.placeholder = "warning";
    warn.setAttribute("data-st-warn", "");
    var crit = el("input");
    crit.type = "text";
    crit.setAttribute("aria-label", "Critical value of " + (s.name || s.code));
    crit.placeholder = "critical";
    crit.setAttribute("data-st-crit", "");
    if (t) { warn.value = t.warn || ""; crit.value = t.crit || ""; }
    box.appendChild(dir);
    box.appendChild(el("span", "nv-muted", "warning"));
    box.appendChild(warn);
    box.appendChild(el("span", "nv-muted", "critical"));
    box.appendChild(crit);
    if (s.unit_display || s.unit) box.appendChild(el("span", "nv-muted", s.unit_display || s.unit));
    box.appendChild(button("Save", function (ev) {
      ev.currentTarget.disabled = true;
      NV.postForm("/api/devicetype/threshold/set", { dtpid: s.dtpid, dir: dir.value, warn: warn.value, crit: crit.value }, function (err, answer) {
        showTypeAnswer(err, answer);
        loadTypeParams();
      });
    }));
    if (t) {
      box.appendChild(button("Clear", function (ev) {
        ev.currentTarget.disabled = true;
        NV.postForm("/api/devicetype/threshold/clear", { dtpid: s.dtpid }, function (err, answer) {
          showTypeAnswer(err, answer);
          loadTypeParams();
        });
      }));
    }
    return box;
  }

  function showTypeAnswer(err, answer) {
    var msg = $("[data-st-type-msg]");
    if (err && err.status === 403) say(msg, "Your role cannot change device types.", true);
    else if (err || !answer || !answer.ok) {
      var a = answer || (err && err.answer);
      say(msg, NV.serverText(a, "Nothing was changed: " + (err && err.message ? err.message : "the service gave no reason") + "."), true);
    } else say(msg, "", false);
  }

  function loadTypeParams() {
    var list = $("[data-st-type-sensors]");
    var avail = $("[data-st-type-available]");
    NV.get("/api/devicetype/params?dtid=" + encodeURIComponent(editingType), function (err, answer) {
      clear(list);
      clear(avail);
      if (err || !answer || !answer.ok) {
        var item = el("li", "st-empty");
        list.appendChild(item);
        readFailed(item, "Could not load the type's sensors.", err, answer, loadTypeParams);
        return;
      }
      $("[data-st-type-title]").textContent = typeLabels[answer.dtid] || answer.name || ("Type " + answer.dtid);
      $("[data-st-type-count]").textContent = "(" + answer.sensors.length + ")";
      if (!answer.sensors.length) list.appendChild(el("li", "st-empty", "No default sensors for this type yet."));
      answer.sensors.forEach(function (s) {
        var item = sensorItem(s, true);
        item.li.appendChild(button("Remove", function (ev) { changeParam("/api/devicetype/param/remove", s.pid, ev.currentTarget); }, "st-sbtn"));
        item.li.appendChild(el("span", "st-sline", item.line));
        item.li.appendChild(thresholdControl(s));
        list.appendChild(item.li);
      });
      if (!answer.available.length) avail.appendChild(el("li", "st-empty", "Every catalog sensor is already on this type."));
      answer.available.forEach(function (s) {
        var item = sensorItem(s, false);
        item.li.appendChild(button("Add", function (ev) { changeParam("/api/devicetype/param/add", s.pid, ev.currentTarget); }, "st-sbtn"));
        item.li.appendChild(el("span", "st-sline", item.line));
        avail.appendChild(item.li);
      });
    });
  }

  function changeParam(url, pid, btn) {
    btn.disabled = true;
    NV.postForm(url, { dtid: editingType, pid: pid }, function (err, answer) {
      showTypeAnswer(err, answer);
      if (!err && answer && answer.ok) {
        loadTypeParams();
        loadTypes();
      } else {
        btn.disabled = false;
      }
    });
  }

  function editType(dtid, from) {
    editingType = dtid;
    say($("[data-st-type-msg]"), "", false);
    clear($("[data-st-type-sensors]"));
    clear($("[data-st-type-available]"));
    $("[data-st-type-title]").textContent = typeLabels[dtid] || "Type " + dtid;
    $("[data-st-type-count]").textContent = "";
    openDialog("type", from);
    loadTypeParams();
  }

  /* ---- Notification channels ---- */
  var channelList = $("[data-st-channels]");
  var channelForm = $("[data-st-channel-form]");
  var channels = [];
  var editingChannel = 0;
  var KIND = { email: "Email (SMTP)", webhook: "Webhook", exec: "Script" };
  var SEV = { info: "Info+", warning: "Warning+", critical: "Critical only" };

  function delivers(c) {
    var text = SEV[c.min_severity] || "Warning+";
    var m = /^did=(\d+)$/.exec(c.device_filter || "");
    text += m ? " \u00b7 device " + m[1] : " \u00b7 all devices";
    if (c.schedule) text += " \u00b7 scheduled";
    if (c.repeat_min > 0) text += " \u00b7 repeats " + c.repeat_min + "m";
    if (c.digest_min > 0) text += " \u00b7 digest " + c.digest_min + "m";
    return text;
  }

  function loadChannels() {
    NV.get("/api/notify/channels", function (err, answer) {
      if (err || !answer || answer.ok === false) {
        channels = [];
        readFailed(channelList, "Could not load the notification channels.", err, answer, loadChannels, 5);
        return;
      }
      channels = answer.channels || [];
      if (!channels.length) { emptyRow(channelList, 5, "No notification channels yet \u2014 add one to be told about alerts."); return; }
      clear(channelList);
      channels.forEach(function (c) {
        var tr = el("tr");
        tr.setAttribute("data-ncid", c.ncid);
        tr.appendChild(el("td", null, c.name || ("channel " + c.ncid)));
        tr.appendChild(el("td", null, KIND[c.ntype] || c.ntype));
        tr.appendChild(el("td", null, delivers(c)));
        var st = el("td");
        st.appendChild(el("span", "st-chip" + (c.enabled ? " st-on" : ""), c.enabled ? "ENABLED" : "OFF"));
        tr.appendChild(st);
        var act = el("td", "st-actions");
        act.appendChild(button(c.ntype === "exec" ? "Test run" : "Send test", function (ev) { testFromList(c, ev.currentTarget); }));
        act.appendChild(button("Edit\u2026", function (ev) { editChannel(c, ev.currentTarget); }));
        tr.appendChild(act);
        channelList.appendChild(tr);
      });
    });
  }
  if (channelList) loaders["st-notif"] = loadChannels;

  function testFromList(c, btn) {
    var msg = $("[data-st-notif-msg]");
    btn.disabled = true;
    say(msg, "Sending test\u2026", false);
    NV.postForm("/api/notify/channel/test", { ncid: c.ncid }, function (err, answer) {
      btn.disabled = false;
      if (!err && answer && answer.ok) say(msg, "Test sent: " + (answer.detail || "sent"), false);
      else if (!err && answer && !answer.detail && answer.message) say(msg, answer.message, true);
      else say(msg, "Test failed: " + ((answer && answer.detail) || NV.serverText(answer, "the service gave no reason")), true);
    });
  }

  function field(name) { return channelForm.elements[name]; }

  function showKind() {
    var kind = field("ntype").value;
    $all("[data-st-kind]", channelForm).forEach(function (fs) { fs.hidden = fs.getAttribute("data-st-kind") !== kind; });
    $("[data-st-ch-test]", channelForm).textContent = kind === "email" ? "Send test email" : (kind === "exec" ? "Test run" : "Send test");
  }

  function fillChannelChoices(select, none, own) {
    clear(select);
    var o = el("option", null, none);
    o.value = "0";
    select.appendChild(o);
    channels.forEach(function (c) {
      if (c.ncid === own) return;
      var opt = el("option", null, c.name || ("channel " + c.ncid));
      opt.value = String(c.ncid);
      select.appendChild(opt);
    });
  }

  function editChannel(c, from) {
    editingChannel = c ? c.ncid : 0;
    channelForm.reset();
    unmark(channelForm);
    say($("[data-st-ch-msg]"), "", false);
    $("[data-st-ch-title]").textContent = c ? "Edit channel \u2014 " + (c.name || ("channel " + c.ncid)) : "Add notification channel";
    fillChannelChoices(field("escalate_ncid"), "(no escalation)", editingChannel);
    fillChannelChoices(field("fallback_ncid"), "(no fallback)", editingChannel);
    var cfg = (c && c.cfg) || {};
    field("ntype").value = c ? c.ntype : "email";
    field("name").value = c ? c.name : "";
    field("min_severity").value = (c && c.min_severity) || "warning";
    var m = c && /^did=(\d+)$/.exec(c.device_filter || "");
    field("device_filter").value = m ? m[1] : ((c && c.device_filter) || "");
    field("schedule").value = (c && c.schedule) || "";
    field("repeat_min").value = c ? c.repeat_min : "";
    field("digest_min").value = c ? c.digest_min : "";
    field("escalate_after").value = c ? c.escalate_after : "";
    field("escalate_ncid").value = String((c && c.escalate_ncid) || 0);
    field("fallback_ncid").value = String((c && c.fallback_ncid) || 0);
    field("enabled").checked = c ? !!c.enabled : true;
    field("cfg_to").value = cfg.to || "";
    field("cfg_from").value = cfg.from || "";
    field("cfg_smtp_host").value = cfg.smtp_host || "";
    field("cfg_smtp_port").value = cfg.smtp_port || "";
    field("cfg_encrypt").value = cfg.encrypt || "none";
    field("cfg_auth").value = cfg.auth || "basic";
    field("cfg_smtp_user").value = cfg.smtp_user || "";
    field("cfg_smtp_timeout").value = cfg.timeout_s && c && c.ntype === "email" ? cfg.timeout_s : "";
    field("cfg_exec_timeout").value = c && c.ntype === "exec" && cfg.timeout_s ? cfg.timeout_s : "30";
    /* A stored secret or target is never put back into the form. */
    field("cfg_smtp_pass").value = "";
    field("cfg_url").value = "";
    field("cfg_exec_path").value = "";
    field("cfg_smtp_pass").placeholder = cfg.has_smtp_pass ? "unchanged \u2014 type to replace" : "";
    field("cfg_url").placeholder = cfg.has_url ? "unchanged - leave blank to keep" : "https://hooks.example.com/...";
    field("cfg_exec_path").placeholder = cfg.has_exec ? "unchanged - leave blank to keep" : "";
    $("[data-st-ch-remove]", channelForm).hidden = !c;
    showKind();
    openDialog("channel", from);
  }

  function channelFields(withRule) {
    var kind = field("ntype").value;
    var out = { ncid: editingChannel, ntype: kind };
    var names = kind === "email" ? ["cfg_to", "cfg_smtp_host", "cfg_smtp_port", "cfg_from", "cfg_encrypt", "cfg_auth", "cfg_smtp_user", "cfg_smtp_pass", "cfg_smtp_timeout"]
      : kind === "exec" ? ["cfg_exec_path", "cfg_exec_timeout"] : ["cfg_url"];
    names.forEach(function (n) { out[n] = field(n).value; });
    if (withRule) {
      ["name", "min_severity", "device_filter", "schedule", "repeat_min", "escalate_after", "escalate_ncid", "digest_min", "fallback_ncid"].forEach(function (n) {
        out[n] = field(n).value;
      });
      out.enabled = field("enabled").checked ? "1" : "0";
    }
    return out;
  }

  if (channelForm) {
    field("ntype").addEventListener("change", showKind);
    $("[data-st-channel-add]").addEventListener("click", function (ev) { editChannel(null, ev.currentTarget); });
    channelForm.addEventListener("submit", function (ev) {
      ev.preventDefault();
      unmark(channelForm);
      var msg = $("[data-st-ch-msg]");
      NV.postForm("/api/notify/channel/save", channelFields(true), function (err, answer) {
        if (err || !answer || !answer.ok) {
          say(msg, NV.serverText(answer, "Could not save: the service gave no reason."), true);
          return;
        }
        closeWith($("[data-st-notif-msg]"), "Channel saved.");
        loadChannels();
      });
    });
    $("[data-st-ch-test]", channelForm).addEventListener("click", function () {
      var msg = $("[data-st-ch-msg]");
      say(msg, "Sending test\u2026", false);
      NV.postForm("/api/notify/channel/test", channelFields(false), function (err, answer) {
        if (!err && answer && answer.ok) say(msg, "Test sent: " + (answer.detail || "sent"), false);
        else if (!err && answer && !answer.detail && answer.message) say(msg, answer.message, true);
        else say(msg, "Test failed: " + ((answer && answer.detail) || NV.serverText(answer, "no response from the service")), true);
      });
    });
    $("[data-st-ch-remove]", channelForm).addEventListener("click", function () {
      if (!global.confirm("Remove this channel? Alert rules using it stop delivering.")) return;
      NV.postForm("/api/notify/channel/remove", { ncid: editingChannel }, function (err, answer) {
        if (err || !answer || !answer.ok) { say($("[data-st-ch-msg]"), NV.serverText(answer, "Could not remove."), true); return; }
        closeWith($("[data-st-notif-msg]"), "Channel removed.");
        loadChannels();
      });
    });
  }

  /* ---- API tokens ---- */
  var tokenList = $("[data-st-tokens]");
  var tokenForm = $("[data-st-token-form]");

  function loadTokens() {
    NV.get("/api/token/list", function (err, answer) {
      if (err || !answer || answer.ok === false) {
        readFailed(tokenList, "Could not load the API tokens.", err, answer, loadTokens, 6);
        return;
      }
      var tokens = answer.tokens || [];
      if (!tokens.length) { emptyRow(tokenList, 6, "No API tokens yet."); return; }
      clear(tokenList);
      tokens.forEach(function (t) {
        var tr = el("tr");
        tr.setAttribute("data-atid", t.atid);
        var name = el("td");
        name.appendChild(el("strong", null, t.name));
        name.appendChild(doc.createTextNode(" "));
        name.appendChild(el("span", "st-mono nv-muted", t.prefix + "\u2026"));
        tr.appendChild(name);
        var acc = el("td");
        acc.appendChild(el("span", "st-chip" + (t.can_write ? " st-warnchip" : ""), t.can_write ? "READ/WRITE" : "READ-ONLY"));
        tr.appendChild(acc);
        tr.appendChild(el("td", null, localDate(t.created_at)));
        tr.appendChild(el("td", null, t.expires_at > 0 ? localDate(t.expires_at) : "never"));
        tr.appendChild(el("td", null, t.last_used_at > 0 ? localDateTime(t.last_used_at) : "never"));
        var act = el("td", "st-actions");
        act.appendChild(button("Revoke", function () {
          if (!global.confirm("Revoke this token? Integrations using it stop working immediately.")) return;
          NV.postForm("/api/token/revoke", { atid: t.atid }, function (err, answer) {
            var msg = $("[data-st-tokens-msg]");
            if (err || !answer || !answer.ok) say(msg, NV.serverText(answer || (err && err.answer), "The token could not be revoked."), true);
            else say(msg, "", false);
            loadTokens();
          });
        }));
        tr.appendChild(act);
        tokenList.appendChild(tr);
      });
    });
  }
  if (tokenList) loaders["st-tokens"] = loadTokens;

  if (tokenForm) {
    $("[data-st-token-add]").addEventListener("click", function (ev) {
      tokenForm.reset();
      unmark(tokenForm);
      $("[data-st-token-secret]").hidden = true;
      $("[data-st-token-value]").value = "";
      say($("[data-st-tk-msg]"), "", false);
      openDialog("token", ev.currentTarget);
    });
    tokenForm.addEventListener("submit", function (ev) {
      ev.preventDefault();
      unmark(tokenForm);
      var msg = $("[data-st-tk-msg]");
      var name = tokenForm.elements.tname;
      if (!name.value.trim()) {
        fieldSay(name, msg, "Name required \u2014 the name is how this token is identified in the list.");
        return;
      }
      say(msg, "Creating\u2026", false);
      NV.postForm("/api/token/create", {
        tname: name.value,
        can_write: tokenForm.elements.can_write.checked ? "1" : "0",
        expires_days: tokenForm.elements.expires_days.value
      }, function (err, answer) {
        if (err || !answer || !answer.ok) {
          say(msg, NV.serverText(answer, "Failed: " + ((err && err.message) || "the service gave no reason") + "."), true);
          return;
        }
        name.value = "";
        var panel = $("[data-st-token-secret]");
        var value = $("[data-st-token-value]");
        panel.hidden = false;
        value.value = answer.secret;
        value.focus();
        value.select();
        say(msg, "Token created \u2014 the secret is shown below, once. Copy it now.", false);
        loadTokens();
      });
    });
  }

  /* ---- HTTPS certificate ---- */
  var tlsBox = $("[data-st-tls-status]");

  function loadTls() {
    NV.get("/api/tls/status", function (err, a) {
      clear(tlsBox);
      if (err || !a) { tlsBox.appendChild(el("p", "st-result st-fail", "Could not read the certificate status.")); return; }
      var bar = el("div", "st-bar");
      if (!a.present) {
        bar.appendChild(el("span", "st-chip st-warnchip", "HTTP ONLY"));
        tlsBox.appendChild(bar);
        tlsBox.appendChild(el("p", null, a.note || "No certificate installed \u2014 the web UI is served over plain HTTP."));
        return;
      }
      var end = Number(a.not_after) || 0;
      var days = Math.floor((end * 1000 - Date.now()) / 86400000);
      var chip;
      if (end * 1000 < Date.now()) chip = el("span", "st-chip st-bad", "EXPIRED");
      else if (days < 30) chip = el("span", "st-chip st-warnchip", "EXPIRES IN " + days + " D");
      else chip = el("span", "st-chip st-on", "VALID");
      chip.setAttribute("data-st-tls-chip", "");
      bar.appendChild(chip);
      tlsBox.appendChild(bar);
      kvList(tlsBox, [
        ["Issued to", a.cn || ""],
        ["Expires", NV.timeText(end, "year") + " (" + days + " days)"],
        ["Fingerprint (SHA-256)", a.fingerprint || ""],
        ["Path", a.path || ""]
      ]);
      if (a.note) tlsBox.appendChild(el("p", "nv-muted", a.note));
      if (a.tls_rejected_note) tlsBox.appendChild(el("p", "nv-muted", a.tls_rejected_note));
    });
  }
  if (tlsBox) {
    loaders["st-tls"] = loadTls;
    $("[data-st-tls-install]").addEventListener("click", function (ev) {
      var btn = ev.currentTarget;
      var pem = $("[data-st-pem]");
      var msg = $("[data-st-tls-msg]");
      if (pem.value.indexOf("-----BEGIN") < 0) { fieldSay(pem, msg, "Paste a PEM first."); return; }
      pem.removeAttribute("aria-invalid");
      say(msg, "Validating\u2026", false);
      btn.disabled = true;
      NV.postForm("/api/tls/install", { pem: pem.value }, function (err, answer) {
        btn.disabled = false;
        if (err || !answer) { say(msg, "Install failed.", true); return; }
        if (answer.ok) {
          say(msg, answer.note || "Installed.", false);
          pem.value = "";
          loadTls();
        } else {
          say(msg, "Rejected: " + NV.serverText(answer, "the service gave no reason"), true);
        }
      });
    });
  }

  NV.ready(function () { show(global.location.hash.slice(1), false); });
})(window);
