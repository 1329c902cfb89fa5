/* The device sensors tab: keeps the Active sensors table and the Add-sensor
   list current through the tab's refresh, runs sensor tests after showing
   which credential they will use, and drives the add, remove, pause,
   category, instance-filter, availability-source and places actions. Every
   text of an answer goes into the page as text; only the tab's own
   "monitored_html" and "available_html", escaped by the server, go in as
   HTML. Loaded after /nv-ui.js. */
(function (global) {
  "use strict";
  var doc = global.document;
  var NV = global.NV;
  var main = doc.querySelector("main[data-did]");
  if (!NV || !main) return;

  var did = main.getAttribute("data-did") || "0";
  var FORBIDDEN = "Your role can view sensors but not test or add new ones \u2014 ask an administrator with the monitoring-configuration permission.";
  var CRED_LABELS = { snmp: "SNMP", wmi: "WMI", ssh: "SSH", sql: "database (SQL)", vmware: "VMware vCenter",
    aws: "AWS", azure: "Azure", gcp: "Google Cloud", ipmi: "BMC (IPMI)", http: "Web / API" };
  var taxonomy = { cats: [], defaults: [] };
  try {
    var parsed = JSON.parse(main.getAttribute("data-nv-taxonomy") || "");
    if (parsed && parsed.cats) taxonomy = parsed;
  } catch (e) { /* empty categories and defaults */ }

  var state = { added: 0, seq: 0, waiting: [], lastTab: "pre", stack: [], vantageDpid: null, vantageSeq: 0,
    card: null, availLoaded: false, availLoading: false };
  var storeKey = "nv.catopen." + did;

  function $(sel, root) { return (root || doc).querySelector(sel); }
  function $$(sel, root) { return Array.prototype.slice.call((root || doc).querySelectorAll(sel)); }
  function isForbidden(err) { return !!(err && err.status === 403); }
  function plural(n, one, many) { return n + " " + (n === 1 ? one : many); }
  function errWord(err, answer, fallback) {
    return NV.serverText(answer, err ? "request failed" : fallback);
  }

  /* Toasts: into the status line of the dialog on top, else the region. */
  function toast(text, isError) {
    var top = state.stack.length ? state.stack[state.stack.length - 1].dlg : null;
    var line = top && $("[data-dlg-status]", top);
    if (line) {
      line.textContent = text;
      line.classList.toggle("is-err", !!isError);
      return;
    }
    var region = $("[data-toast-region]");
    if (!region) return;
    var div = doc.createElement("div");
    div.className = "toast" + (isError ? " toast-err" : "");
    div.textContent = text;
    region.appendChild(div);
    global.setTimeout(function () { if (div.parentNode) div.parentNode.removeChild(div); }, 2600);
  }

  /* The dialog stack. */
  function openDialog(dlg, opener) {
    if (!dlg) return;
    var below = state.stack.length ? state.stack[state.stack.length - 1] : null;
    if (below) {
      below.dlg.classList.add("is-below");
      below.dlg.inert = true;
      if (below.dlg.open) below.dlg.close();
      below.dlg.show();
    }
    state.stack.push({ dlg: dlg, opener: opener || doc.activeElement });
    if (dlg.open) dlg.close();
    if (typeof dlg.showModal === "function") dlg.showModal(); else dlg.setAttribute("open", "");
  }
  function closeTop() {
    var top = state.stack.pop();
    if (!top) return;
    if (top.dlg.open) top.dlg.close();
    var editor = $("[data-cred-editor]", top.dlg);
    if (editor && NV.credEditor) NV.credEditor.reset(editor);
    var below = state.stack.length ? state.stack[state.stack.length - 1] : null;
    if (below) {
      below.dlg.classList.remove("is-below");
      below.dlg.inert = false;
      if (below.dlg.open) below.dlg.close();
      below.dlg.showModal();
    }
    var back = top.opener;
    if (!back || !doc.contains(back) || back.offsetParent === null) {
      back = below ? $("button, input, select", below.dlg) : $("#mon-head");
    }
    if (back && back.focus) back.focus();
  }
  doc.addEventListener("keydown", function (ev) {
    if (!state.stack.length) return;
    var top = state.stack[state.stack.length - 1].dlg;
    if (ev.key === "Escape") {
      var t = ev.target;
      ev.preventDefault();
      if (t && t.matches && t.matches("input[type=search]") && t.value !== "") return;
      closeTop();
    } else if (ev.key === "Tab") {
      var items = $$("button:not([hidden]):not([disabled]), input:not([disabled]), select, a[href], summary", top)
        .filter(function (el) { return el.offsetParent !== null; });
      if (!items.length) return;
      var first = items[0], last = items[items.length - 1];
      if (ev.shiftKey && doc.activeElement === first) { ev.preventDefault(); last.focus(); }
      else if (!ev.shiftKey && doc.activeElement === last) { ev.preventDefault(); first.focus(); }
    }
  });
  $$("dialog").forEach(function (dlg) {
    dlg.addEventListener("cancel", function (ev) { ev.preventDefault(); });
  });

  /* Tab lists. */
  function selectTab(tab) {
    var list = tab.closest("[role=tablist]");
    $$("[role=tab]", list).forEach(function (t) {
      var on = t === tab;
      t.setAttribute("aria-selected", on ? "true" : "false");
      t.tabIndex = on ? 0 : -1;
      var panel = doc.getElementById(t.getAttribute("aria-controls"));
      if (panel) panel.hidden = !on;
    });
    if (tab.hasAttribute("data-add-tab")) state.lastTab = tab.getAttribute("data-add-tab");
  }
  doc.addEventListener("keydown", function (ev) {
    var tab = ev.target && ev.target.closest && ev.target.closest("[role=tab]");
    if (!tab) return;
    var tabs = $$("[role=tab]", tab.closest("[role=tablist]"));
    var i = tabs.indexOf(tab), next = null;
    if (ev.key === "ArrowRight") next = tabs[(i + 1) % tabs.length];
    else if (ev.key === "ArrowLeft") next = tabs[(i - 1 + tabs.length) % tabs.length];
    else if (ev.key === "Home") next = tabs[0];
    else if (ev.key === "End") next = tabs[tabs.length - 1];
    if (next) { ev.preventDefault(); selectTab(next); next.focus(); }
  });

  /* Refresh. */
  function addDialogOpen() { var d = $("[data-add-dlg]"); return !!(d && d.open); }
  function tabsParam() {
    var m = /[?&]tabs=([0-9,]+)/.exec(global.location.search);
    return m ? "&tabs=" + m[1] : "";
  }
  function refresh(withAvailable, then) {
    var wantAvail = withAvailable || addDialogOpen();
    var seq = ++state.seq;
    if (then) state.waiting.push(then);
    var sort = $("[data-mon-sort]"), cat = $("[data-mon-cat]");
    var url = "/api/device/sensors?did=" + encodeURIComponent(did) + tabsParam() + (wantAvail ? "" : "&parts=mon") +
      "&sort=" + encodeURIComponent(sort ? sort.value : "") + "&cat=" + encodeURIComponent(cat ? cat.value : "");
    if (wantAvail && !state.availLoaded) state.availLoading = true;
    NV.get(url, function (err, answer) {
      if (seq !== state.seq) return;
      var waiting = state.waiting;
      state.waiting = [];
      if (err || !answer || typeof answer.monitored_html !== "string") {
        if (wantAvail) {
          if (state.availLoading) showAvailError();
          else toast("Could not refresh the sensor list \u2014 the one shown may be out of date.", true);
        }
        state.availLoading = false;
        return;
      }
      applyMonitored(answer);
      if (wantAvail && typeof answer.available_html === "string") applyAvailable(answer);
      state.availLoading = false;
      waiting.forEach(function (fn) { try { fn(answer); } catch (e) { global.console.error(e); } });
    });
  }
  function showAvailError() {
    var box = $("[data-available]");
    if (!box) return;
    box.textContent = "";
    var p = doc.createElement("p");
    p.className = "cat-empty";
    p.textContent = "Could not load the sensors offered for this device. ";
    var retry = doc.createElement("button");
    retry.type = "button";
    retry.className = "st-btn";
    retry.textContent = "Try again";
    retry.addEventListener("click", function () { refresh(true); });
    p.appendChild(retry);
    box.appendChild(p);
  }
  function applyMonitored(answer) {
    var body = $("[data-monitored]");
    if (body) body.innerHTML = answer.monitored_html;
    var count = String(answer.monitored_count || 0);
    var pill = $("[data-mon-count]");
    if (pill) pill.textContent = count;
    var sr = $("[data-mon-count-sr]");
    if (sr) {
      var n = answer.added_places || 0;
      sr.textContent = ": " + count + (n === 1 ? " (1 of them an added place)" : n > 1 ? " (" + n + " of them added places)" : "");
    }
    updateUncatBar();
  }
  function applyAvailable(answer) {
    var box = $("[data-available]");
    if (!box) return;
    var ticked = {};
    $$("[data-cat-pick]:checked", box).forEach(function (b) { ticked[b.getAttribute("data-pid")] = true; });
    box.innerHTML = answer.available_html;
    state.availLoaded = true;
    $$("[data-cat-pick]", box).forEach(function (b) { if (ticked[b.getAttribute("data-pid")]) b.checked = true; });
    var c = String(answer.available_count || 0);
    var ac = $("[data-avail-count]");
    if (ac) ac.textContent = c;
    var acs = $("[data-avail-count-sr]");
    if (acs) acs.textContent = c + " sensors offered";
    restoreOpenGroups();
    applySearch();
    updateSelCount();
  }

  /* Open groups of the add dialog. */
  function readOpen() {
    try {
      var v = JSON.parse(global.sessionStorage.getItem(storeKey) || "null");
      return v && typeof v.length === "number" ? v : null;
    } catch (e) { return null; }
  }
  function groupKey(el) {
    if (el.classList.contains("cat-sub")) {
      var g = el.closest(".cat-group");
      return (g ? g.getAttribute("data-cat") : "") + "/" + el.getAttribute("data-sub");
    }
    return el.getAttribute("data-cat");
  }
  function restoreOpenGroups() {
    var open = readOpen();
    var groups = $$("[data-available] details");
    if (!open) {
      var first = $("[data-available] .cat-group");
      if (first) {
        first.open = true;
        var sub = $(".cat-sub", first);
        if (sub) sub.open = true;
      }
      return;
    }
    groups.forEach(function (d) { d.open = open.indexOf(groupKey(d)) >= 0; });
  }
  function storeOpenGroups() {
    var open = $$("[data-available] details").filter(function (d) { return d.open; }).map(groupKey);
    try { global.sessionStorage.setItem(storeKey, JSON.stringify(open)); } catch (e) { /* storage off */ }
  }
  function searchText() { var s = $("[data-cat-search]"); return s ? s.value.trim() : ""; }
  doc.addEventListener("toggle", function (ev) {
    var d = ev.target;
    if (!d || !d.matches || !d.matches("[data-available] details")) return;
    if (searchText() === "") storeOpenGroups();
  }, true);

  /* Catalog search. */
  function applySearch() {
    var text = searchText();
    var words = text.toLowerCase().split(/\s+/).filter(Boolean);
    var box = $("[data-available]");
    if (!box) return;
    var shown = 0, total = 0;
    $$(".cat-item", box).forEach(function (li) {
      total++;
      var name = ($(".sensor-name", li) || {}).textContent || "";
      var meta = ($(".sensor-meta", li) || {}).textContent || "";
      var hay = (name + " " + meta + " " + (li.getAttribute("data-hay") || "")).toLowerCase();
      var keep = words.every(function (w) { return hay.indexOf(w) >= 0; });
      li.hidden = !keep;
      if (keep) shown++;
    });
    $$("details", box).forEach(function (d) {
      var items = $$(".cat-item", d);
      var visible = items.filter(function (li) { return !li.hidden; }).length;
      var count = $(":scope > summary [data-group-count]", d);
      if (count) {
        var num = $("[data-count-num]", count), sr = $(".nv-sr-only", count);
        var all = count.getAttribute("data-group-total") || String(items.length);
        if (words.length) {
          if (num) num.textContent = visible + " of " + all;
          if (sr) sr.textContent = " sensors match";
          count.classList.add("is-filtered");
        } else {
          if (num) num.textContent = all;
          if (sr) sr.textContent = " sensors";
          count.classList.remove("is-filtered");
        }
      }
      if (words.length) {
        d.hidden = visible === 0;
        if (visible > 0) d.open = true;
      } else {
        d.hidden = false;
      }
    });
    if (!words.length) {
      if (state.wasFiltering) restoreOpenGroups();
      state.wasFiltering = false;
      return;
    }
    state.wasFiltering = true;
    var status = $("[data-dlg-status]", $("[data-add-dlg]"));
    if (status) {
      status.textContent = shown === 0 ? "No sensors match \u201c" + text + "\u201d"
        : shown + " of " + total + (total === 1 ? " sensor matches \u201c" : " sensors match \u201c") + text + "\u201d";
    }
  }
  doc.addEventListener("input", function (ev) {
    if (ev.target && ev.target.matches("[data-cat-search]")) applySearch();
  });

  function updateSelCount() {
    var n = $$("[data-available] [data-cat-pick]:checked").length;
    var el = $("[data-cat-selcount]");
    if (el) el.textContent = n ? plural(n, "sensor", "sensors") + " selected" : "";
  }
  doc.addEventListener("change", function (ev) {
    var t = ev.target;
    if (!t || !t.matches) return;
    if (t.matches("[data-cat-pick]")) updateSelCount();
    else if (t.matches("[data-uncat-pick]")) updateUncatBar();
    else if (t.matches("[data-mon-sort], [data-mon-cat]")) refresh(false);
    else if (t.matches("[data-uncat-cat]")) fillSubSelect();
  });

  /* Uncategorized bar. */
  function fillCatSelect() {
    var sel = $("[data-uncat-cat]");
    if (!sel || sel.options.length > 1) return;
    var offerSystem = !!$("[data-mon-cat] option[value=system]");
    taxonomy.cats.forEach(function (c) {
      if (!c.five && !(c.key === "system" && offerSystem)) return;
      var o = doc.createElement("option");
      o.value = c.key;
      o.textContent = c.name;
      sel.appendChild(o);
    });
  }
  function fillSubSelect() {
    var cat = $("[data-uncat-cat]"), sub = $("[data-sub-select]");
    if (!cat || !sub) return;
    sub.textContent = "";
    var first = doc.createElement("option");
    first.value = "";
    first.textContent = cat.value ? "Choose a sub-category\u2026" : "Choose a category first";
    sub.appendChild(first);
    taxonomy.cats.forEach(function (c) {
      if (c.key !== cat.value) return;
      (c.subs || []).forEach(function (s) {
        var o = doc.createElement("option");
        o.value = s.key;
        o.textContent = s.name;
        sub.appendChild(o);
      });
    });
  }
  function updateUncatBar() {
    var bar = $("[data-uncat-bar]");
    if (!bar) return;
    var any = !!$("[data-monitored] [data-uncat-pick]");
    bar.hidden = !any;
    if (any) fillCatSelect();
  }
  function applyCategory() {
    var status = $("[data-uncat-status]");
    var say = function (t) { if (status) status.textContent = t; };
    var picks = $$("[data-monitored] [data-uncat-pick]:checked");
    var cat = ($("[data-uncat-cat]") || {}).value, sub = ($("[data-sub-select]") || {}).value;
    if (!picks.length) return say("Tick at least one uncategorized sensor in the table first.");
    if (!cat || !sub) return say("Choose a category and a sub-category first.");
    var pids = picks.map(function (b) { return b.getAttribute("data-pid"); });
    NV.postForm("/api/device/sensor/category", { did: did, pids: pids.join(","), category: cat, subcategory: sub },
      function (err, answer) {
        if (isForbidden(err)) return say(FORBIDDEN);
        if (err || !answer || !answer.ok) {
          return say(NV.serverText(answer, "Could not assign the category: the service gave no reason."));
        }
        var n = typeof answer.updated === "number" ? answer.updated : pids.length;
        say(n === 1 ? "1 sensor assigned. Every device that uses this definition now lists it there."
          : n + " sensors assigned. Every device that uses these definitions now lists them there.");
        refresh(false);
      });
  }

  /* Remove, pause, availability source, instance filter. */
  function removeSensor(btn) {
    var row = btn.closest("tr");
    var name = btn.getAttribute("data-sensor-name") || "";
    var subrows = parseInt((row && row.getAttribute("data-subrows")) || "0", 10) || 0;
    if (subrows > 0) {
      var q = "Remove " + (name || "this sensor") + " and the " + subrows + " other " +
        (subrows === 1 ? "place" : "places") + " it is also monitored from?";
      if (!global.confirm(q)) return;
    }
    NV.postForm("/api/device/sensor/remove", { did: did, dpid: btn.getAttribute("data-dpid") }, function (err, answer) {
      if (isForbidden(err)) return toast(FORBIDDEN, true);
      if (!err && answer && answer.ok) {
        toast(answer.message || (name ? "Removed " + name : "Sensor removed"));
        refresh(false, function () { var h = $("#mon-head"); if (h) h.focus(); });
        return;
      }
      if (answer && answer.message) return toast(answer.message, true);
      if (answer && answer.error === "bad_dpid") return toast("The request named no sensor.", true);
      var why = errWord(err, answer, "remove failed");
      toast(name ? "Could not remove " + name + " (" + why + ")" : "Could not remove sensor (" + why + ")", true);
    });
  }
  function pauseSensor(btn) {
    NV.postForm("/api/device/sensor/pause", { did: did, dpid: btn.getAttribute("data-dpid"), enabled: btn.getAttribute("data-en") },
      function (err, answer) {
        if (err || !answer || !answer.ok) return toast("Could not change the sensor state.", true);
        refresh(false);
      });
  }
  function availRole(btn) {
    var role = btn.getAttribute("data-role") || "";
    NV.postForm("/api/device/availrole", { did: did, dpid: btn.getAttribute("data-dpid"), role: role }, function (err, answer) {
      if (err || !answer || !answer.ok) return toast(NV.serverText(answer, "Could not change the availability source"), true);
      toast(role ? "Availability source added" : "Availability source removed");
      refresh(false);
    });
  }
  function editInstances(btn) {
    var box = doc.createElement("input");
    box.type = "text";
    box.className = "sensor-inst-edit";
    box.placeholder = "e.g. Spooler,W32Time (empty = clear)";
    box.value = btn.getAttribute("data-inst") || "";
    box.setAttribute("aria-label", btn.getAttribute("aria-label") || "Instance filter");
    var dpid = btn.getAttribute("data-dpid");
    var done = false;
    btn.parentNode.replaceChild(box, btn);
    box.focus();
    box.addEventListener("keydown", function (ev) {
      if (ev.key === "Enter") {
        ev.preventDefault();
        done = true;
        var list = box.value.trim();
        NV.postForm("/api/device/sensor/instances", { did: did, dpid: dpid, instances: list }, function (err, answer) {
          if (err || !answer || !answer.ok) {
            toast(NV.serverText(answer, "Could not save the instance filter"), true);
          } else {
            var n = typeof answer.instances === "number" ? answer.instances : list ? list.split(",").filter(Boolean).length : 0;
            toast(n ? "Filtering to " + n + " instance(s)" : "Instance filter cleared");
          }
          refresh(false);
        });
      } else if (ev.key === "Escape") {
        ev.preventDefault();
        ev.stopPropagation();
        done = true;
        refresh(false);
      }
    });
    box.addEventListener("blur", function () { if (!done) { done = true; refresh(false); } });
  }

  /* The credential card and the test. */
  function resultSpan(btn) {
    var holder = btn.closest("tr, li");
    return holder ? $("[data-test-result]", holder) : null;
  }
  function setResult(span, text, cls) {
    if (!span) return;
    span.hidden = false;
    span.setAttribute("role", "status");  /* "Testing…" and the verdict are announced */
    span.className = "sensor-test-result " + cls;
    span.textContent = text;
  }
  function openCard(btn) {
    var card = $("[data-credcard]");
    if (!card) return runTest(btn, null);
    var name = btn.getAttribute("data-sensor-name") || "";
    state.card = { btn: btn, pid: btn.getAttribute("data-pid"), dpid: btn.getAttribute("data-dpid") || "", phrase: null, store: "" };
    var ask = state.card;
    $("#credcard-title", card).textContent = "Before this test runs";
    $("[data-credcard-what]", card).textContent = "Test: " + name;
    $("[data-credcard-run]", card).textContent = "Run test";
    var sum = $("[data-credcard-sum]", card);
    sum.textContent = "Checking which credentials this test will use\u2026";
    var change = $("[data-credcard-change]", card);
    change.hidden = true;
    openDialog(card, btn);
    var holder = btn.closest("tr, li");
    var method = holder ? holder.getAttribute("data-method") || "" : "";
    var url = "/api/device/cred/effective?did=" + encodeURIComponent(did) +
      (method ? "&method=" + encodeURIComponent(method) : "&pid=" + encodeURIComponent(ask.pid));
    NV.get(url, function (err, answer) {
      if (state.card !== ask) return;
      if (err || !answer || !answer.ok) {
        var why = isForbidden(err) ? "Your role cannot see which credentials this test will use."
          : NV.serverText(answer, "Which credentials this test will use could not be read.");
        sum.textContent = why + " Run test still runs it as before.";
        return;
      }
      ask.phrase = answer.tested_with || "";
      ask.store = answer.store || "";
      ask.method = answer.method || "";
      sum.textContent = NV.credSummaryText(answer.source_text || "", answer.details || []);
      if (ask.store) {
        change.hidden = false;
        change.textContent = "Change credentials\u2026";
      }
    });
  }
  function runTest(btn, ask) {
    var span = resultSpan(btn);
    setResult(span, "Testing\u2026", "tr-pending");
    var dpid = btn.getAttribute("data-dpid");
    var url = "/api/device/sensor/test?did=" + encodeURIComponent(did) + "&pid=" + encodeURIComponent(btn.getAttribute("data-pid")) +
      (dpid ? "&dpid=" + encodeURIComponent(dpid) : "");
    NV.get(url, function (err, r) {
      if (isForbidden(err)) return setResult(span, FORBIDDEN, "tr-err");
      if (err || !r || r.ok === false) return setResult(span, NV.serverText(r, "Test failed to run"), "tr-err");
      var code = r.reason_code || "";
      var remote = !r.found || /^remote_/.test(code);
      var verdict = r.collected ? (r.message || "OK") : (r.reason || r.message || "No data");
      if (!remote) {
        verdict += " (" + (r.took_ms || 0) + " ms)";
        if (ask && ask.phrase) verdict = NV.credTestedWith(verdict, ask.phrase);
      }
      var sev = r.severity || (r.collected ? "ok" : "err");
      if (r.collected && (r.interval_advice || sev === "warn")) sev = "warn";
      setResult(span, verdict, sev === "ok" ? "tr-ok" : sev === "warn" ? "tr-warn" : "tr-err");
      if (!r.collected && r.found && code !== "no_address" && code !== "not_found" && code !== "remote_empty") {
        var fix = doc.createElement("button");
        fix.type = "button";
        fix.className = "st-act tr-fix";
        if (code === "remote_probe" || code === "remote_no_reading") {
          fix.textContent = "Change the monitoring probe\u2026";
          fix.setAttribute("data-fix-probe", "");
        } else if (CRED_LABELS[r.method]) {
          fix.textContent = "Check the " + CRED_LABELS[r.method] + " credential\u2026";
          fix.setAttribute("data-fix-cred", r.method);
        } else {
          return;
        }
        span.appendChild(doc.createTextNode(" "));
        span.appendChild(fix);
      }
    });
  }
  function openCredentialEditor(kind) {
    /* Every kind of credential has its editor in the device tools; the
       device page takes any other. */
    if (openToolCredential(kind, doc.activeElement)) return;
    global.location.href = "/device?did=" + encodeURIComponent(did) + "&cred=" + encodeURIComponent(kind);
  }

  /* The add dialog. */
  function openAdd(opener, at) {
    var dlg = $("[data-add-dlg]");
    if (!dlg) return;
    state.added = 0;
    var note = $("[data-monitor-off]", dlg);
    if (note) note.hidden = main.getAttribute("data-monitored-device") !== "0";
    var tab = $("[data-add-tab=\"" + state.lastTab + "\"]", dlg) || $("[data-add-tab]", dlg);
    if (tab) selectTab(tab);
    var status = $("[data-dlg-status]", dlg);
    if (status) status.textContent = "";
    openDialog(dlg, opener);
    refresh(true, at ? function () { showGroup(at); } : null);
  }
  function showGroup(at) {
    var parts = at.split(".");
    var cat = null, sub = null;
    taxonomy.cats.forEach(function (c) { if (c.key === parts[0]) cat = c; });
    if (!cat) return;
    (cat.subs || []).forEach(function (s) { if (s.key === parts[1]) sub = s; });
    var label = (cat.short || cat.name) + (sub ? " > " + sub.name : "");
    var group = $("[data-available] .cat-group[data-cat=\"" + cat.key + "\"]");
    var target = group && sub ? $(".cat-sub[data-sub=\"" + sub.key + "\"]", group) : group;
    if (!target) return toast(label + " has nothing to add on this device: its sensors are already monitored here, or none of them is offered for it.");
    if (group) group.open = true;
    target.open = true;
    if (target.scrollIntoView) target.scrollIntoView({ block: "start" });
    toast("Showing " + label + ".");
  }
  function addOne(pid, done) {
    NV.postForm("/api/device/sensor/add", { did: did, pid: pid }, done);
  }
  function addSingle(btn) {
    var name = btn.getAttribute("data-sensor-name") || "";
    var group = btn.closest("details");
    addOne(btn.getAttribute("data-pid"), function (err, answer) {
      if (isForbidden(err)) return toast(FORBIDDEN, true);
      if (err || !answer || !answer.ok) return toast("Could not add " + name + " (" + NV.serverText(answer, "the service gave no reason") + ")", true);
      state.added++;
      var text = (state.added > 1 ? plural(state.added, "sensor", "sensors") + " added this session. " : "") + "Added " + name + ".";
      if (answer.notice) text += " " + answer.notice;
      toast(text);
      refresh(true, function () {
        var key = group ? group.getAttribute("data-sub") || group.getAttribute("data-cat") : null;
        var again = key != null ? $("[data-available] details[data-sub=\"" + key + "\"] > summary, [data-available] details[data-cat=\"" + key + "\"] > summary") : null;
        if (again) again.focus();
      });
    });
  }
  function addSelected() {
    var picks = $$("[data-available] [data-cat-pick]:checked");
    if (!picks.length) return toast("Select at least one sensor first.");
    toast("Adding " + plural(picks.length, "sensor", "sensors") + "\u2026");
    var added = 0, failures = [], notices = [], forbidden = false, i = 0;
    function next() {
      if (i >= picks.length || forbidden) return finish();
      var box = picks[i++];
      var li = box.closest(".cat-item");
      var name = li ? (($(".sensor-name", li) || {}).textContent || "") : "";
      addOne(box.getAttribute("data-pid"), function (err, answer) {
        if (isForbidden(err)) { forbidden = true; return next(); }
        if (err || !answer || !answer.ok) {
          failures.push("Could not add " + name + " (" + NV.serverText(answer, "the service gave no reason") + ")");
        } else {
          added++;
          box.checked = false;
          if (answer.notice && notices.indexOf(answer.notice) < 0) notices.push(answer.notice);
        }
        next();
      });
    }
    function finish() {
      state.added += added;
      var text = "Added " + plural(added, "sensor", "sensors") + ".";
      if (failures.length) text += " " + failures.join("; ") + ".";
      if (forbidden) text += " " + FORBIDDEN;
      if (notices.length) text += " " + notices.join(" ");
      toast(text, failures.length > 0 || forbidden);
      updateSelCount();
      refresh(true, function () { var s = $("[data-cat-search]"); if (s) s.focus(); });
    }
    next();
  }

  /* The places dialog. */
  function vantageRefusal(answer, err) {
    if (isForbidden(err)) return FORBIDDEN;
    var e = answer && answer.error;
    if (e === "bad_args") return "The request was incomplete. Reload the page and try again.";
    if (e === "unknown_probe") return "That probe is no longer available.";
    if (e === "bad_dpid") return "The request named no sensor.";
    return null;
  }
  function openVantage(btn) {
    var dlg = $("[data-vantage-dlg]");
    if (!dlg) return;
    state.vantageDpid = btn.getAttribute("data-dpid");
    state.vantageName = btn.getAttribute("data-sensor-name") || "";
    $("[data-vantage-sensor]", dlg).textContent = "Sensor: " + state.vantageName;
    openDialog(dlg, btn);
    readVantage();
  }
  function readVantage() {
    var dlg = $("[data-vantage-dlg]");
    var summary = $("[data-vantage-summary]", dlg), list = $("[data-vantage-list]", dlg), seats = $("[data-vantage-seats]", dlg);
    summary.textContent = "Reading the places this sensor can be monitored from\u2026";
    list.textContent = "";
    seats.textContent = "";
    var seq = ++state.vantageSeq;
    NV.get("/api/device/sensor/vantage?dpid=" + encodeURIComponent(state.vantageDpid), function (err, a) {
      if (seq !== state.vantageSeq || !dlg.open) return;
      if (err || !a || !a.ok) {
        summary.textContent = vantageRefusal(a, err) || NV.serverText(a, "The places of this sensor could not be read. Try again.");
        return;
      }
      var places = a.places || [];
      var cap = a.cap || 4;
      var used = typeof a.used === "number" ? a.used : places.length;
      var names = places.map(function (p) { return p.name || p.line || ""; });
      var text = "This sensor is monitored from " + used + " of " + cap + " places" + (names.length ? ": " + names.join(", ") : ".");
      if (used >= cap) text += " That is the most one sensor can have: remove one of them to add another.";
      if (a.monitored === false) text += " Monitoring is off for this device: no place polls it until monitoring is enabled.";
      if (a.refused === "central") text += " This sensor is computed by this server for every device, so no other place can monitor it.";
      summary.textContent = text;
      var cands = (a.candidates || []).slice().sort(function (x, y) { return (y.offered ? 1 : 0) - (x.offered ? 1 : 0); });
      cands.forEach(function (c) {
        var li = doc.createElement("li");
        if (c.offered) {
          li.textContent = (c.line || c.name || "") + (c.mark ? " (" + c.mark + ")" : "") + " ";
          var add = doc.createElement("button");
          add.type = "button";
          add.className = "st-act";
          add.textContent = "Add";
          add.disabled = used >= cap;
          add.setAttribute("aria-label", "Add " + (c.name || "this place") + " as a place for " + (state.vantageName || "this sensor"));
          add.addEventListener("click", function () { addVantage(c); });
          li.appendChild(add);
        } else {
          li.className = "vantage-why";
          li.textContent = c.why || c.reason || c.line || c.name || "";
        }
        list.appendChild(li);
      });
      if (!cands.length && a.refused !== "central") {
        var none = doc.createElement("li");
        none.textContent = "No other place can monitor this sensor now.";
        list.appendChild(none);
      }
      seats.textContent = a.seats || "";
    });
  }
  function addVantage(c) {
    NV.postForm("/api/device/sensor/vantage", { dpid: state.vantageDpid, pbid: c.pbid }, function (err, a) {
      if (err || !a || !a.ok) {
        return toast(vantageRefusal(a, err) || NV.serverText(a, "Nothing was added. Try again."), true);
      }
      toast("Added " + (c.name || "the place") + ": " + (a.applies || "plans update automatically") + "." + (a.seats ? " " + a.seats : ""));
      refresh(false);
      readVantage();
    });
  }

  /* The monitoring switch with its review, and quick maintenance. */
  function monitorSay(text) {
    var st = $("[data-monitor-status]");
    if (st) st.textContent = text;
  }
  function readMonitor() {
    var card = $("[data-monitor-card]");
    if (!card || did === "0") return;
    NV.get("/api/device/monitor?did=" + encodeURIComponent(did), function (err, a) {
      if (err || !a || !a.ok) return;
      card.hidden = false;
      main.setAttribute("data-monitored-device", a.is_monitored ? "1" : "0");
      $("[data-monitor-state]").textContent = a.is_monitored ? "This device is monitored." : "This device is not monitored.";
      $("[data-monitor-enable]").hidden = !!a.is_monitored;
      $("[data-monitor-disable]").hidden = !a.is_monitored || !!a.builtin;
      if (a.builtin && a.builtin_reason) monitorSay(a.builtin_reason);
    });
  }
  function postMonitor(fields) {
    NV.postForm("/api/device/monitor", fields, function (err, a) {
      if (isForbidden(err)) { monitorSay(FORBIDDEN); return closeTop(); }
      if (err || !a || !a.ok) {
        var text = NV.serverText(a, "Could not switch monitoring");
        var dlg = $("[data-monitor-dlg]");
        var st = dlg && dlg.open ? $("[data-dlg-status]", dlg) : null;
        return st ? (st.textContent = text) : monitorSay(text);
      }
      if ($("[data-monitor-dlg]").open) closeTop();
      monitorSay(a.message || (a.is_monitored ? "Monitoring is on: " + plural(a.attached || 0, "sensor", "sensors") + " attached." : "Monitoring is off."));
      readMonitor();
      refresh(false);
    });
  }
  function openMonitorReview(btn) {
    var dlg = $("[data-monitor-dlg]");
    var list = $("[data-monitor-list]", dlg);
    list.textContent = "";
    $("[data-monitor-note]", dlg).textContent = "Reviewing what monitoring this device attaches\u2026";
    $("[data-dlg-status]", dlg).textContent = "";
    state.review = null;
    openDialog(dlg, btn);
    NV.get("/api/device/monitor/preview?did=" + encodeURIComponent(did), function (err, a) {
      if (err || !a || !a.ok) {
        // Without the review, monitoring goes on without choices.
        closeTop();
        return postMonitor({ did: did, enable: "1" });
      }
      state.review = a.sensors || [];
      $("[data-monitor-note]", dlg).textContent = a.detect_note || "";
      state.review.forEach(function (c, i) {
        var li = doc.createElement("li");
        var label = doc.createElement("label");
        var box = doc.createElement("input");
        box.type = "checkbox";
        box.setAttribute("data-review-i", String(i));
        box.checked = c.is_avail ? !!c.checked : !c.undetected;
        label.appendChild(box);
        var text = " " + c.name + " (" + c.method + ")";
        if (c.undetected) text += " \u2014 not detected";
        if (c.is_avail) text += " \u2014 availability source" + (c.probe ? ", test: " + c.probe : "");
        if (c.note) text += " \u2014 " + c.note;
        label.appendChild(doc.createTextNode(text));
        li.appendChild(label);
        list.appendChild(li);
      });
    });
  }
  function confirmMonitor() {
    var review = state.review || [];
    var remove = [], add = [], avail = [];
    $$("[data-monitor-list] [data-review-i]").forEach(function (box) {
      var c = review[parseInt(box.getAttribute("data-review-i"), 10)];
      if (!c) return;
      if (c.is_avail) { if (box.checked) avail.push(c.pid); return; }
      if (c.undetected) { if (box.checked) add.push(c.pid); return; }
      if (!box.checked) remove.push(c.pid);
    });
    postMonitor({ did: did, enable: "1", remove_pids: remove.join(","), add_pids: add.join(","), avail_pids: avail.join(",") });
  }
  function quickMaintenance(btn) {
    var minutes = btn.getAttribute("data-maint-quick");
    NV.postForm("/api/device/maintenance", { did: did, minutes: minutes }, function (err, a) {
      if (isForbidden(err)) return monitorSay("Your role cannot start maintenance windows.");
      if (err || !a || !a.ok) return monitorSay(NV.serverText(a, "Could not start the maintenance window"));
      monitorSay("Maintenance for " + minutes + " min started: alerts of this device are held until it ends.");
    });
  }

  /* ---- Device tools: the credential editors, the SNMP walk, the MIB upload
     and the interface selection. Every text of an answer goes in as text;
     no secret is ever put into the page (the server answers only whether
     one is set, and a blank field keeps the stored one). ---- */
  function toolResult(dlg, text, cls) {
    var line = $("[data-tool-result]", dlg);
    if (!line) return;
    line.textContent = text;
    line.className = "tool-result" + (cls ? " " + cls : "");
  }
  function toolRefusal(err, a, fallback) {
    if (isForbidden(err)) return "Your role may not do this \u2014 ask an administrator with the credentials permission.";
    return NV.serverText(a, fallback);
  }
  /* The credential editors: NV.credEditor's form of the kind, for this
     device, in the tab's one credential dialog. */
  function openToolCredential(kind, opener) {
    var dlg = $("[data-cred-dlg]");
    var box = dlg && $("[data-cred-editor]", dlg);
    if (!box || !NV.credEditor || !NV.credEditor.kinds[kind]) return false;
    var crumb = $(".st-crumb a[href^='/device?']");
    dlg.setAttribute("data-cred-dlg", kind);
    NV.credEditor.render(box, kind, { did: did, name: crumb ? crumb.textContent : "" });
    var status = $("[data-dlg-status]", dlg);
    if (status) status.textContent = "";
    openDialog(dlg, opener);
    return true;
  }
  function runWalk() {
    var dlg = $("[data-walk-dlg]");
    var body = $("[data-walk-rows]", dlg);
    var root = $("[data-walk-root]", dlg).value.trim();
    var max = $("[data-walk-max]", dlg).value;
    body.textContent = "";
    toolResult(dlg, "Walking\u2026", "tr-pending");
    NV.get("/api/device/snmp/walk?did=" + encodeURIComponent(did) + "&root=" + encodeURIComponent(root) + "&max=" + encodeURIComponent(max), function (err, a) {
      if (err || !a || !a.ok) return toolResult(dlg, toolRefusal(err, a, "The walk failed."), "tr-err");
      toolResult(dlg, plural(a.count, "row", "rows") + (a.truncated ? " (limit reached)" : "") + " \u2014 with " + a.source + ".", "tr-ok");
      a.rows.forEach(function (r) {
        var tr = doc.createElement("tr");
        [r.name || "", r.instance || "", r.value, r.oid].forEach(function (text) {
          var td = doc.createElement("td");
          td.textContent = text;
          tr.appendChild(td);
        });
        body.appendChild(tr);
      });
    });
  }
  function loadMibList(dlg) {
    var list = $("[data-mib-list]", dlg);
    NV.get("/api/mib/list", function (err, a) {
      list.textContent = "";
      if (err || !a || !a.ok) return;
      a.modules.forEach(function (m) {
        var li = doc.createElement("li");
        li.textContent = m.module + " \u2014 " + plural(m.count, "object", "objects");
        list.appendChild(li);
      });
      if (!a.modules.length) { var none = doc.createElement("li"); none.textContent = "None uploaded yet."; list.appendChild(none); }
    });
  }
  function uploadMibs() {
    var dlg = $("[data-mib-dlg]");
    var input = $("[data-mib-files]", dlg);
    if (!input.files || !input.files.length) return toolResult(dlg, "Choose one or more MIB files first.", "tr-err");
    var form = new global.FormData();
    Array.prototype.forEach.call(input.files, function (f) { form.append("file", f, f.name); });
    toolResult(dlg, "Uploading\u2026", "tr-pending");
    global.fetch("/api/mib/upload", { method: "POST", credentials: "same-origin", body: form, headers: { "Accept": "application/json" } })
      .then(function (r) { return r.json().then(function (a) { return { status: r.status, a: a }; }); })
      .then(function (x) {
        var a = x.a;
        if (x.status === 403) return toolResult(dlg, "Only a senior administrator uploads MIBs.", "tr-err");
        if (!a || !a.ok) return toolResult(dlg, "Nothing stored: " + ((a && a.reason) || "the upload failed") + ".", "tr-err");
        var refused = (a.skipped_files || []).map(function (f) { return f.name + ": " + f.why; }).join("; ");
        toolResult(dlg, "Stored " + plural(a.files, "file", "files") + (a.module ? " (" + a.module + ")" : "") + ", " +
          plural(a.named, "object", "objects") + " named" + (a.reason ? "; " + a.reason : "") +
          (refused ? "; not stored: " + refused : "") + ".", refused ? "tr-warn" : "tr-ok");
        input.value = "";
        loadMibList(dlg);
      }, function () { toolResult(dlg, "The upload failed.", "tr-err"); });
  }
  function speedText(bps) {
    if (!bps) return "";
    return bps >= 1e9 ? (bps / 1e9) + " Gbit/s" : bps >= 1e6 ? (bps / 1e6) + " Mbit/s" : bps + " bit/s";
  }
  function scanInterfaces() {
    var dlg = $("[data-if-dlg]");
    var body = $("[data-if-rows]", dlg);
    body.textContent = "";
    toolResult(dlg, "Scanning\u2026", "tr-pending");
    NV.get("/api/device/interfaces?did=" + encodeURIComponent(did), function (err, a) {
      if (err || !a || !a.ok) return toolResult(dlg, toolRefusal(err, a, "The scan got no answer."), "tr-err");
      toolResult(dlg, plural(a.interfaces.length, "interface", "interfaces") + " \u2014 with " + a.source + ".", "tr-ok");
      a.interfaces.forEach(function (i) {
        var tr = doc.createElement("tr");
        var td = doc.createElement("td");
        var box = doc.createElement("input");
        box.type = "checkbox";
        box.value = String(i.if_index);
        box.checked = !!i.selected;
        box.setAttribute("data-if-pick", "");
        box.setAttribute("aria-label", "Measure " + (i.name || i.if_index));
        td.appendChild(box);
        tr.appendChild(td);
        [String(i.if_index), i.name, i.alias, i.type, i.admin + " / " + i.oper, speedText(i.speed_bps), i.hc ? "yes" : "no"].forEach(function (text) {
          var c = doc.createElement("td");
          c.textContent = text;
          tr.appendChild(c);
        });
        body.appendChild(tr);
      });
    });
  }
  function applyInterfaces() {
    var dlg = $("[data-if-dlg]");
    var chosen = $$("[data-if-pick]", dlg).filter(function (b) { return b.checked; }).map(function (b) { return b.value; });
    if (!chosen.length) return toolResult(dlg, "Choose at least one interface.", "tr-err");
    NV.postForm("/api/device/interfaces/apply", { did: did, instances: chosen.join(",") }, function (err, a) {
      if (err || !a || !a.ok) return toolResult(dlg, toolRefusal(err, a, "Nothing was saved."), "tr-err");
      toolResult(dlg, "Applied to " + plural(a.applied, "sensor", "sensors") + " for " + plural(a.selected, "interface", "interfaces") +
        (a.hc ? ", with 64-bit counters." : ", with 32-bit counters."), "tr-ok");
      refresh(false);
    });
  }
  doc.addEventListener("click", function (ev) {
    var t = ev.target && ev.target.closest ? ev.target.closest("button") : null;
    if (!t) return;
    if (t.matches("[data-cred-open]")) return openToolCredential(t.getAttribute("data-cred-open"), t);
    if (t.matches("[data-walk-open]")) { toolResult($("[data-walk-dlg]"), ""); return openDialog($("[data-walk-dlg]"), t); }
    if (t.matches("[data-walk-run]")) return runWalk();
    if (t.matches("[data-mib-open]")) { var m = $("[data-mib-dlg]"); toolResult(m, ""); openDialog(m, t); return loadMibList(m); }
    if (t.matches("[data-mib-upload]")) return uploadMibs();
    if (t.matches("[data-if-open]")) { openDialog($("[data-if-dlg]"), t); return scanInterfaces(); }
    if (t.matches("[data-if-scan]")) return scanInterfaces();
    if (t.matches("[data-if-apply]")) return applyInterfaces();
  });
  /* ---- End of the device tools. ---- */

  /* One click handler for the tab. */
  doc.addEventListener("click", function (ev) {
    var t = ev.target && ev.target.closest ? ev.target.closest("button, [role=tab]") : null;
    if (!t) return;
    if (t.matches("[data-add-open]")) return openAdd(t);
    if (t.matches("[data-monitor-enable]")) return openMonitorReview(t);
    if (t.matches("[data-monitor-confirm]")) return confirmMonitor();
    if (t.matches("[data-monitor-disable]")) return postMonitor({ did: did, enable: "0" });
    if (t.matches("[data-maint-quick]")) return quickMaintenance(t);
    if (t.matches("[data-dlg-close], [data-credcard-cancel]")) { state.card = null; return closeTop(); }
    if (t.matches("[role=tab]")) return selectTab(t);
    if (t.matches("[data-credcard-run]")) {
      var ask = state.card;
      state.card = null;
      closeTop();
      if (ask) runTest(ask.btn, ask);
      return;
    }
    if (t.matches("[data-credcard-change]")) {
      var kind = state.card && state.card.store;
      if (kind) openCredentialEditor(kind);
      return;
    }
    if (t.matches("[data-sensor-test]")) return openCard(t);
    if (t.matches("[data-sensor-add]")) return addSingle(t);
    if (t.matches("[data-add-selected]")) return addSelected();
    if (t.matches("[data-sensor-remove]")) return removeSensor(t);
    if (t.matches("[data-sensor-pause]")) return pauseSensor(t);
    if (t.matches("[data-avail-role]")) return availRole(t);
    if (t.matches("[data-sensor-inst]")) return editInstances(t);
    if (t.matches("[data-sensor-vantage]")) return openVantage(t);
    if (t.matches("[data-uncat-apply]")) return applyCategory();
    if (t.matches("[data-fix-cred]")) return openCredentialEditor(t.getAttribute("data-fix-cred"));
    if (t.matches("[data-fix-probe]")) { global.location.href = "/device?did=" + encodeURIComponent(did) + "&probe=1"; }
  });

  /* ---- Custom sensors, the WMI explorer and role re-detection ---- */
  var custom = { methods: null };
  function customForm() { return $("[data-custom-form]"); }
  function customFields() {
    var f = customForm(), out = { did: did };
    if (!f) return out;
    Array.prototype.forEach.call(f.elements, function (el) {
      if (!el.name || el.disabled || el.closest("fieldset[hidden]")) return;
      if (el.type === "checkbox") { if (el.checked) out[el.name] = el.value; return; }
      out[el.name] = el.value;
    });
    // A secret typed into its own field goes first, so it wins over an
    // entry of the same key in the settings text.
    var secrets = customSecretInputs().filter(function (el) { return el.value; }).map(function (el) {
      return el.getAttribute("data-custom-secret") + "=" + el.value;
    });
    if (secrets.length) out.collection_config = secrets.concat(out.collection_config ? [out.collection_config] : []).join(";");
    return out;
  }
  /* The method's secret settings (passwords, shared secrets, keys), each in
     a password input of its own. The schema is the method's fields as
     "key|label|type|default|options|required" joined by ";" (a label may
     hold ";", so pieces are joined until a field has its six parts). */
  function customSecretFields(schema) {
    var out = [], piece = "";
    (schema || "").split(";").forEach(function (p) {
      piece = piece ? piece + ";" + p : p;
      var f = piece.split("|");
      if (f.length < 6) return;
      piece = "";
      if (f[2] === "secret" && f[0]) out.push({ key: f[0], label: f[1] || f[0] });
    });
    return out;
  }
  function customSecretInputs() {
    return $$("[data-custom-secrets] [data-custom-secret]").filter(function (el) {
      return !el.disabled && !el.closest("fieldset[hidden]");
    });
  }
  function customShowSecrets(method, schema) {
    var box = $("[data-custom-secrets]");
    if (!box || box.getAttribute("data-for") === method) return;
    // A secret typed for one method never goes to another.
    box.textContent = "";
    box.setAttribute("data-for", method);
    customSecretFields(schema).forEach(function (f) {
      var label = doc.createElement("label");
      label.appendChild(doc.createTextNode(f.label + " "));
      var input = doc.createElement("input");
      input.type = "password";
      input.autocomplete = "new-password";
      input.setAttribute("data-custom-secret", f.key);
      label.appendChild(input);
      box.appendChild(doc.createTextNode(" "));
      box.appendChild(label);
    });
  }
  // A settings entry ends at ";" or a line break: a secret holding one
  // would be cut there.
  function customSecretProblem() {
    var bad = customSecretInputs().filter(function (el) { return /[;\r\n]/.test(el.value); })[0];
    if (!bad) return "";
    return "Not sent: \"" + bad.parentNode.firstChild.textContent.trim() + "\" cannot hold \";\" or a line break.";
  }
  function customSay(text, cls) {
    var r = $("[data-custom-result]");
    if (!r) return;
    r.textContent = text;
    r.className = cls || "";
  }
  function customMethodShown() {
    var m = ($("[data-custom-method]") || {}).value || "";
    $$("[data-custom-for]").forEach(function (fs) {
      var k = fs.getAttribute("data-custom-for");
      fs.hidden = !(k === m || (k === "other" && m && m !== "snmp" && m !== "wmi"));
    });
    var schema = $("[data-custom-schema]");
    var row = (custom.methods || []).filter(function (x) { return x.code === m; })[0];
    if (schema) schema.title = row && row.schema ? row.schema : "";
    customShowSecrets(m, row && row.schema);
  }
  function customFillCategories() {
    var cat = $("[data-custom-cat]"), sub = $("[data-custom-sub]");
    if (!cat || !sub || cat.options.length > 1) return;
    (taxonomy.cats || []).forEach(function (c) {
      if (c.five !== 1) return;
      var o = doc.createElement("option");
      o.value = c.key; o.textContent = c.name || c.key;
      cat.appendChild(o);
    });
  }
  function customFillSubs() {
    var cat = $("[data-custom-cat]"), sub = $("[data-custom-sub]");
    if (!cat || !sub) return;
    while (sub.options.length > 1) sub.remove(1);
    var c = (taxonomy.cats || []).filter(function (x) { return x.key === cat.value; })[0];
    ((c && c.subs) || []).forEach(function (s) {
      var o = doc.createElement("option");
      o.value = s.key; o.textContent = s.name || s.key;
      sub.appendChild(o);
    });
  }
  function openCustom(opener) {
    var dlg = $("[data-custom-dlg]");
    if (!dlg) return;
    customFillCategories();
    customSay("");
    openDialog(dlg, opener);
    if (custom.methods) return customMethodShown();
    NV.get("/api/sensor/methods", function (err, list) {
      var sel = $("[data-custom-method]");
      if (!sel) return;
      sel.textContent = "";
      custom.methods = Array.isArray(list) ? list : [];
      if (err || !custom.methods.length) {
        var none = doc.createElement("option");
        none.value = ""; none.textContent = "No collection methods could be read";
        sel.appendChild(none);
        return;
      }
      custom.methods.forEach(function (m) {
        var o = doc.createElement("option");
        o.value = m.code; o.textContent = m.name || m.code;
        sel.appendChild(o);
      });
      if (custom.methods.some(function (m) { return m.code === "snmp"; })) sel.value = "snmp";
      customMethodShown();
    });
  }
  function customAnswerText(a) { return NV.serverText(a, "the service gave no reason"); }
  function customRefusalText(a) {
    var text = customAnswerText(a);
    if (/not created|nothing was created/i.test(text)) return text;
    if (/^[A-Z](?![A-Z])/.test(text)) text = text.charAt(0).toLowerCase() + text.slice(1);
    return "Not created: " + text;
  }
  function customTest() {
    var problem = customSecretProblem();
    if (problem) return customSay(problem, "tr-err");
    customSay("Testing\u2026");
    NV.postForm("/api/device/sensor/test", customFields(), function (err, a) {
      if (isForbidden(err)) return customSay(FORBIDDEN, "tr-err");
      if (err || !a || a.ok === false) return customSay("The test could not run (" + customAnswerText(a) + ").", "tr-err");
      if (!a.found) return customSay("Not tested: " + (a.message || "the method or device was not found") + ".", "tr-err");
      customSay(a.message || (a.collected ? "Collected." : "Not collected."),
        a.severity === "ok" ? "tr-ok" : a.severity === "warn" ? "tr-warn" : "tr-err");
    });
  }
  function customCreate() {
    var problem = customSecretProblem();
    if (problem) return customSay(problem, "tr-err");
    customSay("Creating\u2026");
    NV.postForm("/api/device/sensor/custom", customFields(), function (err, a) {
      if (isForbidden(err)) return customSay(FORBIDDEN, "tr-err");
      if (err || !a || !a.ok) return customSay(customRefusalText(a), "tr-err");
      var text = "Created and added, polled every " + a.poll_interval + " s";
      if (a.rounded_from === 0) text += " (0 s gives no interval of its own: the default applies)";
      else if (typeof a.rounded_from === "number") text += " (rounded from " + a.rounded_from + " s)";
      customSay(text + ". Polling starts within a minute.", "tr-ok");
      refresh(false);
    });
  }
  function openWmiExplorer(opener) {
    var dlg = $("[data-wmi-dlg]");
    if (!dlg) return;
    openDialog(dlg, opener);
    wmiBrowse();
  }
  function wmiBrowse() {
    var out = $("[data-wmi-result]"), rows = $("[data-wmi-rows]");
    var q = "/api/device/wmi/explore?did=" + encodeURIComponent(did);
    [["ns", "[data-wmi-ns]"], ["class", "[data-wmi-class]"], ["wql", "[data-wmi-wql]"]].forEach(function (p) {
      var el = $(p[1]);
      if (el && el.value) q += "&" + p[0] + "=" + encodeURIComponent(el.value);
    });
    if (out) out.textContent = "Asking the device\u2026";
    if (rows) rows.hidden = true;
    NV.get(q, function (err, a) {
      if (!out) return;
      if (err || !a) { out.textContent = "The explorer could not be reached."; return; }
      if (!a.ok) { out.textContent = customAnswerText(a); return; }
      out.textContent = a.source ? "Asked as " + a.source + "." : "";
      if (rows) { rows.textContent = wmiAnswerText(a); rows.hidden = false; }
    });
  }
  // The class answer as its groups and classes, the instance answer as one
  // line per row with each property's formatted sample.
  function wmiAnswerText(a) {
    var lines = [];
    if (a.groups) {
      lines.push("Namespaces: " + (a.namespaces || []).join(", "));
      a.groups.forEach(function (g) {
        lines.push(g.name + " (" + g.count + ")");
        (g.classes || []).forEach(function (c) {
          lines.push("  " + c.name + (c.instances >= 0 ? " [" + c.instances + "]" : "") + (c.descr ? " -- " + c.descr : ""));
        });
      });
      if (!a.groups.length) lines.push("No classes of the explorer's groups in " + a.ns + ".");
    } else {
      (a.instances || []).forEach(function (label, i) {
        lines.push(label + ": " + (a.props || []).map(function (p) {
          return p.name + "=" + ((p.sample_text || [])[i] || "");
        }).join(", "));
      });
      if (!lines.length) lines.push("No instances.");
      if (a.rowcap) lines.push("(the first " + a.rows + " rows)");
    }
    if (a.truncated) lines.push("(the answer was cut)");
    return lines.join("\n");
  }
  function redetectRoles(btn) {
    var status = $("[data-redetect-status]");
    var say = function (t) { if (status) status.textContent = t; };
    btn.disabled = true;
    say("Asking the device over WMI\u2026");
    NV.postForm("/api/device/roles/redetect", { did: did }, function (err, a) {
      btn.disabled = false;
      if (isForbidden(err)) return say(FORBIDDEN);
      if (err || !a) return say("Re-detection could not run (request failed).");
      if (!a.ok) return say(customAnswerText(a));
      var text = "Roles: " + (a.roles || "none found") + "; " + plural(a.attached || 0, "sensor", "sensors") + " attached.";
      if (a.hw_diag) text += " Hardware probe: " + a.hw_diag + ".";
      if (a.detect_note) text += " " + a.detect_note;
      say(text);
      if (a.attached) refresh(false);
    });
  }
  doc.addEventListener("change", function (ev) {
    var t = ev.target;
    if (!t || !t.matches) return;
    if (t.matches("[data-custom-method]")) customMethodShown();
    if (t.matches("[data-custom-cat]")) customFillSubs();
  });
  doc.addEventListener("input", function (ev) {
    var t = ev.target, f = customForm();
    if (!t || !f || t.form !== f) return;
    if (t.name === "code") f.elements.code_auto.value = "";
    if (t.name === "name" && f.elements.code_auto.value === "1") {
      f.elements.code.value = t.value.toLowerCase().replace(/[^a-z0-9]+/g, "_").replace(/^_+|_+$/g, "");
    }
  });
  doc.addEventListener("click", function (ev) {
    var t = ev.target && ev.target.closest ? ev.target.closest("button") : null;
    if (!t) return;
    if (t.matches("[data-custom-open]")) return openCustom(t);
    if (t.matches("[data-custom-test]")) return customTest();
    if (t.matches("[data-custom-create]")) return customCreate();
    if (t.matches("[data-wmi-explore-open]")) return openWmiExplorer(t);
    if (t.matches("[data-wmi-browse]")) return wmiBrowse();
    if (t.matches("[data-redetect]")) return redetectRoles(t);
  });
  /* ---- end of custom sensors, the WMI explorer and role re-detection ---- */

  NV.sensorsTab = { refresh: refresh, toast: toast, openDialog: openDialog, closeDialog: closeTop };

  updateUncatBar();
  readMonitor();
  var addAt = /[?&]add=([a-z]+(?:\.[a-z]+)?)(?:&|$)/.exec(global.location.search);
  if (addAt) openAdd(null, addAt[1]);
})(window);
