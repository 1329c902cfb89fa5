// The device page's availability source card: automatic or chosen sensors.
(function () {
  var card = document.querySelector("[data-avs-card]");
  if (location.hash.length > 1) {
    var target = document.getElementById(location.hash.slice(1));
    if (target) target.focus();
  }
  if (!card) return;
  var list = card.querySelector("[data-avs-list]");
  var status = card.querySelector("[data-avs-status]");
  var busy = false;
  function say(text) { if (status) status.textContent = text; }
  function reload() {
    location.hash = "dd-avs";
    location.reload();
  }
  function post(dpid, role, done) {
    var xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/device/availrole");
    xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    xhr.onload = function () {
      if (xhr.status === 401) { location.href = document.body.getAttribute("data-nv-login") || "/login"; return; }
      var a = null;
      try { a = JSON.parse(xhr.responseText); } catch (e) {}
      done(!!(a && a.ok === true), a);
    };
    xhr.onerror = function () { done(false, null); };
    xhr.send("dpid=" + encodeURIComponent(dpid) + "&role=" + encodeURIComponent(role));
  }
  function ticked() { return card.querySelectorAll("[data-avs-pick]:checked"); }
  card.addEventListener("change", function (ev) {
    var el = ev.target;
    if (el.hasAttribute("data-avs-mode")) {
      var mode = el.getAttribute("data-avs-mode");
      if (mode === "chosen") {
        if (list) list.hidden = false;
        say("Pick the sensors that decide Down.");
        return;
      }
      var boxes = ticked();
      if (!boxes.length) {
        if (list) list.hidden = true;
        say("Judged automatically.");
        return;
      }
      say("Switching to Automatic\u2026");
      busy = true;
      card.setAttribute("aria-busy", "true");
      var left = boxes.length, failed = false;
      for (var i = 0; i < boxes.length; i++) {
        post(boxes[i].getAttribute("data-dpid"), "", function (ok) {
          if (!ok) failed = true;
          if (--left === 0) {
            busy = false;
            card.removeAttribute("aria-busy");
            if (failed) say("Could not clear every chosen sensor."); else reload();
          }
        });
      }
      return;
    }
    if (el.hasAttribute("data-avs-pick")) {
      if (busy) { el.checked = !el.checked; return; }
      var on = el.checked;
      busy = true;
      say(on ? "Saving\u2026" : "Removing\u2026");
      post(el.getAttribute("data-dpid"), on ? el.getAttribute("data-role") || "" : "", function (ok, a) {
        busy = false;
        if (ok) { reload(); return; }
        el.checked = !on;
        say(a && a.message ? String(a.message) : "Could not change the availability source.");
      });
    }
  });
})();
