// The device page's "Check reach from this server" button.
(function () {
  var btn = document.querySelector("[data-reach-check]");
  if (!btn) return;
  var lines = document.querySelector("[data-reach-lines]");
  var status = document.querySelector("[data-reach-status]");
  var busy = false;
  function say(text) { if (status) status.textContent = text; }
  btn.addEventListener("click", function () {
    if (busy) return;
    busy = true;
    say("Checking reach from this server\u2026");
    var xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/device/reach");
    xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    xhr.onload = function () {
      busy = false;
      if (xhr.status === 401) { location.href = document.body.getAttribute("data-nv-login") || "/login"; return; }
      var a = null;
      try { a = JSON.parse(xhr.responseText); } catch (e) {}
      if (!a || a.ok !== true) {
        if (a && a.message) say(String(a.message));
        else if (a && a.error === "requires_mid") say("You do not have permission to run a reach check. It needs the 'mid' tier or higher -- ask an administrator.");
        else if (a && a.error === "requires_senior") say("You do not have permission to run a reach check. It needs the 'senior' tier -- ask an administrator.");
        else say("Could not run the reach check. Try again.");
        return;
      }
      if (a.vantages && lines) {
        while (lines.firstChild) lines.removeChild(lines.firstChild);
        for (var i = 0; i < a.vantages.length; i++) {
          var span = document.createElement("span");
          span.setAttribute("data-reach-pbid", String(a.vantages[i].pbid));
          span.textContent = String(a.vantages[i].line || "");
          lines.appendChild(span);
          lines.appendChild(document.createElement("br"));
        }
      }
      // The check: {checked, reached, how, detail, took_ms}.
      var c = a.check || {};
      var detail = c.detail ? String(c.detail) : "";
      if (c.checked && c.reached) say("Reached from this server" + (c.how ? " (" + String(c.how) + ")" : "") + ".");
      else if (c.checked) say("Not reached from this server: " + (detail || "no answer") + ".");
      else say(detail || "Not checked.");
    };
    xhr.onerror = function () { busy = false; say("Could not reach the Norvane server. Try again."); };
    xhr.send("did=" + encodeURIComponent(btn.getAttribute("data-reach-check")));
  });
})();
