/* The readings' instance tabs: with focus on a tab, the arrow keys move to
   the next and previous tab (wrapping), Home and End to the first and the
   last; the tab reached takes tabindex 0 and focus. Space follows the
   focused tab as a click would. */
(function () {
  "use strict";
  var list = document.querySelector("[data-sd-tabs]");
  if (!list) return;
  var tabs = Array.prototype.slice.call(list.querySelectorAll('[role="tab"]'));
  list.addEventListener("keydown", function (ev) {
    var at = tabs.indexOf(document.activeElement);
    if (at < 0) return;
    var k = ev.key, c = ev.keyCode, to = -1;
    if (k === "ArrowRight" || k === "Right" || c === 39) to = (at + 1) % tabs.length;
    else if (k === "ArrowLeft" || k === "Left" || c === 37) to = (at - 1 + tabs.length) % tabs.length;
    else if (k === "Home" || c === 36) to = 0;
    else if (k === "End" || c === 35) to = tabs.length - 1;
    else if (k === " " || k === "Spacebar" || c === 32) {
      ev.preventDefault();
      tabs[at].click();
      return;
    } else return;
    ev.preventDefault();
    tabs.forEach(function (t, i) { t.setAttribute("tabindex", i === to ? "0" : "-1"); });
    tabs[to].focus();
  });
})();
