/* The devices page's behaviour over the server-rendered table: row and
   group menus, the selection bar, the group, subgroup, add-device,
   set-parent and probe dialogs, moving devices into a group, the
   run-discovery button with its progress text, the Show filter's
   automatic submit, the dependency chips and the search box that filters
   rows in place. Every change goes to a JSON API and reloads the page when
   it succeeds. Folding, show-more rows and the row check marks are the
   page's own small inline script. */
(function (global) {
  "use strict";
  var doc = global.document;
  var NV = global.NV;
  var boot = global.NV_BOOT || {};
  var groups = boot.groups || [], types = boot.types || [], probes = boot.probes || [], devices = boot.devices || [];
  var FIG = "\u2007\u2007";
  var ROLE = "Your role cannot change devices.";

  function $(id) { return doc.getElementById(id); }
  function all(sel, root) { return Array.prototype.slice.call((root || doc).querySelectorAll(sel)); }
  function plural(n, one, many) { return n + " " + (n === 1 ? one : many); }
  function reload() { global.location.reload(); }

  /* A JSON POST: done(answer) with a 403 as the role sentence and a failed
     request as null. */
  function post(url, fields, done) {
    NV.postForm(url, fields, function (err, a) {
      if (err && err.status === 403) return done({ ok: false, message: ROLE });
      if (err) return done(null, err);
      done(a || {});
    });
  }

  /* ---- IPv4 and subnets ---- */
  function ipv4(text) {
    var p = String(text).split(".");
    if (p.length !== 4) return null;
    var v = 0;
    for (var i = 0; i < 4; i++) {
      if (!/^\d{1,3}$/.test(p[i]) || +p[i] > 255) return null;
      v = v * 256 + (+p[i]);
    }
    return v;
  }
  function cidrOk(text) {
    var at = text.indexOf("/");
    if (at < 0) return false;
    var bits = text.slice(at + 1);
    return ipv4(text.slice(0, at)) !== null && /^\d+$/.test(bits) && +bits <= 32;
  }
  function inCidr(ip, cidr) {
    var at = cidr.indexOf("/");
    if (at < 0) return false;
    var net = ipv4(cidr.slice(0, at)), bits = cidr.slice(at + 1), addr = ipv4(ip || "");
    if (net === null || addr === null || !/^\d+$/.test(bits) || +bits > 32) return false;
    if (+bits === 0) return true;
    var size = Math.pow(2, 32 - bits);
    return Math.floor(addr / size) === Math.floor(net / size);
  }

  /* ---- Selection ---- */
  function selected() {
    return all("tr.nv-dev.is-checked").map(function (r) {
      return { did: r.getAttribute("data-did"), name: rowName(r) };
    });
  }
  function rowName(r) {
    var a = r.querySelector(".nv-devlink");
    return a ? a.textContent : "device " + r.getAttribute("data-did");
  }
  function refreshBar() {
    var n = selected().length, bar = $("nv-actionbar");
    if (!bar) return;
    $("nv-seln").textContent = String(n);
    $("nv-selstatus").textContent = n ? " " + plural(n, "device selected", "devices selected") : "";
    bar.classList.toggle("is-visible", n > 0);
  }

  /* ---- Menus ---- */
  function closeMenus() {
    all(".nv-menu.is-open").forEach(function (m) {
      m.classList.remove("is-open", "opens-up");
      var b = m.previousElementSibling;
      if (b) b.setAttribute("aria-expanded", "false");
    });
  }
  function toggleMenu(btn) {
    var menu = btn.nextElementSibling;
    var wasOpen = menu && menu.classList.contains("is-open");
    closeMenus();
    if (!menu || wasOpen) return;
    var below = global.innerHeight - btn.getBoundingClientRect().bottom;
    menu.classList.add("is-open");
    if (below < 160) menu.classList.add("opens-up");
    btn.setAttribute("aria-expanded", "true");
    var first = menu.querySelector("button");
    if (first) first.focus();
  }
  function rowMessage(menu, text, isErr) {
    var span = menu.parentNode.querySelector("[data-rowmsg]");
    if (!span) {
      if (global.console) global.console.log(text);
      return;
    }
    span.textContent = text;
    span.className = isErr ? "nv-rowmsg is-err" : "nv-rowmsg";
  }
  function deviceAction(menu, kind) {
    var did = menu.getAttribute("data-did");
    var name = menu.getAttribute("data-dname") || "device " + did;
    var spec = {
      del: ["/api/device/delete", "Deleting\u2026", "That device could not be deleted.",
            "Delete \u201c" + name + "\u201d?\n\nThis is only possible for devices that were discovered but never " +
            "monitored. Devices with stored history cannot be deleted \u2014 retire them instead."],
      retire: ["/api/device/retire", "Retiring\u2026", "That device could not be retired.",
               "Retire \u201c" + name + "\u201d?\n\nMonitoring of this device stops. Open alerts are cleared. Its " +
               "history is KEPT and the device moves to the Retired group at the end of the tree. You can " +
               "un-retire it later."],
      unretire: ["/api/device/unretire", "Un-retiring\u2026", "That device could not be un-retired.", null]
    }[kind];
    if (spec[3] && !global.confirm(spec[3])) return;
    rowMessage(menu, spec[1], false);
    post(spec[0], { did: did }, function (a) {
      if (a && a.ok === true) return reload();
      rowMessage(menu, (a && a.message) || spec[2], true);
    });
  }

  /* ---- Dialogs ---- */
  var opener = null;
  function openDialog(cls) {
    var modal = $("nv-modal");
    opener = doc.activeElement;
    all(".nv-dialog", modal).forEach(function (d) { d.hidden = !d.classList.contains(cls); });
    modal.hidden = false;
    var dlg = modal.querySelector("." + cls);
    global.setTimeout(function () {
      var f = dlg.querySelector("input:not([type=checkbox]):not([type=radio]), select");
      if (f) f.focus();
    }, 30);
    return dlg;
  }
  var onClose = null;
  // A sweep that ends while one of the page's dialogs is open refreshes the
  // page when the dialog closes, so that nothing typed into it is lost.
  var reloadAfterDialog = false;
  function sweepReload() {
    var modal = $("nv-modal");
    if (modal && !modal.hidden) {
      reloadAfterDialog = true;
      chipText("discovery finished \u2014 the page refreshes when this dialog closes");
      return;
    }
    reload();
  }
  function closeDialog() {
    var modal = $("nv-modal");
    if (!modal || modal.hidden) return;
    modal.hidden = true;
    if (opener && opener.focus) opener.focus();
    if (onClose) {
      var f = onClose;
      onClose = null;
      f();
    }
    if (reloadAfterDialog) {
      reloadAfterDialog = false;
      reload();
    }
  }
  function focusables(dlg) {
    return all("button, input, select, textarea, a[href]", dlg).filter(function (e) {
      return !e.disabled && e.offsetParent !== null;
    });
  }
  function setErr(id, text) { var e = $(id); if (e) e.textContent = text || ""; }
  function groupOptions(select, withTop) {
    select.textContent = "";
    if (withTop) select.appendChild(new Option("(top level)", "0"));
    groups.forEach(function (g) {
      select.appendChild(new Option(new Array((g.depth || 0) + 1).join(FIG) + g.name, String(g.id)));
    });
  }

  /* The group dialog: creating (optionally from the selection) or editing. */
  var gState = { gid: 0, subnets: [], manual: [] };
  function srcSync() {
    ["subnet", "probe", "manual"].forEach(function (k) {
      $("nv-g-src-" + k).classList.toggle("is-on", $("nv-g-on-" + k).checked);
    });
  }
  function drawSubnets() {
    var box = $("nv-g-subnets");
    box.textContent = "";
    gState.subnets.forEach(function (s, i) {
      var chip = doc.createElement("span");
      chip.className = "nv-chip";
      chip.appendChild(doc.createTextNode(s));
      var x = doc.createElement("button");
      x.type = "button";
      x.textContent = "\u00d7";
      x.setAttribute("aria-label", "Remove " + s);
      x.addEventListener("click", function () { gState.subnets.splice(i, 1); drawSubnets(); });
      chip.appendChild(x);
      box.appendChild(chip);
    });
    var n = 0;
    devices.forEach(function (d) {
      if (gState.subnets.some(function (s) { return inCidr(d.ip, s); })) n++;
    });
    $("nv-g-match").textContent = gState.subnets.length ?
      "Matches " + plural(n, "device", "devices") + " now \u2014 auto-adds future discoveries." : "";
  }
  function manualNote(editing) {
    var n = gState.manual.length;
    var note = !n ? "Add devices by hand; they stay until removed." : editing ?
      "Keeps the " + plural(n, "device", "devices") + " added by hand; clear the source to release them." :
      "Starts with your " + plural(n, "selected device", "selected devices") + "; add, drag in, or remove anytime.";
    $("nv-g-manualnote").textContent = note;
  }
  function openGroup(gid, fromSelection) {
    var g = null;
    groups.forEach(function (x) { if (String(x.id) === String(gid)) g = x; });
    gState = { gid: g ? g.id : 0, subnets: [], manual: [] };
    var dlg = openDialog("dlg-group");
    $("nv-g-title").textContent = g ? "Group settings" : fromSelection ? "Create group from selection" : "Create group";
    $("nv-g-save").textContent = g ? "Save changes" : "Create group";
    $("nv-g-name").value = g ? g.name : "";
    $("nv-g-subnet").value = "";
    setErr("nv-g-nameerr");
    setErr("nv-g-subneterr");
    groupOptions($("nv-g-parent"), true);
    dlg.querySelector(".nv-g-parentrow").hidden = !!g;
    $("nv-g-movehint").hidden = !g;
    var probeSel = $("nv-g-probe");
    probeSel.textContent = "";
    probes.forEach(function (p) { probeSel.appendChild(new Option(p.name || "probe " + p.id, String(p.id))); });
    var pb = 0;
    if (g) {
      (g.rules || []).forEach(function (r) {
        if (r.kind === "subnet") gState.subnets.push(r.value);
        else if (r.kind === "probe") pb = r.value;
        else if (r.kind === "manual") gState.manual.push(r.value);
      });
    } else if (fromSelection) {
      gState.manual = selected().map(function (s) { return s.did; });
    }
    if (pb) probeSel.value = String(pb);
    $("nv-g-src-probe").hidden = !probes.length;
    $("nv-g-on-subnet").checked = gState.subnets.length > 0;
    $("nv-g-on-probe").checked = !!pb;
    $("nv-g-on-manual").checked = gState.manual.length > 0;
    manualNote(!!g);
    srcSync();
    drawSubnets();
  }
  function addSubnet() {
    var box = $("nv-g-subnet"), text = box.value.trim();
    setErr("nv-g-subneterr");
    if (!text) return setErr("nv-g-subneterr", "Enter a subnet before adding it, for example 10.1.2.0/24.");
    if (!cidrOk(text)) {
      return setErr("nv-g-subneterr", "That is not a subnet. Use CIDR form \u2014 an address, a slash and a " +
                    "prefix length, for example 10.1.2.0/24.");
    }
    if (gState.subnets.indexOf(text) < 0) gState.subnets.push(text);
    $("nv-g-on-subnet").checked = true;
    srcSync();
    box.value = "";
    drawSubnets();
  }
  function saveGroup() {
    var name = $("nv-g-name").value;
    setErr("nv-g-nameerr");
    setErr("nv-g-subneterr");
    if (!name.trim()) return setErr("nv-g-nameerr", "Enter a name for the group \u2014 it is how the group is listed in the tree.");
    var f = { name: name };
    if (gState.gid) f.gid = gState.gid; else f.parent = $("nv-g-parent").value || "0";
    if ($("nv-g-on-subnet").checked) f.subnets = gState.subnets.join(",");
    if ($("nv-g-on-probe").checked) f.pbid = $("nv-g-probe").value;
    if ($("nv-g-on-manual").checked) f.manual = gState.manual.join(",");
    var btn = $("nv-g-save");
    btn.disabled = true;
    post(gState.gid ? "/api/group/update" : "/api/group/create", f, function (a) {
      btn.disabled = false;
      if (a && a.ok === true) return reload();
      var text = (a && a.message) || "Could not save the group. Try again.";
      if (a && (a.field === "subnet rule" || a.error === "bad_cidr")) setErr("nv-g-subneterr", text);
      else setErr("nv-g-nameerr", text);
    });
  }

  /* The subgroup dialog. */
  var subParent = { id: 0, name: "" };
  function openSub(gid, gname) {
    subParent = { id: gid, name: gname };
    openDialog("dlg-sub");
    $("nv-s-in").textContent = "in " + gname;
    $("nv-s-scope").textContent = "Inherited from " + gname + " \u2014 the rule below applies within this scope.";
    $("nv-s-name").value = "";
    setErr("nv-s-err");
    var sel = $("nv-s-type");
    sel.textContent = "";
    sel.appendChild(new Option("(choose a type)", "0"));
    types.forEach(function (t) { sel.appendChild(new Option("Type is " + t.name, String(t.id))); });
    $("nv-s-on-type").checked = false;
    subCount();
  }
  function subCount() {
    var dtid = +$("nv-s-type").value, n = 0;
    devices.forEach(function (d) { if (dtid && +d.dtid === dtid) n++; });
    $("nv-s-match").textContent = dtid ?
      "Matches " + plural(n, "device", "devices") + " in scope now \u2014 future matches join automatically." : "";
    $("nv-s-src-type").classList.toggle("is-on", $("nv-s-on-type").checked);
  }
  function saveSub() {
    var name = $("nv-s-name").value;
    if (!name.trim()) {
      return setErr("nv-s-err", "Enter a name for the subgroup \u2014 it is how the subgroup is listed under its parent.");
    }
    var f = { name: name, parent: subParent.id };
    if ($("nv-s-on-type").checked && +$("nv-s-type").value > 0) f.dtid = $("nv-s-type").value;
    post("/api/subgroup/create", f, function (a) {
      if (a && a.ok === true) return reload();
      setErr("nv-s-err", (a && a.message) || "Could not create the subgroup. Try again.");
    });
  }

  /* The add-device dialog. */
  function openAdd() {
    openDialog("dlg-adddev");
    $("nv-a-name").value = "";
    $("nv-a-addr").value = "";
    setErr("nv-a-nameerr");
    setErr("nv-a-addrerr");
  }
  function saveAdd() {
    setErr("nv-a-nameerr");
    setErr("nv-a-addrerr");
    var name = $("nv-a-name").value;
    if (!name) return setErr("nv-a-nameerr", "Enter a display name \u2014 it is how the device is listed in the tree.");
    var btn = $("nv-a-save");
    btn.disabled = true;
    post("/api/device", { display_name: name, primary_address: $("nv-a-addr").value }, function (a) {
      btn.disabled = false;
      if (!a) return setErr("nv-a-nameerr", "Could not add the device \u2014 the server did not answer. Try again.");
      if (a.ok === true) {
        closeDialog();
        return reload();
      }
      if (a.error === "address_exists") {
        return setErr("nv-a-addrerr", "A device with this address already exists \u2014 open it from the tree, " +
                      "or use a different address.");
      }
      var text = a.message || "Could not add the device. Check the name and address, then try again.";
      setErr(a.field === "device address" ? "nv-a-addrerr" : "nv-a-nameerr", text);
    });
  }

  /* The set-parent dialog. */
  var parentChoice = 0;
  function chips(box, list) {
    box.textContent = "";
    list.forEach(function (s) {
      var c = doc.createElement("span");
      c.className = "nv-chip";
      c.textContent = s.name;
      box.appendChild(c);
    });
  }
  function modeSync() {
    all("input[name=nv-p-mode]").forEach(function (r) { r.parentNode.classList.toggle("is-active", r.checked); });
  }
  function openParent() {
    var sel = selected();
    if (!sel.length) return;
    parentChoice = 0;
    openDialog("dlg-parent");
    $("nv-p-count").textContent = plural(sel.length, "device selected", "devices selected");
    chips($("nv-p-chips"), sel);
    doc.querySelector("input[name=nv-p-mode][value=manual]").checked = true;
    modeSync();
    $("nv-p-search").value = "";
    $("nv-p-results").textContent = "";
    setErr("nv-p-err");
  }
  function parentResults() {
    var q = $("nv-p-search").value.toLowerCase(), box = $("nv-p-results");
    box.textContent = "";
    if (!q) return;
    devices.filter(function (d) {
      return String(d.name || "").toLowerCase().indexOf(q) >= 0 || String(d.ip || "").indexOf(q) >= 0;
    }).slice(0, 6).forEach(function (d) {
      var b = doc.createElement("button");
      b.type = "button";
      b.textContent = (d.name || d.ip) + (d.ip ? " \u00b7 " + d.ip : "") + (+d.id === parentChoice ? " \u2713 selected" : "");
      if (+d.id === parentChoice) b.className = "is-chosen";
      b.addEventListener("click", function () {
        parentChoice = +d.id;
        setErr("nv-p-err");
        doc.querySelector("input[name=nv-p-mode][value=manual]").checked = true;
        modeSync();
        parentResults();
      });
      box.appendChild(b);
    });
  }
  function saveParent() {
    var mode = doc.querySelector("input[name=nv-p-mode]:checked").value;
    if (mode === "manual" && !parentChoice) {
      return setErr("nv-p-err", "Choose a parent first \u2014 search for a device above and select it.");
    }
    var f = { dids: selected().map(function (s) { return s.did; }).join(","), mode: mode };
    if (mode === "manual") f.parent = parentChoice;
    NV.postForm("/api/device/setparent", f, function (err, a) {
      if (!err && a && a.ok === true) return reload();
      setErr("nv-p-err", err && err.status === 403 ? ROLE : NV.serverText(a, "Could not set the parent. Try again."));
    });
  }

  /* The probe dialog (only with remote probes in the boot data). */
  var probeGen = 0;
  function placeName(id) {
    if (id <= 1) return "This server";
    for (var i = 0; i < probes.length; i++) if (+probes[i].id === id) return "probe " + probes[i].name;
    return "probe " + id + " (deleted)";
  }
  var probeState = { reach: null, n: 0, summary: "", builtin: 0, done: false };
  function bootDevice(did) {
    for (var i = 0; i < devices.length; i++) if (String(devices[i].id) === String(did)) return devices[i];
    return null;
  }
  /* " (reaches r of n selected)" on every option whose place reached or
     missed a selected device. */
  function reachLabels() {
    var r = probeState.reach;
    if (!r || !r.vantages) return;
    all("option", $("nv-r-probe")).forEach(function (o) {
      if (!o.hasAttribute("data-label")) o.setAttribute("data-label", o.textContent);
      var v = r.vantages.filter(function (x) { return String(x.pbid <= 1 ? 1 : x.pbid) === o.value; })[0];
      var tried = v ? (+v.reached || 0) + (+v.not_reached || 0) : 0;
      o.textContent = o.getAttribute("data-label") +
        (tried > 0 ? " (reaches " + v.reached + " of " + probeState.n + " selected)" : "");
    });
  }
  function probeSummary() {
    var k = probeState.builtin, text = probeState.summary;
    if (k && $("nv-r-probe").value !== "1") {
      text += " " + plural(k, "built-in device", "built-in devices") + " will be skipped.";
    }
    $("nv-r-summary").textContent = text;
  }
  function openProbe() {
    var sel = selected();
    if (!sel.length) return;
    var gen = ++probeGen;
    onClose = null;
    openDialog("dlg-assignprobe");
    $("nv-r-count").textContent = plural(sel.length, "device selected", "devices selected");
    chips($("nv-r-chips"), sel);
    var counts = {};
    probeState = { reach: null, n: sel.length, summary: "", builtin: 0, done: false };
    sel.forEach(function (s) {
      var d = bootDevice(s.did);
      var pb = d && +d.pbid > 1 ? +d.pbid : 1;
      counts[pb] = (counts[pb] || 0) + 1;
      if (d && +d.sys === 1) probeState.builtin++;
    });
    probeState.summary = "Now: " + Object.keys(counts).map(Number).sort(function (a, b) { return a - b; })
      .map(function (id) { return counts[id] + " on " + placeName(id); }).join(", ") + ".";
    var select = $("nv-r-probe"), save = $("nv-r-save");
    select.textContent = "";
    select.appendChild(new Option("This server (local)", "1"));
    probeSummary();
    save.disabled = true;
    save.textContent = "Assign";
    $("nv-r-status").classList.remove("is-note");
    setErr("nv-r-status");
    NV.get("/api/probes", function (err, a) {
      if (gen !== probeGen) return;
      if (err || !a || !a.probes) {
        return setErr("nv-r-status", "Could not assign: the probe list could not be read. Close the dialog and try again.");
      }
      a.probes.forEach(function (p) {
        if (p.is_local || +p.id === 1 || +p.pbid === 1) return;
        var o = new Option((p.name || p.guid) + (p.status === "disabled" ? " (disabled)" : ""), String(p.id || p.pbid));
        o.disabled = p.status === "disabled";
        select.appendChild(o);
      });
      reachLabels();
      save.disabled = false;
    });
    if (sel.length <= 500) {
      NV.get("/api/device/reach?dids=" + sel.map(function (s) { return s.did; }).join(","), function (err, r) {
        if (gen !== probeGen || err || !r || r.ok !== true) return;
        probeState.reach = r;
        if (typeof r.n === "number") probeState.n = r.n;
        reachLabels();
      });
    }
  }
  /* The line after a bulk answer that changed only part of the selection. */
  function assignLine(a) {
    var refused = a.refused || [];
    var builtin = refused.filter(function (x) { return x.why === "built_in"; }).length;
    var gone = refused.length - builtin;
    var line = (a.changed || 0) + " assigned, " + (a.unchanged || 0) + " unchanged";
    if (builtin) line += ", " + builtin + (builtin === 1 ? " built-in device cannot" : " built-in devices cannot") +
      " be assigned to a probe";
    if (gone) line += ", " + (gone === 1 ? "1 device no longer exists" : gone + " devices no longer exist");
    line += ".";
    if (a.vantages_removed > 0) {
      line += " " + plural(+a.vantages_removed, "added place", "added places") +
        " removed: that probe now polls the whole device.";
    }
    return line;
  }
  function closable() {
    var save = $("nv-r-save");
    save.textContent = "Close";
    save.disabled = false;
    probeState.done = true;
    onClose = reload;
  }
  function saveProbe() {
    if (probeState.done) return closeDialog();
    var sel = selected(), save = $("nv-r-save"), status = $("nv-r-status");
    save.disabled = true;
    status.classList.remove("is-note");
    post("/api/device/probe", { dids: sel.map(function (s) { return s.did; }).join(","), pbid: $("nv-r-probe").value },
         function (a) {
           save.disabled = false;
           if (!a) return setErr("nv-r-status", "Could not assign: the server did not answer. Try again.");
           if (a.ok === true) {
             if (!(a.refused && a.refused.length) && !(a.vantages_removed > 0)) return reload();
             status.classList.add("is-note");
             setErr("nv-r-status", assignLine(a));
             return closable();
           }
           if (a.error === "save_failed" && a.failed) {
             var d = bootDevice(a.failed);
             setErr("nv-r-status", assignLine(a) + " The assignment stopped at " +
                    (d && d.name ? d.name : "device " + a.failed) + (a.why ? ": it could not be " + a.why : "") + ".");
             if (a.changed > 0) closable();
             return;
           }
           setErr("nv-r-status", NV.serverText(a, "Could not assign: the service gave no reason."));
         });
  }

  /* Moving the selection into a group through the browser's prompt. */
  function moveSelection() {
    var sel = selected();
    if (!sel.length || !groups.length) return;
    var lines = groups.map(function (g, i) { return (i + 1) + ". " + new Array((g.depth || 0) + 1).join("  ") + g.name; });
    var answer = global.prompt("Move " + plural(sel.length, "device", "devices") + " to which group?\n" +
                               lines.join("\n") + "\nEnter a number:");
    var n = parseInt(answer, 10);
    if (!(n >= 1 && n <= groups.length)) return;
    var left = sel.length, refusal = null;
    sel.forEach(function (s) {
      NV.postForm("/api/device/move", { did: s.did, dest_parent_id: groups[n - 1].id, position: 0 }, function (err, a) {
        if ((err || !a || a.ok !== true) && !refusal) {
          refusal = NV.serverText(a || (err && err.answer), "A device could not be moved.");
        }
        if (--left > 0) return;
        if (refusal && global.alert) global.alert(refusal);
        reload();
      });
    });
  }

  /* ---- Run discovery and its progress ---- */
  var run = { baseline: -1, awaitUntil: 0, elsewhere: false, timer: 0 };
  var chip = null;
  function chipText(text) {
    if (!chip) return;
    chip.textContent = text;
    chip.hidden = !text;
  }
  function poll(delay) {
    global.clearTimeout(run.timer);
    run.timer = global.setTimeout(statusPoll, delay);
  }
  function statusPoll() {
    var btn = $("nv-rundisc");
    NV.get("/api/discovery/status", function (err, a) {
      if (err || !a) return poll(5000);
      var done = +a.runs_completed || 0;
      if (run.baseline >= 0 && done > run.baseline) {
        var filtered = +a.last_filtered || 0;
        var why = a.last_filtered_why ? " (" + a.last_filtered_why + ")" : "";
        chipText("discovery finished \u2014 " + (+a.last_found || 0) + " found" +
                 (filtered > 0 ? ", " + filtered + " left out by the address filter" + why : "") + " \u2014 refreshing\u2026");
        return global.setTimeout(sweepReload, 800);
      }
      if (a.running) {
        btn.disabled = true;
        if (run.baseline < 0) run.elsewhere = true;
        chipText("\u25cf " + (a.phase || "discovery running") + " \u00b7 " + (+a.elapsed_s || 0) + "s");
        return poll(2000);
      }
      if (run.baseline >= 0 && Date.now() < run.awaitUntil) return poll(1000);
      if (run.elsewhere) return sweepReload();
      run.baseline = -1;
      btn.disabled = false;
      chipText("");
      poll(5000);
    });
  }
  function started() {
    run.awaitUntil = Date.now() + 20000;
    $("nv-rundisc").disabled = true;
    chipText("starting discovery\u2026");
    poll(700);
  }
  function runDiscovery() {
    var btn = $("nv-rundisc");
    if (btn.disabled) return;
    NV.get("/api/discovery/status", function (err, a) {
      run.baseline = a ? +a.runs_completed || 0 : 0;
      var opts = global.NVDiscOpts;
      if (opts && opts.openModal) return opts.openModal(function () { started(); });
      NV.postForm("/api/discovery/start", {}, function (e, r) {
        if (!e && r && r.ok === true) return started();
        run.baseline = -1;
        btn.disabled = false;
        chipText(r && r.error === "sweep_running" ? "a discovery sweep is already running" : "could not start discovery");
      });
    });
  }

  /* ---- Dependency chips and the search box ---- */
  function jumpTo(did) {
    var row = doc.querySelector('tr.nv-dev[data-did="' + did + '"]');
    if (!row) return;
    row.classList.remove("nv-more-hidden", "nv-search-hidden");
    var depth = +row.getAttribute("data-depth");
    for (var r = row.previousElementSibling; r; r = r.previousElementSibling) {
      var d = +r.getAttribute("data-depth");
      if (r.classList.contains("nv-ghead") && d < depth) {
        var c = r.querySelector(".nv-caret");
        if (c && c.getAttribute("aria-expanded") === "false") c.click();
        depth = d;
      }
    }
    row.classList.remove("nv-folded");
    var reduce = global.matchMedia && global.matchMedia("(prefers-reduced-motion: reduce)").matches;
    row.scrollIntoView({ block: "center", behavior: reduce ? "auto" : "smooth" });
    row.classList.add("is-hilite");
    global.setTimeout(function () { row.classList.remove("is-hilite"); }, 2200);
  }
  var hay = null;
  function filterRows() {
    var box = doc.querySelector("[data-nv-search]");
    if (!box) return;
    var q = box.value.trim().toLowerCase();
    var rows = all("#nv-treebody tr");
    if (!hay) {
      hay = rows.map(function (r) {
        if (!r.classList.contains("nv-dev")) return null;
        return ["c-name", "c-rule", "c-ip"].map(function (c) {
          var td = r.querySelector("." + c);
          return td ? td.textContent : "";
        }).join(" ").toLowerCase();
      });
    }
    var shown = 0, total = 0;
    rows.forEach(function (r, i) {
      if (hay[i] === null) return;
      total++;
      var ok = !q || hay[i].indexOf(q) >= 0;
      r.classList.toggle("nv-search-hidden", !ok);
      if (ok) shown++;
      if (ok && q) r.classList.remove("nv-more-hidden");
    });
    rows.forEach(function (r, i) {
      if (r.classList.contains("nv-showmore")) r.classList.toggle("nv-search-hidden", !!q);
      if (!r.classList.contains("nv-ghead")) return;
      if (!q) return r.classList.remove("nv-search-hidden");
      var depth = +r.getAttribute("data-depth"), any = false;
      for (var k = i + 1; k < rows.length && +rows[k].getAttribute("data-depth") > depth; k++) {
        if (hay[k] !== null && !rows[k].classList.contains("nv-search-hidden")) { any = true; break; }
      }
      r.classList.toggle("nv-search-hidden", !any);
    });
    var clear = doc.querySelector("[data-nv-searchclear]");
    if (clear) clear.hidden = !box.value;
    var status = doc.querySelector("[data-nv-search-status]");
    if (status) {
      status.textContent = !q ? "" : !shown ? "No devices match \u201c" + q + "\u201d" :
        shown + " of " + total + (total === 1 ? " device matches \u201c" : " devices match \u201c") + q + "\u201d";
    }
  }

  /* ---- Wiring ---- */
  function on(id, ev, fn) { var e = $(id); if (e) e.addEventListener(ev, fn); }
  NV.ready(function () {
    var body = $("nv-treebody");
    if (!body) return;
    refreshBar();
    body.addEventListener("change", function (ev) {
      if (ev.target.classList && ev.target.classList.contains("nv-check")) {
        ev.target.closest("tr").classList.toggle("is-checked", ev.target.checked);
        refreshBar();
      }
    });
    doc.addEventListener("click", function (ev) {
      var t = ev.target;
      var btn = t.closest && t.closest(".nv-menu-btn");
      if (btn) return toggleMenu(btn);
      var item = t.closest && t.closest(".nv-menu button");
      if (item) {
        var menu = item.closest(".nv-menu");
        closeMenus();
        if (item.classList.contains("mi-devdel")) return deviceAction(menu, "del");
        if (item.classList.contains("mi-retire")) return deviceAction(menu, "retire");
        if (item.classList.contains("mi-unretire")) return deviceAction(menu, "unretire");
        var gid = menu.getAttribute("data-gid"), gname = menu.getAttribute("data-gname");
        if (item.classList.contains("mi-add")) return openSub(gid, gname);
        if (item.classList.contains("mi-settings")) return openGroup(gid, false);
        if (item.classList.contains("mi-del")) {
          if (!global.confirm("Delete group \u201c" + gname + "\u201d? Its devices move up to the parent; smart " +
                              "rules on this group are removed.")) return;
          return NV.postForm("/api/group/delete", { gid: gid }, function (err, a) {
            if (!err && (!a || a.ok !== false)) return reload();
            global.alert((a && a.message) || (err && err.status === 403 ? ROLE : "Could not delete the group. Try again."));
          });
        }
        return;
      }
      if (!(t.closest && t.closest(".nv-menu"))) closeMenus();
      var dep = t.closest && t.closest("[data-dep-to]");
      if (dep) return jumpTo(dep.getAttribute("data-dep-to"));
      if (t.closest && t.closest("[data-close]")) return closeDialog();
      if (t === $("nv-modal")) return closeDialog();
    });
    doc.addEventListener("keydown", function (ev) {
      var modal = $("nv-modal");
      if (modal && !modal.hidden) {
        if (ev.key === "Escape") { ev.preventDefault(); return closeDialog(); }
        if (ev.key === "Tab") {
          var dlg = modal.querySelector(".nv-dialog:not([hidden])");
          var f = focusables(dlg);
          if (!f.length) return;
          var i = f.indexOf(doc.activeElement);
          if (ev.shiftKey && i <= 0) { ev.preventDefault(); f[f.length - 1].focus(); }
          else if (!ev.shiftKey && i === f.length - 1) { ev.preventDefault(); f[0].focus(); }
        }
        return;
      }
      if (ev.key === "Escape") {
        var open = doc.querySelector(".nv-menu.is-open");
        if (open) {
          closeMenus();
          if (open.previousElementSibling) open.previousElementSibling.focus();
        }
      }
    });
    on("nv-clearsel", "click", function () {
      all("tr.nv-dev .nv-check").forEach(function (k) { k.checked = false; k.closest("tr").classList.remove("is-checked"); });
      refreshBar();
    });
    on("nv-newgroup", "click", function () { openGroup(0, false); });
    on("nv-groupfromsel", "click", function () { openGroup(0, true); });
    on("nv-adddev", "click", openAdd);
    on("nv-setparent", "click", openParent);
    on("nv-move", "click", moveSelection);
    on("nv-addmaint", "click", function () {
      global.alert("Add-to-maintenance from the tree arrives in a later update; use the device page\u2019s " +
                   "maintenance action for now.");
    });
    var pa = $("nv-assignprobe");
    if (pa) {
      pa.hidden = !probes.some(function (p) { return +p.id !== 1; });
      pa.addEventListener("click", openProbe);
    }
    [["nv-g-name", "nv-g-nameerr"], ["nv-s-name", "nv-s-err"], ["nv-a-name", "nv-a-nameerr"],
     ["nv-a-addr", "nv-a-addrerr"]].forEach(function (p) { on(p[0], "input", function () { setErr(p[1]); }); });
    on("nv-g-addsubnet", "click", addSubnet);
    on("nv-g-subnet", "keydown", function (ev) { if (ev.key === "Enter") { ev.preventDefault(); addSubnet(); } });
    ["subnet", "probe", "manual"].forEach(function (k) { on("nv-g-on-" + k, "change", srcSync); });
    on("nv-g-save", "click", saveGroup);
    on("nv-s-type", "change", function () { $("nv-s-on-type").checked = +$("nv-s-type").value > 0; subCount(); });
    on("nv-s-on-type", "change", subCount);
    on("nv-s-save", "click", saveSub);
    on("nv-a-save", "click", saveAdd);
    on("nv-p-search", "input", parentResults);
    all("input[name=nv-p-mode]").forEach(function (r) { r.addEventListener("change", modeSync); });
    on("nv-p-save", "click", saveParent);
    on("nv-r-save", "click", saveProbe);
    on("nv-r-probe", "change", probeSummary);
    var show = doc.querySelector("[data-nv-show]");
    if (show) {
      show.addEventListener("change", function () { show.form.submit(); });
      var go = doc.querySelector("[data-nv-showgo]");
      if (go) go.hidden = true;
    }
    var box = doc.querySelector("[data-nv-search]");
    if (box) {
      box.addEventListener("input", filterRows);
      box.form.addEventListener("submit", filterRows);
      box.addEventListener("keydown", function (ev) {
        if (ev.key === "Escape" && box.value) { box.value = ""; filterRows(); }
      });
      on2("[data-nv-searchclear]", function () { box.value = ""; filterRows(); box.focus(); });
      if (box.value) filterRows();
    }
    var rd = $("nv-rundisc");
    if (rd) {
      chip = doc.createElement("span");
      chip.className = "nv-discochip";
      chip.setAttribute("role", "status");
      chip.hidden = true;
      rd.parentNode.insertBefore(chip, rd.nextSibling);
      rd.addEventListener("click", runDiscovery);
      statusPoll();
      /* The home page of a new install leads here to the first scan. */
      if (/[?&]discover=1(&|$)/.test(global.location.search)) runDiscovery();
    }
  });
  function on2(sel, fn) { var e = doc.querySelector(sel); if (e) e.addEventListener("click", fn); }
})(window);
