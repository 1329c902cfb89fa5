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

// The alerts page: the panel's Open, History and Archive views, newest or
// worst first, grouped by device or not (kept for the tab across reloads),
// the selection bars and bulk actions, the single acknowledge, clear and
// archive buttons, the archive from the archive list API with its deletes,
// buttons hidden below their tier, and a refresh of the panel every 30 s
// and after each action that keeps the ticked boxes. Texts from answers
// reach the page through textContent only.
(function () {
  "use strict";
  var root = document.querySelector("[data-alerts]");
  if (!root) return;
  var live = root.querySelector("[data-alerts-live]");
  if (!live) return;
  var RANK = { junior: 1, mid: 2, senior: 3 };
  var rank = RANK[document.body.getAttribute("data-nv-tier")] || 0;
  var state = { view: "open", sort: "newest", group: false };
  try {
    var kept = JSON.parse(window.sessionStorage.getItem("nv-alerts-view") || "{}");
    if (kept.view === "open" || kept.view === "history" || kept.view === "archive") state.view = kept.view;
    if (kept.sort === "severity") state.sort = "severity";
    state.group = kept.group === true;
  } catch (e) { /* no storage: the defaults */ }
  var archMsg = "", archErr = "", openErr = "", archTotal = 0, busy = false;

  function keep() {
    try { window.sessionStorage.setItem("nv-alerts-view", JSON.stringify(state)); } catch (e) { /* not kept */ }
  }
  function all(sel, scope) { return Array.prototype.slice.call((scope || live).querySelectorAll(sel)); }
  function pane(name) { return live.querySelector('[data-alert-pane="' + name + '"]'); }
  function press(attr, on) {
    all("[" + attr + "]").forEach(function (b) {
      var yes = on(b.getAttribute(attr));
      b.setAttribute("aria-pressed", yes ? "true" : "false");
      b.classList.toggle("is-active", yes);
    });
  }
  function plural(n) { return n === 1 ? "" : "s"; }
  function arrange(list) {
    if (!list) return;
    all("[data-alert-grouphdr]", list).forEach(function (h) { h.remove(); });
    var rows = all("li[data-aid]", list);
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
      return raised(b) - raised(a);
    });
    rows.forEach(function (r) { list.appendChild(r); });
    if (!state.group) return;
    var i = 0;
    while (i < rows.length) {
      var name = rows[i].getAttribute("data-device");
      var j = i;
      while (j < rows.length && rows[j].getAttribute("data-device") === name) j++;
      var hdr = document.createElement("li");
      hdr.className = "alert-group";
      hdr.setAttribute("data-alert-grouphdr", "");
      var span = document.createElement("span");
      span.setAttribute("role", "heading");
      span.setAttribute("aria-level", "4");
      span.textContent = name + " \u00b7 " + (j - i) + (j - i === 1 ? " alert" : " alerts");
      hdr.appendChild(span);
      list.insertBefore(hdr, rows[i]);
      i = j;
    }
  }
  function selection() {
    ["open", "history", "archive"].forEach(function (name) {
      var p = pane(name);
      if (!p) return;
      var n = all("[data-alert-check]:checked", p).length;
      var count = p.querySelector("[data-alert-selcount]");
      if (count) count.textContent = n ? n + " selected" : "";
      var bar = p.querySelector("[data-alert-bulkbar]");
      if (bar) bar.hidden = n === 0;
    });
  }
  function apply() {
    press("data-alert-view", function (v) { return v === state.view; });
    press("data-alert-sort", function (v) { return v === state.sort; });
    press("data-alert-group", function () { return state.group; });
    all("[data-alert-pane]").forEach(function (p) { p.hidden = p.getAttribute("data-alert-pane") !== state.view; });
    arrange(live.querySelector('[data-alert-rows="open"]'));
    arrange(live.querySelector('[data-alert-rows="history"]'));
    if (rank < 2) {
      all('[data-alert-action="clear"],[data-alert-bulk="clear"],[data-alert-bulk="archive"],[data-alert-archnow]')
        .forEach(function (b) { b.hidden = true; });
    }
    if (rank < 3) all("[data-alert-archdel]").forEach(function (b) { b.hidden = true; });
    selection();
    [["open", "open"], ["history", "history"]].forEach(function (v) {
      var pill = live.querySelector('[data-alert-view="' + v[0] + '"] .count-pill');
      /* A pane without its list (nothing in it, or not read) keeps the
         server's figure. */
      if (pill && live.querySelector('[data-alert-rows="' + v[1] + '"]')) {
        pill.textContent = String(all('[data-alert-rows="' + v[1] + '"] li[data-aid]').length);
      }
    });
    var msg = live.querySelector("[data-alert-archmsg]");
    if (msg) msg.textContent = archMsg;
    var err = live.querySelector("[data-alert-archerr]");
    if (err) err.textContent = archErr;
    var openErrSpan = live.querySelector("[data-alert-openerr]");
    if (openErrSpan) openErrSpan.textContent = openErr;
    if (state.view === "archive") {
      var list = live.querySelector('[data-alert-rows="archive"]');
      if (list && !list.querySelector("li")) loadArchive();
    }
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
    }).catch(function () { return { ok: false }; });
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function prefixed(label, message) {
    if (!label || message === label || message.indexOf(label + " ") === 0 || message.indexOf(label + ":") === 0) {
      return message;
    }
    return label + ": " + message;
  }
  function sevClass(sev) {
    if (sev === "critical" || sev === "error") return "st st-down";
    return sev === "warning" ? "st st-warn" : "st st-dsc";
  }
  var loading = false;
  function loadArchive() {
    var list = live.querySelector('[data-alert-rows="archive"]');
    var count = live.querySelector("[data-alert-archcount]");
    if (!list || loading) return Promise.resolve();
    loading = true;
    if (count) count.textContent = "Loading the archive\u2026";
    return fetch("/api/alert/archive", { credentials: "same-origin", headers: { Accept: "application/json" } })
      .then(function (r) { return r.ok ? r.json() : null; })
      .catch(function () { return null; })
      .then(function (j) {
        loading = false;
        list = live.querySelector('[data-alert-rows="archive"]');
        count = live.querySelector("[data-alert-archcount]");
        if (!list) return;
        list.textContent = "";
        if (!j || !j.ok) {
          if (count) {
            count.textContent = j && typeof j.message === "string" && j.message
              ? j.message : "The archive could not be loaded \u2014 try again.";
          }
          return;
        }
        archTotal = j.total;
        j.alerts.forEach(function (a) {
          var li = el("li", "alert-cleared");
          li.setAttribute("data-aid", String(a.aid));
          var box = el("input", "alert-check");
          box.type = "checkbox";
          box.setAttribute("data-alert-check", String(a.aid));
          box.setAttribute("aria-label", "Select archived alert " + a.aid);
          li.appendChild(box);
          li.appendChild(el("span", sevClass(a.severity), a.label || a.severity));
          li.appendChild(el("span", "alert-dev", a.device || "\u2014"));
          var text = prefixed(a.sensor, a.text || a.message);
          if (a.value_text) text += " \u00b7 value " + a.value_text;
          li.appendChild(el("span", "alert-msg", text));
          li.appendChild(el("span", "alert-time", a.cleared_text ? "cleared " + a.cleared_text : "\u2014"));
          var tk = el("a", "alert-tk", "NV-" + a.aid);
          tk.href = "/ticket?aid=" + a.aid;
          li.appendChild(tk);
          list.appendChild(li);
        });
        if (count) {
          count.textContent = j.total === 0 ? "The archive is empty."
            : "Showing " + j.shown + " of " + j.total + " archived alerts";
        }
        selection();
      });
  }
  // The panel again from the page, with the ticked boxes kept.
  function refresh() {
    if (busy) return Promise.resolve();
    busy = true;
    var ticked = {};
    all("[data-alert-check]:checked").forEach(function (b) { ticked[b.getAttribute("data-alert-check")] = true; });
    return fetch("/alerts", { credentials: "same-origin", headers: { Accept: "text/html" } })
      .then(function (r) {
        if (r.redirected && /\/login/.test(r.url)) { window.location.href = "/login"; return null; }
        return r.ok ? r.text() : null;
      })
      .catch(function () { return null; })
      .then(function (html) {
        busy = false;
        if (!html) return;
        var doc = new DOMParser().parseFromString(html, "text/html");
        var fresh = doc.querySelector("[data-alerts-live]");
        var summary = doc.querySelector("[data-alerts-summary]");
        if (!fresh || !fresh.querySelector("[data-alert-panel]")) return;
        live.innerHTML = fresh.innerHTML;
        if (summary) root.querySelector("[data-alerts-summary]").textContent = summary.textContent;
        all("[data-alert-check]").forEach(function (b) {
          if (ticked[b.getAttribute("data-alert-check")] && !b.closest('[data-alert-pane="archive"]')) b.checked = true;
        });
        root.setAttribute("data-refreshed", String(Date.now()));
        apply();
      });
  }
  function ticked(p) {
    return all("[data-alert-check]:checked", p).map(function (b) { return b.getAttribute("data-alert-check"); });
  }
  function archive(ids, button) {
    var n = ids.length;
    if (!n) return;
    if (!window.confirm("Archive " + n + " cleared alert" + plural(n) + "? Each one is filed away together with its " +
        "ticket. Nothing is deleted \u2014 archived alerts stay in the Archive view until an admin empties it.")) return;
    if (button) button.disabled = true;
    post("/api/alert/bulkarchive", "aids=" + encodeURIComponent(ids.join(","))).then(function (j) {
      if (button) button.disabled = false;
      if (!j) return;
      if (!j.ok) {
        archErr = j.message || "Archiving failed \u2014 nothing was filed away.";
        archMsg = "";
      } else {
        archErr = "";
        archMsg = "Archived " + j.archived + (j.skipped ? ", skipped " + j.skipped + " (not eligible)" : "");
        if (!j.skipped) {
          ids.forEach(function (id) {
            var li = live.querySelector('[data-alert-rows="history"] li[data-aid="' + id + '"]');
            if (li) li.remove();
          });
        }
      }
      // No refresh here: the outcome stays in this pane's bar until the next one.
      apply();
    });
  }
  function deleteArchived(which) {
    var p = pane("archive");
    var ids = which === "all" ? [] : ticked(p);
    var n = which === "all" ? archTotal : ids.length;
    if (n === 0) return;
    var ask = (which === "all" ? "Delete all " : "Delete ") + n + " archived alert" + plural(n) +
      "? They are removed from the database for good \u2014 this cannot be undone.";
    if (!window.confirm(ask)) return;
    post("/api/alert/archivedelete", which === "all" ? "" : "aids=" + encodeURIComponent(ids.join(",")))
      .then(function (j) {
        var count = live.querySelector("[data-alert-archcount]");
        if (!j) return;
        if (!j.ok) {
          if (count) count.textContent = j.message || "Nothing was deleted \u2014 try again.";
          return;
        }
        var list = live.querySelector('[data-alert-rows="archive"]');
        if (list) list.textContent = "";
        loadArchive();
      });
  }
  root.addEventListener("click", function (e) {
    var b = e.target.closest ? e.target.closest("button") : null;
    if (!b || !live.contains(b)) return;
    if (b.hasAttribute("data-alert-view")) {
      state.view = b.getAttribute("data-alert-view");
      keep();
      archMsg = "";
      archErr = "";
      all("[data-alert-check],[data-alert-selall]").forEach(function (c) { c.checked = false; });
      var list = live.querySelector('[data-alert-rows="archive"]');
      if (state.view === "archive" && list) list.textContent = "";
      apply();
      return;
    }
    if (b.hasAttribute("data-alert-sort")) { state.sort = b.getAttribute("data-alert-sort"); keep(); apply(); return; }
    if (b.hasAttribute("data-alert-group")) { state.group = !state.group; keep(); apply(); return; }
    var action = b.getAttribute("data-alert-action");
    if (action) {
      e.preventDefault();
      b.disabled = true;
      post(action === "clear" ? "/api/alert/clear" : "/api/alert/ack", "aid=" + encodeURIComponent(b.getAttribute("data-aid")))
        .then(function (j) {
          if (j && j.ok) { openErr = ""; refresh(); return; }
          b.disabled = false;
          if (!j) return;
          openErr = j.message || "Nothing was changed \u2014 try again.";
          apply();
        });
      return;
    }
    var bulk = b.getAttribute("data-alert-bulk");
    if (bulk) {
      var p = b.closest("[data-alert-pane]");
      var ids = ticked(p);
      if (bulk === "archive") { archive(ids, b); return; }
      if (!ids.length) return;
      b.disabled = true;
      post(bulk === "clear" ? "/api/alert/bulkclear" : "/api/alert/bulkack", "aids=" + encodeURIComponent(ids.join(",")))
        .then(function (j) {
          b.disabled = false;
          if (j && j.ok) {
            openErr = j.failed ? j.failed + " of the selected alerts could not be changed \u2014 try them again." : "";
            all("[data-alert-check]", p).forEach(function (c) { c.checked = false; });
            refresh();
          } else if (j) {
            openErr = j.message || "Nothing was changed \u2014 try again.";
            apply();
          }
        });
      return;
    }
    if (b.hasAttribute("data-alert-archnow")) { archive([b.getAttribute("data-alert-archnow")], b); return; }
    if (b.hasAttribute("data-alert-archdel")) deleteArchived(b.getAttribute("data-alert-archdel"));
  });
  root.addEventListener("change", function (e) {
    var t = e.target;
    if (!live.contains(t)) return;
    if (t.hasAttribute("data-alert-selall")) {
      var p = t.closest("[data-alert-pane]");
      all("[data-alert-check]", p).forEach(function (b) { b.checked = t.checked; });
    }
    selection();
  });
  window.setInterval(function () { if (state.view !== "archive") refresh(); }, 30000);
  window.nvAlertsRefresh = refresh;
  apply();
})();
