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
