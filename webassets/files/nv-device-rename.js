// The device page's rename form and "Use discovered name" button.
(function () {
  var script = document.currentScript;
  var did = script ? script.getAttribute("data-dd-did") : "";
  var q = function (s) { return document.querySelector(s); };
  var open = q("[data-dd-rename]"), form = q("[data-dd-renameform]"), input = q("[data-dd-rename-in]");
  var save = q("[data-dd-rename-save]"), cancel = q("[data-dd-rename-cancel]"), status = q("[data-dd-rename-status]");
  var heading = q("[data-dd-name]"), adopt = q("[data-dd-adopt]");
  var busy = false;
  function say(text) { if (status) status.textContent = text; }
  function toLogin() { location.href = document.body.getAttribute("data-nv-login") || "/login"; }
  function post(url, body, done, fail) {
    var xhr = new XMLHttpRequest();
    xhr.open("POST", url);
    xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    xhr.onload = function () {
      busy = false;
      if (xhr.status === 401) { toLogin(); return; }
      var answer = null;
      try { answer = JSON.parse(xhr.responseText); } catch (e) {}
      if (xhr.status >= 200 && xhr.status < 300 && answer && answer.ok === true) done(); else fail(answer || {});
    };
    xhr.onerror = function () { busy = false; fail(null); };
    busy = true;
    xhr.send(body);
  }
  function closeForm() {
    if (form) form.hidden = true;
    if (open) { open.hidden = false; open.focus(); }
    if (input) input.removeAttribute("aria-invalid");
  }
  function commit() {
    if (busy || !input) return;
    var value = input.value.replace(/^\s+|\s+$/g, "");
    if (!value) { input.setAttribute("aria-invalid", "true"); say("Enter a name for this device."); return; }
    if (heading && value === heading.textContent) { closeForm(); say("That is already the name."); return; }
    input.removeAttribute("aria-invalid");
    say("Renaming\u2026");
    post("/api/device/rename", "did=" + encodeURIComponent(did) + "&name=" + encodeURIComponent(value), function () {
      say("Renamed.");
      location.reload();
    }, function (a) {
      input.setAttribute("aria-invalid", "true");
      if (a === null) { say("Could not reach the server. The name is unchanged."); return; }
      if (a.error === "requires_mid") {
        say("You do not have permission to rename devices. It needs the 'mid' tier or higher -- ask an administrator.");
      } else if (a.error === "requires_senior") {
        say("You do not have permission to rename devices. It needs the 'senior' tier -- ask an administrator.");
      } else {
        say(a.message ? String(a.message) : "Could not rename this device.");
      }
    });
  }
  if (open && form && input) {
    open.addEventListener("click", function () {
      open.hidden = true;
      form.hidden = false;
      input.value = heading ? heading.textContent : input.value;
      say("");
      input.focus();
      input.select();
    });
    if (cancel) cancel.addEventListener("click", closeForm);
    if (save) save.addEventListener("click", commit);
    input.addEventListener("keydown", function (ev) {
      if (ev.key === "Enter") { ev.preventDefault(); commit(); }
      if (ev.key === "Escape") { ev.preventDefault(); closeForm(); }
    });
  }
  if (adopt) {
    adopt.addEventListener("click", function () {
      if (busy) return;
      say("Applying the discovered name\u2026");
      post("/api/device/name/adopt", "did=" + encodeURIComponent(adopt.getAttribute("data-dd-adopt")), function () {
        say("Renamed.");
        location.reload();
      }, function (a) {
        if (a === null) { say("Could not reach the server. The name is unchanged."); return; }
        say(a.message ? String(a.message) : "Could not use the discovered name.");
      });
    });
  }
})();
