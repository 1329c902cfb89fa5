/* The Events page: the Live toggle that reloads the page every 15 s, the
   pause when anything else takes the focus, and the checkboxes of the filter
   form that submit it at once. */
(function () {
  "use strict";
  var RELOAD_MS = 15000;
  var live = document.querySelector("[data-ev-live]");
  var note = document.querySelector("[data-ev-livenote]");
  var timer = null;

  function isOn() { return live && live.getAttribute("aria-pressed") === "true"; }
  function label() {
    if (!live) return;
    // The symbols are decoration: the button's text reads Live or Paused.
    live.innerHTML = isOn() ? '<span aria-hidden="true">&#9679;</span> Live'
                            : '<span aria-hidden="true">&#10074;&#10074;</span> Paused';
  }
  function start() {
    stop();
    timer = window.setTimeout(function () { window.location.reload(); }, RELOAD_MS);
  }
  function stop() {
    if (timer !== null) { window.clearTimeout(timer); timer = null; }
  }
  function set(on) {
    live.setAttribute("aria-pressed", on ? "true" : "false");
    label();
    if (note) note.textContent = on ? "following new events" : "stream frozen \u2014 new events queue silently";
    if (on) start(); else stop();
  }

  if (live) {
    label();
    if (isOn()) start();
    live.addEventListener("click", function () { set(!isOn()); });
    document.addEventListener("focusin", function (e) {
      if (live.contains(e.target)) return;
      stop();
      if (isOn()) set(false);
    });
  }
  var form = document.querySelector("[data-ev-form]");
  if (form) {
    form.addEventListener("change", function (e) {
      var t = e.target;
      if (t && t.type === "checkbox") form.submit();
    });
  }
})();
