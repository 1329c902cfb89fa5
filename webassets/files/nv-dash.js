// The home page's refresh: every data-refresh-seconds the panels of the
// refresh API replace each [data-panel] body; the heat map's metric buttons
// ask the same API for that metric at once; a site row's toggle opens its
// device rows. Answers are the server's HTML of each panel.
(function () {
  "use strict";
  var main = document.querySelector("[data-home-refresh]");
  if (!main) return;
  var api = main.getAttribute("data-home-refresh");
  var seconds = parseInt(main.getAttribute("data-refresh-seconds"), 10) || 30;
  var heat = main.getAttribute("data-heat-mode") === "loss" ? "loss" : "latency";
  var open = {};
  var busy = false;

  function rememberOpen() {
    open = {};
    main.querySelectorAll("[data-site-toggle][aria-expanded=true]").forEach(function (b) {
      open[b.getAttribute("aria-controls")] = true;
    });
  }
  function restoreOpen() {
    main.querySelectorAll("[data-site-toggle]").forEach(function (b) {
      var id = b.getAttribute("aria-controls");
      if (!open[id]) return;
      var block = document.getElementById(id);
      if (block) block.hidden = false;
      b.setAttribute("aria-expanded", "true");
    });
  }
  function refresh() {
    if (busy) return;
    busy = true;
    rememberOpen();
    var url = api + (heat === "loss" ? "?heat=loss" : "");
    fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (r) {
        if (r.status === 401) { window.location.href = "/login"; return null; }
        return r.ok ? r.json() : null;
      })
      .then(function (j) {
        if (!j) return;
        main.querySelectorAll("[data-panel]").forEach(function (el) {
          var key = el.getAttribute("data-panel") + "_html";
          if (typeof j[key] === "string") el.innerHTML = j[key];
        });
        main.setAttribute("data-heat-mode", heat);
        main.setAttribute("data-refreshed", String(Date.now()));
        restoreOpen();
      })
      .catch(function () {})
      .then(function () { busy = false; });
  }
  main.addEventListener("click", function (e) {
    var t = e.target.closest ? e.target.closest("button") : null;
    if (!t || !main.contains(t)) return;
    var mode = t.getAttribute("data-heat");
    if (mode) {
      heat = mode === "loss" ? "loss" : "latency";
      refresh();
      return;
    }
    if (t.hasAttribute("data-site-toggle")) {
      var block = document.getElementById(t.getAttribute("aria-controls"));
      var expanded = t.getAttribute("aria-expanded") === "true";
      t.setAttribute("aria-expanded", expanded ? "false" : "true");
      if (block) block.hidden = expanded;
    }
  });
  window.setInterval(refresh, seconds * 1000);
  window.nvHomeRefresh = refresh;
})();

