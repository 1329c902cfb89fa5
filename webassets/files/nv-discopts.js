/* The "Run discovery" dialog, published as window.NVDiscOpts.openModal
   (callback): it reads the stored options, lets the operator edit the
   network ranges, methods and global credentials, checks them, and starts a
   sweep through "/api/discovery/start"; the page's own script binds its
   button and follows the sweep. Every text is placed with textContent. */
(function (global) {
  "use strict";

  var doc = global.document;
  var NV = global.NV;
  var GROUPS = [
    { label: "Ping sweep", methods: ["icmp"] },
    { label: "SNMP identification", methods: ["snmp"] },
    { label: "Windows management (WMI/WinRM)", methods: ["wmi", "winrm"] },
    { label: "Local network tables (ARP/neighbor)", methods: ["arp", "netneighbor"] },
    { label: "Name and service broadcasts", methods: ["nbns", "mdns", "llmnr", "ssdp", "wsd"] },
    { label: "Windows domain and DHCP servers", methods: ["ad", "dhcp"] },
    { label: "File sharing probe (SMB)", methods: ["smb"] }
  ];
  var RANGE = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(\/\d{1,2})?$/;
  var UNCHANGED = "unchanged - type to replace";
  var counter = 0;

  function el(tag, attrs, text) {
    var e = doc.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text != null) e.textContent = text;
    return e;
  }

  function splitRanges(text) {
    return String(text || "").split(/[\s,;]+/).filter(function (s) { return s !== ""; });
  }

  /* The first problem of the form, or null: {text, field}. */
  function check(ranges, methods) {
    if (!ranges.length) return { text: "Enter at least one network range to scan.", field: "ranges" };
    for (var i = 0; i < ranges.length; i++) {
      if (!RANGE.test(ranges[i])) {
        return { text: "\u201c" + ranges[i] + "\u201d is not a valid address or CIDR range.", field: "ranges" };
      }
    }
    if (!methods.length) return { text: "Choose at least one discovery method.", field: "methods" };
    return null;
  }

  function openModal(callback) {
    var opener = doc.activeElement;
    var id = "nv-disc-" + (++counter);
    var back = el("div", { "class": "nv-modal-back", "data-nv-discopts": "" });
    var box = el("div", { "class": "nv-modal", role: "dialog", "aria-modal": "true", "aria-labelledby": id + "-t" });
    box.appendChild(el("h2", { id: id + "-t" }, "Run discovery"));
    var form = el("form", { novalidate: "" });
    box.appendChild(form);

    form.appendChild(el("label", { "for": id + "-r" }, "Network ranges to scan (one per line, e.g. 192.168.1.0/24):"));
    var ranges = el("textarea", { id: id + "-r", name: "scopes", rows: "3", spellcheck: "false" });
    form.appendChild(ranges);

    var fs = el("fieldset", { "class": "nv-disc-methods" });
    fs.appendChild(el("legend", null, "Discovery methods:"));
    var boxes = GROUPS.map(function (g, i) {
      var lab = el("label", { "class": "nv-check" });
      var cb = el("input", { type: "checkbox", id: id + "-m" + i });
      lab.appendChild(cb);
      lab.appendChild(doc.createTextNode(" " + g.label));
      fs.appendChild(lab);
      return cb;
    });
    form.appendChild(fs);

    var cred = el("fieldset", { "class": "nv-disc-cred" });
    cred.appendChild(el("legend", null, "Credentials (optional - improves what each device reveals):"));
    var credNote = el("p", { "class": "nv-hint", hidden: "" });
    cred.appendChild(credNote);
    cred.appendChild(el("label", { "for": id + "-c" }, "SNMP community:"));
    var community = el("input", { id: id + "-c", type: "password", autocomplete: "off" });
    cred.appendChild(community);
    cred.appendChild(el("p", { "class": "nv-hint" }, "identifies switches, routers, printers and UPS units"));
    cred.appendChild(el("label", { "for": id + "-u" }, "Windows account:"));
    var user = el("input", { id: id + "-u", type: "text", autocomplete: "off", placeholder: "DOMAIN\\user" });
    cred.appendChild(user);
    cred.appendChild(el("p", { "class": "nv-hint" },
      "Used for the other Windows machines the sweep finds and saved as the global Windows account. This server " +
      "itself is always read as the service's own account. A blank field keeps the stored account; remove it " +
      "under the credential settings."));
    cred.appendChild(el("label", { "for": id + "-p" }, "Windows password:"));
    var password = el("input", { id: id + "-p", type: "password", autocomplete: "new-password" });
    cred.appendChild(password);
    form.appendChild(cred);

    var message = el("p", { "class": "nv-modal-msg", role: "alert" });
    form.appendChild(message);
    var actions = el("div", { "class": "nv-modal-actions" });
    var cancel = el("button", { type: "button", "class": "st-btn" }, "Cancel");
    var start = el("button", { type: "submit", "class": "st-btn st-btn-primary" }, "Start discovery");
    actions.appendChild(cancel);
    actions.appendChild(start);
    form.appendChild(actions);
    back.appendChild(box);
    doc.body.appendChild(back);

    function close() {
      doc.removeEventListener("keydown", onKey, true);
      if (back.parentNode) back.parentNode.removeChild(back);
      if (opener && typeof opener.focus === "function") opener.focus();
    }
    function focusables() {
      return Array.prototype.filter.call(box.querySelectorAll("button, input, textarea, select"), function (x) {
        return !x.disabled && x.offsetParent !== null;
      });
    }
    function onKey(ev) {
      if (ev.key === "Escape") {
        ev.preventDefault();
        close();
      } else if (ev.key === "Tab") {
        var f = focusables();
        if (!f.length) return;
        var first = f[0], last = f[f.length - 1];
        if (ev.shiftKey && doc.activeElement === first) { ev.preventDefault(); last.focus(); }
        else if (!ev.shiftKey && doc.activeElement === last) { ev.preventDefault(); first.focus(); }
        else if (!box.contains(doc.activeElement)) { ev.preventDefault(); first.focus(); }
      }
    }
    doc.addEventListener("keydown", onKey, true);
    cancel.addEventListener("click", close);

    function show(text, field) {
      message.textContent = text;
      ranges.removeAttribute("aria-invalid");
      if (field === "ranges") {
        ranges.setAttribute("aria-invalid", "true");
        ranges.focus();
      } else {
        cancel.focus();
      }
    }
    function keepOpen(sentence) {
      message.textContent = sentence;
      start.disabled = true;
      cancel.textContent = "Close";
      cancel.focus();
    }

    NV.get("/api/discovery/options", function (err, o) {
      if (err || !o || o.ok !== true) o = { scopes: [], methods: [] };
      var stored = o.methods || [];
      ranges.value = (o.scopes || []).join("\n");
      boxes.forEach(function (cb, i) {
        cb.checked = !stored.length || GROUPS[i].methods.some(function (m) { return stored.indexOf(m) >= 0; });
      });
      community.placeholder = o.has_snmp_community ? UNCHANGED : (o.default_community || "public") + " (product default)";
      user.value = o.wmi_user || "";
      if (o.has_wmi_password) password.placeholder = UNCHANGED;
      if (o.may_store_credentials === false) {
        [community, user, password].forEach(function (x) { x.disabled = true; });
        credNote.hidden = false;
        credNote.textContent = "Only a senior administrator can change the stored credentials; the sweep uses the ones stored.";
      }
      ranges.focus();
    });

    form.addEventListener("submit", function (ev) {
      ev.preventDefault();
      var list = splitRanges(ranges.value);
      var methods = [];
      boxes.forEach(function (cb, i) { if (cb.checked) Array.prototype.push.apply(methods, GROUPS[i].methods); });
      var problem = check(list, methods);
      if (problem) {
        show(problem.text, problem.field);
        return;
      }
      var fields = { scopes: list.join(" "), methods: methods.join(" ") };
      if (!community.disabled && community.value) fields.snmp_community = community.value;
      if (!user.disabled && user.value) fields.wmi_user = user.value;
      if (!password.disabled && password.value) fields.wmi_password = password.value;
      start.disabled = true;
      message.textContent = "";
      NV.postForm("/api/discovery/start", fields, function (err, a) {
        start.disabled = false;
        var credText = a && (a.wmi_not_saved ? (a.wmi_message || "The Windows (WMI) account was not updated.") :
          a.cred_not_saved ? (a.cred_message || "The credentials were not saved.") : "");
        if (!err && a && a.ok === true) {
          if (credText) {
            keepOpen(credText + " The other discovery options were saved.");
            if (callback) callback(a);
            return;
          }
          close();
          if (callback) callback(a);
          return;
        }
        if (a && a.error === "bad_scope") {
          show("\u201c" + a.scope + "\u201d is not a valid range.", "ranges");
        } else if (a && a.error === "sweep_running") {
          show("A discovery sweep is already running. " + (credText ? credText +
            " The other discovery options were saved and the next sweep will use them." :
            "Your options were saved and the next sweep will use them."), "");
        } else if (a && (a.error === "too_many_scopes" || a.error === "scope_too_large" ||
            (a.error === "too_long" && /range/.test(a.field || "")))) {
          show(NV.serverText(a, "Could not start discovery."), "ranges");
        } else {
          show(NV.serverText(a, "Could not start discovery."), "");
        }
      });
    });
  }

  global.NVDiscOpts = { openModal: openModal };
})(window);
