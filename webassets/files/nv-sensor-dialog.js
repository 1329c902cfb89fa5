// The sensor page's Edit thresholds dialog: opens from the title bar, keeps
// focus inside while open, echoes the typed levels, lets one instance take
// its own values (in its sensor's direction and sustain times), and saves
// or resets through /api/sensor/threshold/save; the page reloads after a
// success, a 401 leads to the sign-in page.
(function () {
  var wrap = document.querySelector("[data-sd-dlg]");
  if (!wrap) return;
  var msg = wrap.querySelector("[data-sd-msg]");
  var save = wrap.querySelector("[data-sd-save]");
  var reset = wrap.querySelector("[data-sd-reset]");
  var inst = wrap.querySelector("[data-sd-inst]");
  var dir = wrap.querySelector("[data-sd-dir]");
  var warn = wrap.querySelector("[data-sd-warn]");
  var crit = wrap.querySelector("[data-sd-crit]");
  var warnDur = wrap.querySelector("[data-sd-warn-dur]");
  var critDur = wrap.querySelector("[data-sd-crit-dur]");
  var unw = wrap.querySelector("[data-sd-unw]");
  var unc = wrap.querySelector("[data-sd-unc]");
  var resetText = reset ? reset.textContent : "";
  var last = null;

  function focusables() {
    return Array.prototype.filter.call(
      wrap.querySelectorAll("button,a[href],input,select,textarea,[tabindex]"),
      function (e) { return !e.disabled && e.getAttribute("tabindex") !== "-1" && e.type !== "hidden"; });
  }
  function isOpen() { return wrap.className.indexOf(" open") >= 0; }
  function open() {
    last = document.activeElement;
    wrap.className = "sd-dlg-wrap open";
    var f = focusables();
    if (f.length) f[0].focus();
  }
  function close() {
    wrap.className = "sd-dlg-wrap";
    if (last && last.focus) last.focus();
  }
  function fail(text) {
    msg.textContent = text;
    msg.className = "st-result st-fail";
  }
  function chosen() { return inst ? inst.value : ""; }

  // The echo of one level input: its value as the console writes it.
  function echo(input) {
    if (!input) return;
    var out = wrap.querySelector("#" + input.id + "-echo");
    if (!out) return;
    var n = Number(input.value);
    if (window.NV && typeof NV.fmtValue === "function" && input.value !== "" && isFinite(n)) {
      out.textContent = "= " + NV.fmtValue(n, out.getAttribute("data-thr-unit") || "");
    } else {
      out.textContent = "";
    }
  }
  [warn, crit].forEach(function (input) {
    if (!input) return;
    input.addEventListener("input", function () { echo(input); });
    input.addEventListener("change", function () { echo(input); });
  });

  // Applies to: an instance takes its own values; its direction, sustain
  // times and the unusual values stay the sensor's.
  function applyInstance(copyValues) {
    var one = chosen() !== "";
    if (copyValues && inst) {
      var opt = inst.options[inst.selectedIndex];
      warn.value = opt.getAttribute("data-w") || "";
      crit.value = opt.getAttribute("data-c") || "";
    }
    [dir, warnDur, critDur, unw, unc].forEach(function (e) { if (e) e.disabled = one; });
    if (reset) reset.textContent = one ? "Use the sensor's thresholds for this instance" : resetText;
    echo(warn);
    echo(crit);
  }
  if (inst) {
    inst.addEventListener("change", function () { applyInstance(true); });
    if (inst.value !== "") applyInstance(true);
  }

  function encode(fields) {
    return Object.keys(fields).map(function (k) {
      return encodeURIComponent(k) + "=" + encodeURIComponent(fields[k]);
    }).join("&");
  }
  // Resolves with the answer object, rejects with the answer (or nothing)
  // when the call failed.
  function post(fields) {
    msg.textContent = "";
    msg.className = "st-result";
    return fetch("/api/sensor/threshold/save", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: encode(fields)
    }).then(function (r) {
      if (r.status === 401) {
        location.href = document.body.getAttribute("data-nv-login") || "/login";
        return new Promise(function () {});
      }
      return r.json().then(function (a) {
        if (r.status < 200 || r.status > 299 || !a || a.ok !== true) throw a || null;
        return a;
      }, function () { throw null; });
    });
  }

  document.addEventListener("click", function (e) {
    if (e.target.closest && e.target.closest("[data-sd-open]")) {
      open();
      return;
    }
    if (e.target.closest && e.target.closest("[data-sd-close]") && wrap.contains(e.target)) close();
  });
  document.addEventListener("keydown", function (e) {
    if (!isOpen()) return;
    if (e.key === "Escape") {
      e.preventDefault();
      close();
      return;
    }
    if (e.key !== "Tab") return;
    var f = focusables();
    if (!f.length) return;
    var first = f[0], end = f[f.length - 1];
    if (!wrap.contains(document.activeElement)) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      end.focus();
    } else if (!e.shiftKey && document.activeElement === end) {
      e.preventDefault();
      first.focus();
    }
  });
  document.addEventListener("focusin", function (e) {
    if (isOpen() && !wrap.contains(e.target)) {
      var f = focusables();
      if (f.length) f[0].focus();
    }
  });

  if (reset) reset.addEventListener("click", function () {
    var fields = { dpid: save.getAttribute("data-sd-save"), action: "reset" };
    if (chosen() !== "") fields.inst = chosen();
    reset.disabled = true;
    post(fields).then(function () { location.reload(); }, function () {
      reset.disabled = false;
      fail("Reset failed — try again.");
    });
  });
  save.addEventListener("click", function () {
    var fields = {
      dpid: save.getAttribute("data-sd-save"),
      dir: dir.value,
      warn: warn.value,
      warn_dur: warnDur.value,
      crit: crit.value,
      crit_dur: critDur.value
    };
    if (chosen() !== "") {
      fields.inst = chosen();
    } else if (unw && unc) {
      fields.unusual = "1";
      fields.unw = unw.value;
      fields.unc = unc.value;
    }
    save.disabled = true;
    post(fields).then(function () { location.reload(); }, function (a) {
      save.disabled = false;
      fail(a && a.message ? String(a.message) : "Save failed — check the values.");
    });
  });
})();
