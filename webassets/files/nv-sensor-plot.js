/* The sensor page's history plot: a drag across the plot zooms into that
   time window, a click (or Enter on the keyboard slider) shows the nearest
   reading in the Readings table, the pan and zoom buttons and the wheel
   move the window. Every move is a new "/sensor" request built from the
   plot's data attributes. Tooltips are text only (textContent): their
   values and instance names come from the monitored devices. */
(function () {
  "use strict";
  var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

  // A reading the page was asked to show: its row is focused.
  function focusReading() {
    var m = /^#reading-(\d+)$/.exec(window.location.hash || "");
    if (!m) return;
    var row = document.getElementById("reading-" + m[1]);
    if (!row) return;
    if (!row.hasAttribute("tabindex")) row.setAttribute("tabindex", "-1");
    row.focus();
  }
  focusReading();

  var plot = document.querySelector("[data-sd-plot]");
  if (!plot) return;
  var t0 = Number(plot.getAttribute("data-t0")), t1 = Number(plot.getAttribute("data-t1"));
  if (!(t1 > t0)) return;
  var windowS = t1 - t0;
  var scale = (plot.getAttribute("data-scale") || "").split(":").map(Number);
  var lo = scale[0], top = scale[1];
  if (!isFinite(lo) || !isFinite(top) || !(top > lo)) { lo = 0; top = 1; }
  var ext = (plot.getAttribute("data-ext") || "").split(":").map(Number);
  var firstSample = ext.length === 2 && ext[0] > 0 ? ext[0] : 0;
  var zoomUrl = plot.getAttribute("data-zoom-url") || "";
  var atUrl = plot.getAttribute("data-at-url") || "";
  var bucket = Number(plot.getAttribute("data-bucket")) || 0;
  var points = [];
  (plot.getAttribute("data-pts") || "").split(";").forEach(function (entry) {
    var p = entry.split(":");
    var t = Number(p[0]), v = Number(p[1]);
    if (!(t > 0) || !isFinite(v)) return;
    points.push({ t: t, v: v, text: p.length > 2 && p[2] !== "" ? p[2] : String(v) });
  });
  var sel = plot.querySelector("[data-sd-sel]");
  var tip = document.createElement("div");
  tip.className = "sd-tip";
  tip.hidden = true;
  tip.setAttribute("aria-hidden", "true");
  var mark = document.createElement("span");
  mark.className = "sd-tipmark";
  mark.hidden = true;
  plot.appendChild(mark);
  plot.appendChild(tip);

  function two(n) { return n < 10 ? "0" + n : String(n); }
  function timeText(t) {
    var d = new Date(t * 1000);
    return two(d.getDate()) + " " + MONTHS[d.getMonth()] + " " + two(d.getHours()) + ":" + two(d.getMinutes()) +
      ":" + two(d.getSeconds());
  }
  function width() { return plot.getBoundingClientRect().width || 1; }
  function xOf(t) { return (t - t0) / windowS * width(); }
  function timeAt(px) { return t0 + px / width() * windowS; }
  function yFrac(v) { return (200 - (v - lo) / (top - lo) * 194 - 3) / 200; }
  function go(from, to) {
    window.location.href = zoomUrl + "&from=" + Math.round(from) + "&to=" + Math.round(to);
  }
  function reading(p) {
    var at = bucket > 0 ? Math.floor(p.t / bucket) * bucket : p.t;
    window.location.href = atUrl + "&at=" + p.t + "#reading-" + at;
  }
  function nearest(px) {
    if (!points.length) return -1;
    var t = timeAt(px), best = 0;
    for (var i = 1; i < points.length; i++) {
      if (Math.abs(points[i].t - t) < Math.abs(points[best].t - t)) best = i;
    }
    return Math.abs(xOf(points[best].t) - px) > 28 ? -1 : best;
  }
  function showTip(i, hint) {
    if (i < 0) { hideTip(); return; }
    var p = points[i], h = plot.getBoundingClientRect().height || 200;
    var x = xOf(p.t), y = yFrac(p.v) * h;
    tip.textContent = "";
    tip.appendChild(document.createTextNode(p.text));
    var small = document.createElement("small");
    small.textContent = timeText(p.t) + " · " + hint;
    tip.appendChild(small);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
    tip.className = y < 88 ? "sd-tip below" : "sd-tip";
    tip.hidden = false;
    mark.style.left = x + "px";
    mark.style.top = y + "px";
    mark.hidden = false;
  }
  function hideTip() { tip.hidden = true; mark.hidden = true; }

  // drag to zoom, click to find a reading
  var drag = null;
  plot.addEventListener("pointerdown", function (ev) {
    if (ev.button !== 0) return;
    var r = plot.getBoundingClientRect();
    drag = { x: ev.clientX - r.left, y: ev.clientY, id: ev.pointerId };
    if (plot.setPointerCapture) plot.setPointerCapture(ev.pointerId);
  });
  plot.addEventListener("pointermove", function (ev) {
    var r = plot.getBoundingClientRect(), px = ev.clientX - r.left;
    if (!drag) { showTip(nearest(px), "click to show this reading"); return; }
    var a = Math.max(0, Math.min(drag.x, px)), b = Math.min(r.width, Math.max(drag.x, px));
    if (sel && b - a > 4) {
      sel.hidden = false;
      sel.style.left = a + "px";
      sel.style.width = b - a + "px";
      hideTip();
    }
  });
  plot.addEventListener("pointerleave", function () { if (!drag) hideTip(); });
  plot.addEventListener("pointerup", function (ev) {
    if (!drag) return;
    var r = plot.getBoundingClientRect(), px = ev.clientX - r.left;
    var dx = Math.abs(px - drag.x), dy = Math.abs(ev.clientY - drag.y), start = drag.x;
    drag = null;
    if (sel) sel.hidden = true;
    if (dx <= 4 && dy <= 4) {
      var i = nearest(px);
      if (i >= 0) reading(points[i]);
      return;
    }
    if (dx < 8) return;
    var from = Math.round(timeAt(Math.max(0, Math.min(start, px))));
    var to = Math.round(timeAt(Math.min(r.width, Math.max(start, px))));
    if (to - from < 60) to = from + 60;
    go(from, to);
  });

  // the keyboard slider starts at the newest point
  var at = points.length - 1;
  function moveTo(i) {
    if (!points.length) return;
    at = Math.max(0, Math.min(points.length - 1, i));
    plot.setAttribute("aria-valuenow", String(at));
    plot.setAttribute("aria-valuetext", points[at].text + " at " + timeText(points[at].t));
    showTip(at, "Enter to show this reading");
  }
  plot.addEventListener("keydown", function (ev) {
    if (!points.length) return;
    var jump = Math.max(1, Math.round(points.length / 10));
    switch (ev.key) {
      case "ArrowRight": case "ArrowUp": moveTo(at + 1); break;
      case "ArrowLeft": case "ArrowDown": moveTo(at - 1); break;
      case "PageUp": moveTo(at + jump); break;
      case "PageDown": moveTo(at - jump); break;
      case "Home": moveTo(0); break;
      case "End": moveTo(points.length - 1); break;
      case "Enter": reading(points[at]); break;
      default: return;
    }
    ev.preventDefault();
  });
  plot.addEventListener("focus", function () { if (points.length) showTip(at, "Enter to show this reading"); });
  plot.addEventListener("blur", hideTip);
  document.addEventListener("keydown", function (ev) { if (ev.key === "Escape") hideTip(); });

  // pan and zoom
  function pan(by) {
    var now = Date.now() / 1000, from = t0 + by, to = t1 + by;
    if (to > now) { to = now; from = to - windowS; }
    if (firstSample > 0 && from < firstSample) {
      from = firstSample - Math.max(1, windowS / 20);
      to = Math.min(now, from + windowS);
    }
    if (Math.abs(from - t0) < 1 && Math.abs(to - t1) < 1) return;
    go(from, to);
  }
  function click(attr, fn) {
    var b = document.querySelector("[" + attr + "]");
    if (b) b.addEventListener("click", fn);
  }
  click("data-sd-pl", function () { pan(-windowS / 2); });
  click("data-sd-pr", function () { pan(windowS / 2); });
  click("data-sd-zout", function () { go(t0 - windowS / 2, t1 + windowS / 2); });
  click("data-sd-zin", function () {
    if (windowS <= 120) return;
    var by = windowS / 2 < 120 ? (windowS - 120) / 2 : windowS / 4;
    go(t0 + by, t1 - by);
  });
  var wheel = 0, wheelTimer = null;
  plot.addEventListener("wheel", function (ev) {
    wheel += Math.abs(ev.deltaX) > Math.abs(ev.deltaY) ? ev.deltaX : ev.deltaY;
    ev.preventDefault();
    if (wheelTimer) clearTimeout(wheelTimer);
    wheelTimer = setTimeout(function () {
      var by = wheel / width() * windowS;
      wheel = 0;
      if (Math.abs(by) >= windowS / 100) pan(by);
    }, 250);
  }, { passive: false });
})();
