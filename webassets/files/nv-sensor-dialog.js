(function () {
  var dlg = document.querySelector("[data-sd-dialog]");
  var opener = document.querySelector("[data-sd-open]");
  if (!dlg || !opener) return;
  var form = dlg.querySelector("form");
  var msg = dlg.querySelector("[data-sd-msg]");
  var last = null;
  function focusables() {
    return Array.prototype.filter.call(
      dlg.querySelectorAll("input:not([type=hidden]),select,button,textarea"),
      function (e) { return !e.disabled && e.offsetParent !== null; });
  }
  function open() {
    last = document.activeElement;
    dlg.hidden = false;
    msg.textContent = "";
    var f = focusables();
    if (f.length) f[0].focus();
  }
  function close() {
    dlg.hidden = true;
    if (last && last.focus) last.focus();
  }
  function post(fields) {
    var body = new URLSearchParams(fields);
    msg.textContent = "";
    return fetch("/api/sensor/threshold/save", {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: body.toString()
    }).then(function (r) {
      return r.json().catch(function () { return { ok: false, error: "HTTP " + r.status }; });
    }).then(function (a) {
      if (a && a.ok) {
        location.reload();
        return;
      }
      var text = (a && (a.message || a.error)) || "The thresholds were not saved.";
      msg.textContent = String(text);
    }, function () {
      msg.textContent = "The thresholds were not saved: the console could not be reached.";
    });
  }
  opener.addEventListener("click", open);
  dlg.addEventListener("keydown", function (e) {
    if (e.key === "Escape") {
      e.preventDefault();
      close();
      return;
    }
    if (e.key !== "Tab") return;
    var f = focusables();
    if (!f.length) return;
    var first = f[0], end = f[f.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      end.focus();
    } else if (!e.shiftKey && document.activeElement === end) {
      e.preventDefault();
      first.focus();
    }
  });
  dlg.querySelector("[data-sd-cancel]").addEventListener("click", close);
  form.addEventListener("submit", function (e) {
    e.preventDefault();
    var fields = {};
    Array.prototype.forEach.call(form.elements, function (el) {
      if (!el.name || el.disabled) return;
      if (el.closest("[data-sd-unusual]") && el.closest("[data-sd-unusual]").hidden) return;
      fields[el.name] = el.value;
    });
    if (dlg.querySelector("[data-sd-unusual]") && !fields.inst) fields.unusual = "1";
    post(fields);
  });
  dlg.querySelector("[data-sd-reset]").addEventListener("click", function () {
    var fields = { dpid: form.elements.dpid.value, action: "reset" };
    if (form.elements.inst && form.elements.inst.value) fields.inst = form.elements.inst.value;
    post(fields);
  });
})();
