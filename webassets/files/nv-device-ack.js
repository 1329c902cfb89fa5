// The device page's "Acknowledge alert" button.
(function () {
  var btn = document.querySelector("[data-dd-ack]");
  var status = document.querySelector("[data-dd-ack-status]");
  if (!btn) return;
  var busy = false;
  function say(text) { if (status) status.textContent = text; }
  btn.addEventListener("click", function () {
    if (busy) return;
    busy = true;
    btn.setAttribute("aria-busy", "true");
    say("Acknowledging\u2026");
    var xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/ticket/ack");
    xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    xhr.onload = function () {
      busy = false;
      btn.removeAttribute("aria-busy");
      if (xhr.status === 401) { location.href = document.body.getAttribute("data-nv-login") || "/login"; return; }
      if (xhr.status >= 200 && xhr.status < 300) {
        say("Alert acknowledged.");
        location.reload();
        return;
      }
      say("Could not acknowledge the alert \u2014 it is still open. Try again.");
    };
    xhr.onerror = function () {
      busy = false;
      btn.removeAttribute("aria-busy");
      say("Could not reach the server. The alert is still open.");
    };
    xhr.send("aid=" + encodeURIComponent(btn.getAttribute("data-dd-ack")));
  });
})();
