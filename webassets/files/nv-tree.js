/* The discovery tree's behaviour: folding, drag and drop of devices and
   groups (before, after or into a row, or onto the root area) posted to
   the move API, the add-device dialog, the run button with its toasts and
   progress chip (the page reloads once a sweep it saw has ended), the
   search box and status chips with their counts, live status classes from
   the feed, and toasts. With the discovery options script on the page the
   run button opens its dialog, which starts the sweep. */
(function (global) {
  "use strict";
  var doc = global.document;
  var NV = global.NV;
  var dragged = null;
  var filter = { text: "", status: "all" };
  var opener = null;
  var STATUS = ["st-mon", "st-warn", "st-down", "st-degr", "st-dsc", "st-unk"];

  function all(sel, root) { return Array.prototype.slice.call((root || doc).querySelectorAll(sel)); }
  function tree() { return doc.querySelector("[data-tree]"); }
  function topList() {
    var t = tree();
    if (!t) return null;
    var list = t.querySelector("ul");
    if (!list) {
      list = doc.createElement("ul");
      t.appendChild(list);
    }
    return list;
  }
  function itemOf(el) { return el && el.closest ? el.closest("li.node") : null; }
  function escapeHtml(s) {
    return String(s == null ? "" : s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
  }

  /* ---- Toasts ---- */
  function toast(text, ok) {
    var region = doc.querySelector(".toast-region");
    if (!region) {
      region = doc.createElement("div");
      region.className = "toast-region";
      doc.body.appendChild(region);
    }
    var t = doc.createElement("div");
    t.className = "toast" + (ok ? " is-ok" : " is-err");
    t.setAttribute("role", "status");
    t.setAttribute("aria-live", "polite");
    t.textContent = (ok ? "\u2713 " : "") + text;
    var x = doc.createElement("button");
    x.type = "button";
    x.textContent = "\u00d7";
    x.setAttribute("aria-label", "Dismiss");
    x.addEventListener("click", function () { t.remove(); });
    t.appendChild(x);
    region.appendChild(t);
    global.setTimeout(function () { t.remove(); }, 4000);
  }

  /* ---- The tree's lists ---- */
  function childList(item) {
    for (var c = item.firstElementChild; c; c = c.nextElementSibling) if (c.tagName === "UL") return c;
    return null;
  }
  function caret(item) { var r = item.querySelector(".row"); return r ? r.querySelector(".caret") : null; }
  function normalise(item) {
    if (!item) return;
    var list = childList(item);
    if (list && !list.querySelector("li.node")) {
      list.remove();
      var c = caret(item);
      if (c) c.classList.add("placeholder");
    }
  }
  function indexIn(item) {
    var i = 0;
    for (var s = item.parentNode.firstElementChild; s && s !== item; s = s.nextElementSibling) {
      if (s.matches("li.node")) i++;
    }
    return i;
  }
  function postMove(item, dest) {
    var url = tree().getAttribute("data-move-url") || "/api/device/move";
    NV.postForm(url, { did: item.getAttribute("data-did"), dest_parent_id: dest, position: indexIn(item) },
                function (err, a) {
                  if (!err && a && a.ok !== false) return;
                  var why = NV.serverText(a || (err && err.answer), "");
                  toast(why ? why + " Reloading the tree\u2026" : "Move failed \u2014 reloading", false);
                  global.setTimeout(function () { global.location.reload(); }, 600);
                });
  }
  function place(item, target, zone) {
    var oldParent = itemOf(item.parentNode);
    var dest;
    if (zone === "into") {
      var list = childList(target);
      if (!list) {
        list = doc.createElement("ul");
        target.appendChild(list);
      }
      var c = caret(target);
      if (c) c.classList.remove("placeholder");
      target.classList.remove("collapsed");
      list.appendChild(item);
      dest = target.getAttribute("data-did");
    } else {
      target.parentNode.insertBefore(item, zone === "before" ? target : target.nextSibling);
      var holder = itemOf(target.parentNode);
      dest = holder ? holder.getAttribute("data-did") : "0";
    }
    item.setAttribute("data-parent", dest);
    if (oldParent !== itemOf(item.parentNode)) normalise(oldParent);
    postMove(item, dest);
  }
  function clearMarks() {
    all(".drop-before, .drop-after, .drop-into").forEach(function (e) {
      e.classList.remove("drop-before", "drop-after", "drop-into");
    });
  }
  function zoneOf(row, ev) {
    var r = row.getBoundingClientRect();
    var y = (ev.clientY - r.top) / (r.height || 1);
    return y < 0.28 ? "before" : y > 0.72 ? "after" : "into";
  }
  function droppable(target) { return dragged && target && target !== dragged && !dragged.contains(target); }

  /* ---- Filtering and counts ---- */
  function text(item) {
    var row = item.querySelector(".row");
    return ["name", "addr", "vm"].map(function (c) {
      var e = row && row.querySelector("." + c);
      return e ? e.textContent : "";
    }).join(" ").toLowerCase();
  }
  var STATUS_CLASS = { monitored: "st-mon", discovered: "st-dsc", down: "st-down" };
  /* A group holds devices but is not one: the counts leave groups out. */
  function isDevice(item) {
    var row = item.querySelector(".row");
    var ico = row && row.querySelector(".ico");
    return !ico || ico.getAttribute("data-kind") !== "group";
  }
  function devices(t) { return all("li.node", t).filter(isDevice); }
  function matches(item) {
    var row = item.querySelector(".row");
    if (filter.status !== "all" && !(row && row.classList.contains(STATUS_CLASS[filter.status]))) return false;
    return !filter.text || text(item).indexOf(filter.text) >= 0;
  }
  function applyFilter() {
    var items = all("li.node", tree()), n = 0, total = items.filter(isDevice).length;
    var count = doc.querySelector("[data-tree-count]");
    if (!filter.text && filter.status === "all") {
      items.forEach(function (i) {
        i.classList.remove("filtered-out");
        if (i.classList.contains("filter-expanded")) {
          i.classList.remove("filter-expanded");
          i.classList.add("collapsed");
        }
      });
      if (count) count.textContent = total + " of " + total + " shown";
      return;
    }
    function walk(list) {
      var any = false;
      all(":scope > li.node", list).forEach(function (item) {
        var self = matches(item);
        if (self && isDevice(item)) n++;
        var sub = childList(item);
        var below = sub ? walk(sub) : false;
        var shown = self || below;
        item.classList.toggle("filtered-out", !shown);
        if (below && item.classList.contains("collapsed")) {
          item.classList.remove("collapsed");
          item.classList.add("filter-expanded");
        }
        if (shown) any = true;
      });
      return any;
    }
    walk(topList());
    if (count) count.textContent = n + " of " + total + " shown";
  }
  function fillCounts() {
    var list = devices(tree());
    function rowsWith(cls) {
      return list.filter(function (i) { var r = i.querySelector(".row"); return r && r.classList.contains(cls); }).length;
    }
    var counts = { all: list.length, monitored: rowsWith("st-mon"), discovered: rowsWith("st-dsc"), down: rowsWith("st-down") };
    all("[data-filter-status]").forEach(function (chip) {
      var pill = chip.querySelector(".pill");
      if (pill) pill.textContent = String(counts[chip.getAttribute("data-filter-status")] || 0);
    });
    var count = doc.querySelector("[data-tree-count]");
    if (count) count.textContent = counts.all + " of " + counts.all + " shown";
  }

  /* ---- Live status ---- */
  var LIVE = { monitored: "st-mon", warning: "st-warn", down: "st-down", degraded: "st-degr", discovered: "st-dsc" };
  var LABEL = { "st-mon": "Monitored", "st-warn": "Warning", "st-down": "Down", "st-degr": "Degraded", "st-dsc": "Discovered" };
  function liveStatus(row, msg) {
    var cls = LIVE[msg.status] || "st-unk";
    var chip = row.querySelector(".st");
    [row, chip].forEach(function (e) {
      if (!e) return;
      STATUS.forEach(function (c) { e.classList.remove(c); });
      e.classList.add(cls);
    });
    if (chip) {
      var word = String(msg.status || "");
      chip.textContent = msg.label || LABEL[cls] || (word ? word.charAt(0).toUpperCase() + word.slice(1) : "Unknown");
    }
  }

  /* ---- Dialogs ---- */
  function openModal(id) {
    var m = doc.getElementById(id);
    if (!m) return;
    opener = doc.activeElement;
    m.hidden = false;
    // The dialog role only while shown, so a hidden form is not a dialog.
    var box = m.querySelector(".dlg");
    if (box) {
      box.setAttribute("role", "dialog");
      box.setAttribute("aria-modal", "true");
    }
    var f = m.querySelector("input, select, button");
    if (f) f.focus();
  }
  function closeModals() {
    all(".modal-backdrop").forEach(function (m) {
      m.hidden = true;
      var box = m.querySelector(".dlg");
      if (box) {
        box.removeAttribute("role");
        box.removeAttribute("aria-modal");
      }
    });
    if (opener && opener.focus) opener.focus();
  }
  function addressOk(a) {
    if (!a) return true;
    if (/^[\d.]+$/.test(a)) {
      var p = a.split(".");
      return p.length === 4 && p.every(function (x) { return x !== "" && +x <= 255; });
    }
    if (a.indexOf(":") >= 0) return /^[0-9a-fA-F:]+$/.test(a);
    return /^[A-Za-z0-9.-]+$/.test(a);
  }
  function markInvalid(input) {
    var field = input.closest(".field");
    if (field) field.classList.add("invalid");
    input.setAttribute("aria-invalid", "true");
    input.setAttribute("aria-describedby", input.id + "-err");
    input.focus();
  }
  function clearInvalid(input) {
    var field = input.closest(".field");
    if (field) field.classList.remove("invalid");
    input.removeAttribute("aria-invalid");
  }
  function newItem(a) {
    var li = doc.createElement("li");
    li.className = "node";
    li.setAttribute("data-did", String(a.did));
    li.setAttribute("data-parent", String(a.parent_device_id || 0));
    var st = a.status === "monitored" ? "st-mon" : a.status === "down" ? "st-down" : "st-dsc";
    var chip = a.status === "monitored" ? "Monitored" : a.status === "down" ? "Down" :
      a.is_custom ? "Added by hand" : "Discovered";
    li.innerHTML = '<div class="row ' + st + (a.is_custom ? " is-custom" : "") + '" draggable="true">' +
      '<button type="button" class="caret placeholder" aria-hidden="true" tabindex="-1">\u203a</button>' +
      '<span class="ico" data-kind="' + escapeHtml(a.node_kind || "device") + '" aria-hidden="true">' +
      '<svg width="16" height="16" viewBox="0 0 16 16"><rect x="2" y="3" width="12" height="10" rx="1" fill="none" ' +
      'stroke="currentColor"/></svg></span>' +
      '<a class="name" href="/device?did=' + escapeHtml(a.did) + '">' + escapeHtml(a.display_name) + "</a>" +
      '<span class="addr">' + escapeHtml(a.primary_address) + "</span>" +
      '<span class="st ' + st + '">' + chip + '</span><span class="row-actions"></span></div>';
    return li;
  }
  function addDevice(form, ev) {
    ev.preventDefault();
    var name = form.querySelector("[name=name]"), ip = form.querySelector("[name=ip]");
    var kind = form.querySelector("[name=kind]");
    clearInvalid(name);
    clearInvalid(ip);
    var n = name.value.trim(), addr = ip.value.trim();
    if (!n) return markInvalid(name);
    if (!addressOk(addr)) return markInvalid(ip);
    var url = form.getAttribute("data-add-device") || "/api/device";
    NV.postForm(url, { display_name: n, primary_address: addr, node_kind: kind ? kind.value : "device",
                       is_custom: 1, status: "discovered" }, function (err, a) {
      if (err || !a || a.ok !== true) return toast(NV.serverText(a, "Could not add device"), false);
      topList().appendChild(newItem(a));
      closeModals();
      form.reset();
      fillCounts();
      applyFilter();
      toast("Added \u201c" + a.display_name + "\u201d", true);
    });
  }

  /* ---- Running discovery ---- */
  var RUN_ERR = "Could not start discovery";
  var sweep = { seen: false, baseline: -1, runs: -1, done: false, button: null, chip: null };
  function startToast(err, a) {
    if (err || !a) return toast(RUN_ERR, false);
    if (a.ok !== true) return toast(a.error === "sweep_running" ? "A discovery sweep is already running" : RUN_ERR, false);
    var capture = a.packet_capture !== undefined ? a.packet_capture : a.npcap;
    toast(capture === false ?
      "Discovery started \u2014 note: the packet-capture library (libpcap) is missing, so passive discovery " +
      "(LLDP/CDP) is skipped" : "Discovery started \u2014 new devices appear as they\u2019re found", true);
  }
  function spin(on) {
    var icon = sweep.button.querySelector(".run-ico");
    if (icon) icon.classList.toggle("spin", on);
    sweep.button.disabled = on;
  }
  function started(err, a) {
    startToast(err, a);
    // A sweep this page started counts as seen, even one shorter than a poll.
    if (!err && a && a.ok === true) sweep.seen = true;
    global.setTimeout(function () {
      spin(false);
      if (sweep.chip && !sweep.chip.hidden) sweep.button.disabled = true;
    }, 1500);
  }
  function runClicked() {
    var b = sweep.button;
    if (b.disabled) return;
    NV.get("/api/discovery/status", function (err, st) {
      sweep.baseline = !err && st && typeof st.runs_completed === "number" ? st.runs_completed : sweep.runs;
      var opts = global.NVDiscOpts;
      if (opts && opts.openModal) {
        opts.openModal(function (a) {
          spin(true);
          started(null, a);
        });
        return;
      }
      spin(true);
      NV.postForm(b.getAttribute("data-run-discovery") || "/api/discovery/start", {}, started);
    });
  }
  // "254 endpoint(s) found, all 254 left out by the address filter (254
  // loopback), so no device was added": the filter's count and why.
  function foundText(st) {
    var found = +st.last_found || 0;
    var filtered = +st.last_filtered || 0;
    var text = found + " endpoint(s) found";
    if (filtered <= 0) return text;
    var why = st.last_filtered_why ? " (" + st.last_filtered_why + ")" : "";
    if (filtered >= found) return text + ", all " + filtered + " left out by the address filter" + why + ", so no device was added";
    return text + ", " + filtered + " left out by the address filter" + why;
  }
  function progress() {
    NV.get("/api/discovery/status", function (err, st) {
      if (sweep.done) return;
      if (err || !st) return global.setTimeout(progress, 3000);
      var chip = sweep.chip;
      if (typeof st.runs_completed === "number") sweep.runs = st.runs_completed;
      if (st.running) {
        sweep.seen = true;
        chip.textContent = "\u25cf " + (st.phase || "discovery running") + " \u00b7 " + (st.elapsed_s || 0) + "s";
        chip.hidden = false;
        sweep.button.disabled = true;
        return global.setTimeout(progress, 3000);
      }
      chip.hidden = true;
      chip.textContent = "";
      var spinning = sweep.button.querySelector(".run-ico.spin");
      if (!spinning) sweep.button.disabled = false;
      // A run seen here has ended; after a start from this page, the count
      // of finished runs must also have grown past the one read at the click.
      if (sweep.seen && (sweep.baseline < 0 || st.runs_completed > sweep.baseline)) {
        sweep.done = true;
        toast("Discovery finished \u2014 " + foundText(st) + "; refreshing the list\u2026", true);
        global.setTimeout(reloadWhenIdle, 1500);
        return;
      }
      global.setTimeout(progress, 3000);
    });
  }
  // Not under an open dialog or a drag: what the operator is doing there
  // would be lost.
  function reloadWhenIdle() {
    if (dragged || doc.querySelector(".modal-backdrop:not([hidden]), [data-nv-discopts]")) {
      return global.setTimeout(reloadWhenIdle, 500);
    }
    global.location.reload();
  }
  function bindRun() {
    var b = doc.querySelector("[data-run-discovery]");
    if (!b) return;
    sweep.button = b;
    var chip = doc.createElement("span");
    chip.className = "run-chip";
    chip.setAttribute("role", "status");
    chip.setAttribute("data-run-progress", "");
    chip.style.cssText = "display:inline-block;padding:.15rem .7rem;border-radius:12px;background:#e8f0fc;" +
      "color:#0b4fa8;font-size:.85rem;font-weight:600";
    chip.hidden = true;
    b.parentNode.insertBefore(chip, b.nextSibling);
    sweep.chip = chip;
    b.addEventListener("click", runClicked);
    progress();
  }

  /* ---- Wiring ---- */
  NV.ready(function () {
    bindRun();
    var t = tree();
    if (!t) return;
    t.addEventListener("click", function (ev) {
      var c = ev.target.closest(".caret");
      if (c && !c.classList.contains("placeholder")) itemOf(c).classList.toggle("collapsed");
    });
    t.addEventListener("dragstart", function (ev) {
      var row = ev.target.closest && ev.target.closest(".row");
      if (!row || row.getAttribute("draggable") !== "true") return;
      dragged = itemOf(row);
      row.classList.add("dragging");
      ev.dataTransfer.effectAllowed = "move";
      ev.dataTransfer.setData("text/plain", dragged.getAttribute("data-did"));
    });
    t.addEventListener("dragover", function (ev) {
      var row = ev.target.closest && ev.target.closest(".row");
      var target = itemOf(row);
      if (!row || !droppable(target)) return;
      ev.preventDefault();
      clearMarks();
      row.classList.add("drop-" + zoneOf(row, ev));
    });
    t.addEventListener("drop", function (ev) {
      var row = ev.target.closest && ev.target.closest(".row");
      var target = itemOf(row);
      if (!row || !droppable(target)) return;
      ev.preventDefault();
      var zone = zoneOf(row, ev);
      clearMarks();
      place(dragged, target, zone);
    });
    doc.addEventListener("dragend", function () {
      all(".dragging").forEach(function (e) { e.classList.remove("dragging"); });
      clearMarks();
      dragged = null;
    });
    var root = doc.querySelector("[data-root-drop]");
    if (root) {
      root.addEventListener("dragover", function (ev) {
        if (!dragged) return;
        ev.preventDefault();
        root.classList.add("drop-into");
      });
      root.addEventListener("dragleave", function () { root.classList.remove("drop-into"); });
      root.addEventListener("drop", function (ev) {
        ev.preventDefault();
        root.classList.remove("drop-into");
        if (!dragged || dragged.parentNode === topList()) return;
        var old = itemOf(dragged.parentNode);
        topList().appendChild(dragged);
        dragged.setAttribute("data-parent", "0");
        normalise(old);
        postMove(dragged, "0");
      });
    }
    doc.addEventListener("click", function (ev) {
      var o = ev.target.closest("[data-modal-open]");
      if (o) return openModal(o.getAttribute("data-modal-open"));
      if (ev.target.closest("[data-modal-close]") || ev.target.classList.contains("modal-backdrop")) closeModals();
    });
    doc.addEventListener("keydown", function (ev) {
      var open = doc.querySelector(".modal-backdrop:not([hidden])");
      if (!open) return;
      if (ev.key === "Escape") return closeModals();
      if (ev.key !== "Tab") return;
      var f = all("input:not([type=hidden]), select, textarea, button, a[href], [tabindex]:not([tabindex='-1'])", open)
        .filter(function (e) { return !e.disabled && e.offsetParent !== null; });
      if (!f.length) return;
      var i = f.indexOf(doc.activeElement);
      if (ev.shiftKey && i <= 0) { ev.preventDefault(); f[f.length - 1].focus(); }
      else if (!ev.shiftKey && (i < 0 || i === f.length - 1)) { ev.preventDefault(); f[0].focus(); }
    });
    var form = doc.querySelector("[data-add-device]");
    if (form) form.addEventListener("submit", function (ev) { addDevice(form, ev); });
    var search = doc.querySelector("[data-tree-search]");
    var timer = 0;
    if (search) {
      search.addEventListener("input", function () {
        global.clearTimeout(timer);
        timer = global.setTimeout(function () {
          filter.text = search.value.trim().toLowerCase();
          applyFilter();
        }, 120);
      });
    }
    all("[data-filter-status]").forEach(function (chip) {
      chip.addEventListener("click", function () {
        filter.status = chip.getAttribute("data-filter-status");
        all("[data-filter-status]").forEach(function (c) { c.setAttribute("aria-pressed", c === chip ? "true" : "false"); });
        applyFilter();
      });
    });
    all(".row[data-status-live]", t).forEach(function (row) {
      NV.on(row.getAttribute("data-status-live"), function (msg) { liveStatus(row, msg); });
    });
    fillCounts();
  });
})(window);