// The alerts page: the Open, History and Archive views, newest or worst
// first, grouped by device or not (kept for the tab across reloads),
// select-all over the rows shown, the bulk actions (acknowledge, clear,
// archive with a confirm), the archive view from the archive list API and,
// for a senior, deleting selected archived incidents or the whole archive.
// Answers' texts reach the page through textContent only.
(function () {
  "use strict";
  var root = document.querySelector("[data-alerts]");
  if (!root) return;
  var note = root.querySelector("[data-alerts-note]");
  var openView = root.querySelector("[data-alerts-open]");
  var archiveView = root.querySelector("[data-alerts-archive]");
  var archiveRows = root.querySelector("[data-archive-rows]");
  var URLS = {
    ack: "/api/alert/bulkack",
    clear: "/api/alert/bulkclear",
    archive: "/api/alert/bulkarchive",
    "delete": "/api/alert/archivedelete",
    empty: "/api/alert/archivedelete",
  };

  function say(text) {
    note.textContent = text;
    note.hidden = !text;
  }
  var EMPTY = {
    open: "Nothing active \u2014 no alert is waiting on you.",
    history: "No cleared or suppressed alerts in the recent window.",
  };
  var state = { view: "open", sort: "newest", group: false };
  try {
    var kept = JSON.parse(window.sessionStorage.getItem("nv-alerts-view") || "{}");
    if (kept.view === "open" || kept.view === "history" || kept.view === "archive") state.view = kept.view;
    if (kept.sort === "severity") state.sort = "severity";
    state.group = kept.group === true;
  } catch (e) { /* no storage: the defaults */ }
  function keep() {
    try { window.sessionStorage.setItem("nv-alerts-view", JSON.stringify(state)); } catch (e) { /* not kept */ }
  }
  function press(attr, on) {
    root.querySelectorAll("[" + attr + "]").forEach(function (b) {
      var yes = on(b.getAttribute(attr));
      b.setAttribute("aria-pressed", yes ? "true" : "false");
      b.classList.toggle("is-active", yes);
    });
  }
  function inView(tr) {
    return tr.getAttribute("data-open") === (state.view === "history" ? "0" : "1");
  }
  function arrange() {
    var body = openView.querySelector("tbody");
    if (!body) return;
    body.querySelectorAll("tr[data-alert-grouphdr]").forEach(function (h) { h.remove(); });
    var rows = Array.prototype.slice.call(body.querySelectorAll("tr[data-aid]"));
    var raised = function (r) { return Number(r.getAttribute("data-raised")) || 0; };
    rows.sort(function (a, b) {
      if (state.group) {
        var da = a.getAttribute("data-device"), db = b.getAttribute("data-device");
        if (da !== db) return da < db ? -1 : 1;
      }
      if (state.sort === "severity") {
        var d = Number(a.getAttribute("data-sevrank")) - Number(b.getAttribute("data-sevrank"));
        if (d !== 0) return d;
      }
      return raised(b) - raised(a) || Number(b.getAttribute("data-aid")) - Number(a.getAttribute("data-aid"));
    });
    var shown = rows.filter(inView);
    rows.forEach(function (r) {
      r.hidden = !inView(r);
      if (r.hidden) r.querySelector("input[data-alert-select]").checked = false;
      body.appendChild(r);
    });
    if (state.group) {
      var i = 0;
      while (i < shown.length) {
        var name = shown[i].getAttribute("data-device");
        var j = i;
        while (j < shown.length && shown[j].getAttribute("data-device") === name) j++;
        var hdr = document.createElement("tr");
        hdr.className = "al-group";
        hdr.setAttribute("data-alert-grouphdr", "");
        var th = document.createElement("th");
        th.colSpan = 6;
        th.setAttribute("role", "heading");
        th.setAttribute("aria-level", "4");
        th.textContent = name + " \u00b7 " + (j - i) + (j - i === 1 ? " alert" : " alerts");
        hdr.appendChild(th);
        body.insertBefore(hdr, shown[i]);
        i = j;
      }
    }
    var empty = openView.querySelector("[data-alerts-empty]");
    if (empty) {
      empty.textContent = shown.length ? "" : EMPTY[state.view === "history" ? "history" : "open"];
      empty.hidden = shown.length > 0;
    }
    var table = openView.querySelector("table");
    if (table) table.hidden = shown.length === 0;
  }
  function apply() {
    var archive = state.view === "archive";
    openView.hidden = archive;
    archiveView.hidden = !archive;
    press("data-alerts-view", function (v) { return v === state.view; });
    press("data-alert-sort", function (v) { return v === state.sort; });
    press("data-alert-group", function () { return state.group; });
    // Acknowledge and clear act on open alerts, archive on cleared ones.
    root.querySelectorAll(".al-bar [data-alert-action=ack],.al-bar [data-alert-action=clear]")
      .forEach(function (b) { b.hidden = state.view !== "open"; });
    root.querySelectorAll(".al-bar [data-alert-action=archive]")
      .forEach(function (b) { b.hidden = state.view !== "history"; });
    arrange();
  }
  function selected(scope) {
    var ids = [];
    scope.querySelectorAll("input[data-alert-select]:checked").forEach(function (b) {
      var tr = b.closest("tr");
      if (!tr || !tr.hidden) ids.push(b.value);
    });
    return ids;
  }
  function post(url, body) {
    return fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: body,
    }).then(function (r) {
      if (r.status === 401) { window.location.href = "/login"; return null; }
      return r.json().catch(function () { return { ok: false }; });
    });
  }
  function td(tr, text) {
    var cell = document.createElement("td");
    cell.textContent = text;
    tr.appendChild(cell);
    return cell;
  }
  function loadArchive() {
    return fetch("/api/alert/archive", { credentials: "same-origin" })
      .then(function (r) { return r.json(); })
      .then(function (j) {
        archiveRows.textContent = "";
        if (!j || !j.ok) { say((j && j.message) || "The archive could not be read."); return; }
        root.querySelector("[data-archive-title]").textContent =
          "Archive (" + j.total + (j.shown < j.total ? ", newest " + j.shown + " shown" : "") + ")";
        j.alerts.forEach(function (a) {
          var tr = document.createElement("tr");
          tr.setAttribute("data-aid", String(a.aid));
          var cell = document.createElement("td");
          var box = document.createElement("input");
          box.type = "checkbox";
          box.value = String(a.aid);
          box.setAttribute("data-alert-select", "");
          box.setAttribute("aria-label", "Select NV-" + a.aid);
          cell.appendChild(box);
          tr.appendChild(cell);
          td(tr, a.severity);
          td(tr, a.device);
          td(tr, a.sensor ? a.sensor + ": " + a.message : a.message);
          td(tr, a.cleared_at ? new Date(a.cleared_at * 1000).toLocaleString() : "");
          td(tr, String(a.comments));
          archiveRows.appendChild(tr);
        });
      });
  }
  function show(view) {
    // A new view starts with nothing selected; sorting keeps the selection.
    root.querySelectorAll("input[data-alert-select],[data-alerts-all],[data-archive-all]")
      .forEach(function (b) { b.checked = false; });
    state.view = view === "archive" || view === "history" ? view : "open";
    keep();
    apply();
    say("");
    if (state.view === "archive") loadArchive();
  }
  function act(action) {
    var inArchive = action === "delete" || action === "empty";
    var ids = action === "empty" ? [] : selected(inArchive ? archiveView : openView);
    if (action !== "empty" && ids.length === 0) { say("Select at least one alert first."); return; }
    if (action === "archive" && !window.confirm("Archive " + ids.length + " alerts? Only cleared alerts are archived.")) return;
    if (action === "delete" && !window.confirm("Delete " + ids.length + " archived alerts and their notes for good?")) return;
    if (action === "empty" && !window.confirm("Delete the whole archive and its notes for good?")) return;
    post(URLS[action], action === "empty" ? "" : "aids=" + encodeURIComponent(ids.join(","))).then(function (j) {
      if (!j) return;
      if (!j.ok) { say(j.message || (j.error === "requires_mid" || j.error === "requires_senior" ? "Your tier may not do this." : "The action failed.")); return; }
      if (inArchive) {
        loadArchive().then(function () { say("Deleted " + j.deleted + " archived alerts."); });
        return;
      }
      window.location.reload();
    });
  }
  root.addEventListener("click", function (e) {
    var b = e.target.closest ? e.target.closest("button") : null;
    if (!b || !root.contains(b)) return;
    if (b.hasAttribute("data-alerts-view")) { show(b.getAttribute("data-alerts-view")); return; }
    if (b.hasAttribute("data-alert-sort")) { state.sort = b.getAttribute("data-alert-sort"); keep(); apply(); return; }
    if (b.hasAttribute("data-alert-group")) { state.group = !state.group; keep(); apply(); return; }
    if (b.hasAttribute("data-alert-action")) act(b.getAttribute("data-alert-action"));
  });
  root.addEventListener("change", function (e) {
    var t = e.target;
    if (t.hasAttribute("data-alerts-all") || t.hasAttribute("data-archive-all")) {
      var scope = t.hasAttribute("data-alerts-all") ? openView : archiveView;
      scope.querySelectorAll("input[data-alert-select]").forEach(function (b) {
        var tr = b.closest("tr");
        b.checked = t.checked && !(tr && tr.hidden);
      });
    }
  });
  show(state.view);
})();
