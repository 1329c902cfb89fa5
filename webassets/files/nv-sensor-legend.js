/* The sensor page's instance legend: a toggle hides or shows its
   instance's line, "only" hides every other one, "Show all" shows them
   all. The hidden names are kept under "nv.sdinst.<dpid>", one a line;
   an empty list removes the key. */
(function () {
  "use strict";
  var box = document.querySelector("[data-sd-ilegend]");
  if (!box) return;
  var key = "nv.sdinst." + box.getAttribute("data-sd-dpid");
  var toggles = Array.prototype.slice.call(box.querySelectorAll("[data-sd-inst-toggle]"));
  var hidden = [];
  try {
    var kept = window.localStorage.getItem(key);
    if (kept) hidden = kept.split("\n").filter(function (n) { return n !== ""; });
  } catch (e) { hidden = []; }
  function nameOf(b) { return b.getAttribute("data-sd-inst-name"); }
  function apply() {
    toggles.forEach(function (b) {
      var off = hidden.indexOf(nameOf(b)) >= 0;
      b.setAttribute("aria-pressed", off ? "false" : "true");
      var line = document.querySelector('[data-sd-line="' + b.getAttribute("data-sd-inst-toggle") + '"]');
      if (line) line.style.display = off ? "none" : "";
    });
    try {
      if (hidden.length) window.localStorage.setItem(key, hidden.join("\n"));
      else window.localStorage.removeItem(key);
    } catch (e) { /* storage refused: the choice lasts for this page */ }
  }
  box.addEventListener("click", function (ev) {
    var b = ev.target.closest("button");
    if (!b || !box.contains(b)) return;
    if (b.hasAttribute("data-sd-inst-toggle")) {
      var n = nameOf(b), at = hidden.indexOf(n);
      if (at >= 0) hidden.splice(at, 1); else hidden.push(n);
    } else if (b.hasAttribute("data-sd-inst-only")) {
      var keep = b.getAttribute("data-sd-inst-only");
      hidden = toggles.filter(function (t) { return t.getAttribute("data-sd-inst-toggle") !== keep; }).map(nameOf);
    } else if (b.hasAttribute("data-sd-inst-all")) {
      hidden = [];
    } else {
      return;
    }
    apply();
  });
  apply();
})();
