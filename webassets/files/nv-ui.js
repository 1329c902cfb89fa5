/* The console's shared page framework, loaded by every page before its own
   script, with its namespace on window.NV: behaviours bound to attributes
   (NV.behavior, NV.enhance), the ready hook, JSON requests (NV.get,
   NV.postForm), the live feed (NV.on with the poller the body's
   data-nv-poll names), the small text helpers of the answers, and the
   credential editor of every kind (NV.credEditor) that the device tools
   and the settings page show in their dialogs. Texts reach the page through textContent only; nothing here builds
   markup from data. */
(function (global) {
  "use strict";

  var doc = global.document;
  var NV = global.NV || {};
  var behaviours = [];
  var bound = typeof global.WeakMap === "function" ? new global.WeakMap() : null;
  var subscribers = {};
  var poller = null;

  function loginUrl() {
    var b = doc.body;
    return (b && b.getAttribute("data-nv-login")) || "/login";
  }

  function report(what, err) {
    if (global.console && global.console.error) global.console.error("NV: " + what, err);
  }

  /* Registers a binding: fn(element, value) runs once per element that
     carries the attribute, when NV.enhance reaches it. */
  NV.behavior = function (attribute, fn) {
    behaviours.push({ attr: attribute, fn: fn });
    if (doc.readyState !== "loading") NV.enhance(doc);
  };

  NV.enhance = function (root) {
    root = root || doc;
    behaviours.forEach(function (b) {
      var list = [];
      if (root.nodeType === 1 && root.hasAttribute(b.attr)) list.push(root);
      Array.prototype.push.apply(list, root.querySelectorAll("[" + b.attr + "]"));
      list.forEach(function (el) {
        var seen = bound ? bound.get(el) : el.__nvBound;
        if (!seen) {
          seen = {};
          if (bound) bound.set(el, seen); else el.__nvBound = seen;
        }
        if (seen[b.attr]) return;
        seen[b.attr] = true;
        try {
          b.fn(el, el.getAttribute(b.attr));
        } catch (e) {
          report("binding " + b.attr + " failed", e);
        }
      });
    });
  };

  NV.ready = function (fn) {
    if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", fn);
    else fn();
  };

  function request(method, url, body, done) {
    var opts = { method: method, credentials: "same-origin", headers: { "Accept": "application/json" } };
    if (body !== null) {
      opts.headers["Content-Type"] = "application/x-www-form-urlencoded";
      opts.body = body;
    }
    global.fetch(url, opts).then(function (r) {
      if (r.status === 401) {
        global.location.href = loginUrl();
      }
      if (r.status < 200 || r.status > 299) {
        var e = new Error("HTTP " + r.status);
        e.status = r.status;
        /* A refusal's own JSON answer (its "message" says why) rides along
           as e.answer. */
        return r.text().then(function (text) {
          try { e.answer = text ? JSON.parse(text) : undefined; } catch (ignored) { e.answer = undefined; }
          throw e;
        }, function () { throw e; });
      }
      return r.text();
    }).then(function (text) {
      var answer;
      if (text) {
        try {
          answer = JSON.parse(text);
        } catch (e) {
          done(new Error("the answer is not JSON"));
          return;
        }
      }
      done(null, answer);
    }, function (e) {
      done(e);
    });
  }

  NV.get = function (url, done) { request("GET", url, null, done); };

  NV.postForm = function (url, fields, done) {
    var body = Object.keys(fields || {}).map(function (k) {
      var v = fields[k];
      return encodeURIComponent(k) + "=" + encodeURIComponent(v == null ? "" : String(v));
    }).join("&");
    request("POST", url, body, done);
  };

  /* The live feed: fn(update) for every element of the feed's "updates"
     array whose topic is the one given. */
  NV.on = function (topic, fn) {
    (subscribers[topic] = subscribers[topic] || []).push(fn);
    if (poller) poller.soon();
  };

  function deliver(answer) {
    var updates = answer && answer.updates;
    if (!updates || typeof updates.length !== "number") return;
    for (var i = 0; i < updates.length; i++) {
      var u = updates[i];
      var list = u && subscribers[u.topic];
      if (!list) continue;
      for (var k = 0; k < list.length; k++) {
        try {
          list[k](u);
        } catch (e) {
          report("subscriber of " + u.topic + " failed", e);
        }
      }
    }
  }

  /* One poll at a time: the next is planned when the answer is in, and
     none runs while the page is hidden. */
  function startPoller(url, interval) {
    var timer = null;
    var busy = false;
    function plan(ms) {
      if (timer) global.clearTimeout(timer);
      timer = global.setTimeout(poll, ms);
    }
    function poll() {
      timer = null;
      if (busy) return;
      if (doc.hidden) return;
      busy = true;
      NV.get(url, function (err, answer) {
        busy = false;
        if (!err) deliver(answer);
        plan(interval);
      });
    }
    doc.addEventListener("visibilitychange", function () {
      if (!doc.hidden && !busy) plan(0);
    });
    plan(0);
    return { soon: function () { if (!busy && !timer) plan(0); } };
  }

  /* The sentence a refusal carries: its message, or its error when that is
     a sentence rather than a key ("bad_did" is never shown), else fallback. */
  NV.serverText = function (answer, fallback) {
    if (answer && typeof answer.message === "string" && answer.message !== "") return answer.message;
    if (answer && typeof answer.error === "string" && / /.test(answer.error)) return answer.error;
    return fallback;
  };

  NV.credSummaryText = function (source, details, lead) {
    var text = (lead == null ? "This test will use: " : lead) + source;
    (details || []).forEach(function (d, i) {
      var label = d && (d.label != null ? d.label : d[0]);
      var value = d && (d.value != null ? d.value : d[1]);
      text += (i === 0 ? " \u2014 " : "; ") + label + ": " + (value === "" || value == null ? "(none)" : value);
    });
    return text + ".";
  };

  NV.credTestedWith = function (verdict, phrase) {
    return phrase ? verdict + " \u2014 tested with " + phrase : verdict;
  };

  /* Rows that want live status name their topic in data-status-live; the
     feed's status word swaps their st-* class and their chip's text. */
  var STATUS_CLASS = { monitored: "st-mon", discovered: "st-dsc", warning: "st-warn", down: "st-down", degraded: "st-degr" };
  function swapStatus(el, word) {
    var cls = STATUS_CLASS[word] || "st-unk";
    Array.prototype.slice.call(el.classList).forEach(function (c) {
      if (c.indexOf("st-") === 0) el.classList.remove(c);
    });
    el.classList.add(cls);
  }
  NV.behavior("data-status-live", function (row, topic) {
    NV.on(topic, function (u) {
      if (typeof u.status !== "string") return;
      swapStatus(row, u.status);
      var chip = row.querySelector(".st");
      if (chip) {
        swapStatus(chip, u.status);
        chip.classList.add("st");
        chip.textContent = typeof u.label === "string" ? u.label : u.status;
      }
      row.setAttribute("data-stale", u.stale ? "1" : "0");
      row.title = u.stale && u.as_of ? "Status as of " + u.as_of : "";
    });
  });

  /* The observe banner: shown while the service is not observing. */
  NV.behavior("data-nv-observe", function (banner) {
    NV.on("monitor:observe", function (u) {
      if (u.starting) {
        banner.hidden = false;
        banner.textContent = "The service is starting: statuses update once the first poll cycle has run.";
      } else if (u.blind) {
        banner.hidden = false;
        banner.textContent = "This server's own network link is down" + (u.since_hm ? " since " + u.since_hm : "") +
          ": device statuses are frozen until it is back.";
      } else if (!u.observing) {
        banner.hidden = false;
        banner.textContent = "Polling has stopped" + (u.since_hm ? " since " + u.since_hm : "") +
          ": the statuses shown are the last ones seen.";
      } else {
        banner.hidden = true;
        banner.textContent = "";
      }
    });
  });

  NV.ready(function () {
    NV.enhance(doc);
    var b = doc.body;
    var url = b && b.getAttribute("data-nv-poll");
    if (url) {
      var ms = parseInt(b.getAttribute("data-nv-poll-interval") || "5000", 10);
      poller = startPoller(url, ms > 0 ? ms : 5000);
    }
  });

  /* NV.fmtValue(value, unit): the display text of a number in a unit, by
     the server's rules for sensor values (web/format/value_format.cpp):
     the same unit table, prefixes, decimals and special texts, so an echo
     typed in a form reads as the page would show the stored value. The
     table of cases tests/pages/golden/fmt_value_cases.tsv holds both to
     the same answers. */
  var fmt = (function () {
    var MICRO = "\u00b5", DEG = "\u00b0";
    var groups = [
      [["percent", "%", "pct", "percentage"], 1, 1, 0, "%", 1, 0],
      [["bool", "boolean", "yes/no"], 2, 1, 0, "", 0, 0],
      [["enum", "status", "code", "version", "stratum"], 3, 1, 0, "", 0, 0],
      [["celsius", "c", DEG + "c", "degc", "degrees c", "degrees celsius"], 4, 1, 0, DEG + "C", 1, 0],
      [["tenths of degrees kelvin"], 4, 0.1, -273.15, DEG + "C", 1, 0],
      [["tenths of degrees centigrade", "tenths of degrees celsius"], 4, 0.1, 0, DEG + "C", 1, 0],
      [["ms", "milliseconds", "millisecond"], 5, 0.001, 0, "", 0, 0],
      [["seconds", "s", "sec", "second"], 5, 1, 0, "", 0, 0],
      [["minutes", "min", "minute"], 5, 60, 0, "", 0, 0],
      [["hours", "hour", "h"], 5, 3600, 0, "", 0, 0],
      [["days", "day", "d"], 5, 86400, 0, "", 0, 0],
      [["centiseconds"], 5, 0.01, 0, "", 0, 0],
      [["us", MICRO + "s", "microseconds"], 5, 0.000001, 0, "", 0, 0],
      [["ns", "nanoseconds"], 5, 0.000000001, 0, "", 0, 0],
      [["hns", "hundred nanoseconds", "100 nanoseconds"], 5, 0.0000001, 0, "", 0, 0],
      [["bytes", "byte", "b"], 6, 1, 0, "B", 1, 0],
      [["kbytes", "kilobytes", "kb", "kib"], 6, 1024, 0, "B", 1, 0],
      [["mb", "mib", "megabytes"], 6, 1048576, 0, "B", 1, 0],
      [["gb", "gib", "gigabytes"], 6, 1073741824, 0, "B", 1, 0],
      [["tb", "tib"], 6, 1099511627776, 0, "B", 1, 0],
      [["bytes/s", "b/s", "bytes per second", "bytes/second", "bytes/sec"], 7, 1, 0, "B/s", 1, 0],
      [["bps", "bits/s", "bit/s", "bits per second"], 8, 1, 0, "bit/s", 1, 0],
      [["octets"], 8, 1, 0, "bit/s", 1, 0],
      [["watts", "w"], 9, 1, 0, "W", 1, 0],
      [["volts", "v"], 9, 1, 0, "V", 1, 0],
      [["amps", "a"], 9, 1, 0, "A", 1, 0],
      [["mhz", "megahertz"], 9, 1000000, 0, "Hz", 1, 0],
      [["count", "each", "1"], 10, 1, 0, "", 0, 0],
      [["alerts", "certs", "clients", "connections", "consumers", "disks", "drives", "errors", "events",
        "files", "handles", "items", "jobs", "messages", "nodes", "packets", "pages", "pods", "processes",
        "replicas", "requests", "sessions", "shards", "threads", "tunnels", "units", "volumes", "workers"],
       10, 1, 0, null, 0, 0],
      [["acks/s", "deadlocks/s", "errors/s", "failures/s", "naks/s", "ops/s", "queries/s", "rejects/s",
        "req/s", "searches/s", "tok/s", "trans/s", "waits/s"], 11, 1, 0, null, 0, 0],
      [["/s", "per second", "persecond"], 11, 1, 0, "/s", 0, 0],
      [["rpm", "revolutions per minute"], 11, 1, 0, "rpm", 0, 0],
      [["value", "ratio", "load"], 12, 1, 0, "", 2, 0],
      [["sigma"], 12, 1, 0, "sigma", 1, 0],
      [["usd"], 12, 1, 0, "USD", 2, 1]
    ];
    var rows = {};
    groups.forEach(function (g) {
      g[0].forEach(function (n) {
        if (!Object.prototype.hasOwnProperty.call(rows, n)) {
          rows[n] = { c: g[1], scale: g[2], offset: g[3], suffix: g[4] === null ? n : g[4], dec: g[5], keep: g[6] };
        }
      });
    });
    var plainRow = { c: 12, scale: 1, offset: 0, suffix: "", dec: 2, keep: 0 };

    function special(v) {
      if (v !== v) return "\u2014";
      if (v > 1e308) return "\u221e";
      if (v < -1e308) return "-\u221e";
      return null;
    }
    function normalize(unit) {
      var out = "", pending = false, i, ch;
      for (i = 0; i < unit.length; i++) {
        ch = unit.charAt(i);
        if (ch === " " || ch === "\t" || ch === "\r" || ch === "\n") { pending = true; continue; }
        if (pending && out) out += " ";
        pending = false;
        out += ch >= "A" && ch <= "Z" ? ch.toLowerCase() : ch;
      }
      while (out && out.charAt(out.length - 1) === ".") out = out.slice(0, -1);
      return out;
    }
    function group(digits) {
      var out = "", n = digits.length, i;
      for (i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 === 0) out += ",";
        out += digits.charAt(i);
      }
      return out;
    }
    function whole(v) { return Math.floor(v) === v; }
    function fixed(value, decimals, trim, grouped) {
      if (special(value)) return sci(value);
      var d = decimals < 0 ? 0 : decimals > 6 ? 6 : decimals;
      var neg = value < 0, p = Math.pow(10, d);
      var r = Math.floor(p * Math.abs(value) + 0.5);
      if (r === 0) neg = false;
      if (r >= 9007199254740992) return sci(value);
      var I = Math.floor(r / p);
      if (I * p > r) I -= 1;
      var F = r - I * p;
      if (F >= p) { I += 1; F -= p; }
      var ints = String(I);
      if (grouped) ints = group(ints);
      var sign = neg ? "-" : "";
      if (d === 0) return sign + ints;
      var frac = String(F);
      while (frac.length < d) frac = "0" + frac;
      if (trim) {
        frac = frac.replace(/0+$/, "");
        if (!frac) return sign + ints;
      }
      return sign + ints + "." + frac;
    }
    function sci(value) {
      var s = special(value);
      if (s) return s;
      if (value === 0) return "0";
      var sign = value < 0 ? "-" : "", m = Math.abs(value), n = 0;
      while (m >= 10) { m /= 10; ++n; }
      while (m < 1) { m *= 10; --n; }
      if (Math.floor(m * 1000 + 0.5) / 1000 >= 10) { ++n; m /= 10; }
      var an = n < 0 ? -n : n;
      return sign + fixed(m, 3, true, false) + "e" + (n < 0 ? "-" : "+") + (an < 10 ? "0" + an : String(an));
    }
    function plain(value) {
      if (Math.abs(value) >= 1e15) return sci(value);
      return fixed(value, whole(value) ? 0 : 2, true, true);
    }
    function duration(seconds) {
      var t = special(seconds);
      if (t) return t;
      var sign = seconds < 0 ? "-" : "", s = Math.abs(seconds), h, m, d;
      if (s === 0) return "0 s";
      if (s < 0.000001) return "0 ms";
      if (s < 0.001) return sign + fixed(s * 1000000, 0, false, true) + " " + MICRO + "s";
      if (s < 1) return sign + fixed(s * 1000, 0, false, true) + " ms";
      if (s < 90) return sign + fixed(s, 1, true, true) + " s";
      if (s < 5400) return sign + fixed(s / 60, 0, false, true) + " m";
      if (s < 172800) {
        h = Math.floor(s / 3600);
        m = Math.floor((s - 3600 * h) / 60 + 0.5);
        if (m === 60) return sign + fixed(h + 1, 0, false, true) + " h";
        if (m === 0) return sign + fixed(h, 0, false, true) + " h";
        return sign + fixed(h, 0, false, true) + " h " + (m < 10 ? "0" : "") + m + " m";
      }
      d = Math.floor(s / 86400);
      h = Math.floor((s - 86400 * d) / 3600 + 0.5);
      if (h === 24) return sign + fixed(d + 1, 0, false, true) + " d";
      if (h === 0) return sign + fixed(d, 0, false, true) + " d";
      return sign + fixed(d, 0, false, true) + " d " + fixed(h, 0, false, true) + " h";
    }
    function isPrefix(c) { return c >= 6 && c <= 9; }
    function base(c) { return c === 6 || c === 7 ? 1024 : 1000; }
    function prefixIndex(row, magnitude) {
      if (!isPrefix(row.c)) return 0;
      var b = base(row.c), last = row.c === 6 ? 5 : 4, step = 0;
      while (magnitude >= b && step < last) { magnitude /= b; ++step; }
      return step;
    }
    function prefixed(row, step) {
      var lists = {
        6: ["B", "KB", "MB", "GB", "TB", "PB"],
        7: ["B/s", "KB/s", "MB/s", "GB/s", "TB/s"],
        8: ["bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"]
      };
      if (row.c === 9) return ["", "k", "M", "G", "T"][step] + row.suffix;
      return lists[row.c] ? lists[row.c][step] || "" : row.suffix;
    }
    return function (value, unit) {
      var v = Number(value);
      unit = unit === undefined || unit === null ? "" : String(unit);
      var t = special(v);
      if (t) return t;
      var norm = normalize(unit);
      var row = !norm ? plainRow : Object.prototype.hasOwnProperty.call(rows, norm) ? rows[norm] : null;
      if (!row) return plain(v) + " " + unit;
      var d = row.scale * v + row.offset, c = row.c;
      if (c === 2) return d >= 0.5 ? "yes" : "no";
      /* A measurement in whole milliseconds reads 0 below its resolution. */
      if (c === 5) return d === 0 && row.scale === 0.001 ? "< 1 ms" : duration(d);
      if (isPrefix(c)) {
        var step = prefixIndex(row, Math.abs(d));
        var x = d / Math.pow(base(c), step);
        if (Math.abs(x) >= 1e15) return sci(d) + " " + prefixed(row, 0);
        return fixed(x, step === 0 && (c === 6 || c === 7) ? 0 : 1, true, true) + " " + prefixed(row, step);
      }
      var unitPart = row.suffix ? " " + row.suffix : "";
      if (Math.abs(d) >= 1e15) return sci(d) + unitPart;
      switch (c) {
        case 1: return fixed(d, 1, true, true) + " %";
        case 3: return fixed(d, 0, false, false);
        case 4: return fixed(d, 1, true, true) + " " + DEG + "C";
        case 10:
          /* One of a counted thing reads singular ("1 alert", "1 process"). */
          var n = fixed(d, whole(d) ? 0 : 1, true, true);
          var sfx = row.suffix;
          if ((n === "1" || n === "-1") && sfx.length > 1 && sfx.charAt(sfx.length - 1) === "s")
            return n + " " + sfx.slice(0, sfx.length - (/sses$/.test(sfx) ? 2 : 1));
          return n + unitPart;
        case 11:
          var a = Math.abs(d);
          return fixed(d, a < 1 ? 2 : a < 100 ? 1 : 0, true, true) + unitPart;
        default:
          return fixed(d, whole(d) && row.keep === 0 ? 0 : row.dec, row.keep === 0, true) + unitPart;
      }
    };
  })();
  NV.fmtValue = fmt;

  /* NV.timeText(seconds, parts, offset): a time as every page reads it,
     the server's texts (web/format/time_text.cpp): "28 Dec 12:04", with
     parts "second" "28 Dec 12:04:05", "date" "28 Dec 2026" or "year"
     "28 Dec 2026 12:04"; the em dash for a time of 0 or less. In the
     browser's local time, or, with offset (seconds east of UTC), in the
     zone of that offset. tests/pages/golden/time_text_cases.tsv holds it to
     the server's answers. */
  NV.timeText = (function () {
    var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
    function two(n) { return n < 10 ? "0" + n : String(n); }
    return function (seconds, parts, offset) {
      var t = Number(seconds);
      if (!(t > 0)) return "\u2014";
      var utc = typeof offset === "number" && isFinite(offset);
      var d = new Date((utc ? t + offset : t) * 1000);
      var day = utc ? d.getUTCDate() : d.getDate(), month = utc ? d.getUTCMonth() : d.getMonth();
      var year = utc ? d.getUTCFullYear() : d.getFullYear();
      var hm = two(utc ? d.getUTCHours() : d.getHours()) + ":" + two(utc ? d.getUTCMinutes() : d.getMinutes());
      var head = two(day) + " " + MONTHS[month];
      if (parts === "date") return head + " " + year;
      if (parts === "year") return head + " " + year + " " + hm;
      if (parts === "second") return head + " " + hm + ":" + two(utc ? d.getUTCSeconds() : d.getSeconds());
      return head + " " + hm;
    };
  })();

  /* The asset set's version, as the page template filled it in. */
  NV.version = "{{V}}";

  /* ---- The credential editor: one form per credential kind, for one
     device (did above 0) or for the global default every device without
     one of its own inherits (did 0). The device tools of the sensors tab
     and the settings page put it into a dialog of theirs. Secrets are
     never put into the form: the server answers only whether one is set,
     and a blank secret field keeps the stored one. The SNMP community is
     the exception the server makes for the callers who may save it: it is
     shown and posted back, since a blank community removes it. ---- */
  var CRED_KINDS = {
    snmp: { label: "SNMP", family: "snmp", test: true },
    wmi: { label: "Windows (WMI)", family: "user", test: true, verifyBox: "Check the WinRM listener's certificate" },
    ssh: { label: "SSH", family: "user", test: true },
    sql: { label: "Database (SQL)", family: "user", test: true },
    vmware: { label: "VMware vCenter", family: "user", test: false, verifyBox: "Check the vCenter's certificate" },
    aws: { label: "AWS", family: "api", key: "Access key ID", secret: "Secret access key",
      meta: [["region", "Region", "e.g. eu-west-1"], ["host", "API host", "monitoring.<region>.amazonaws.com"],
        ["port", "API port", "443"]], endpoint: true },
    azure: { label: "Azure", family: "api", key: "Client (application) ID", secret: "Client secret",
      meta: [["tenant", "Tenant ID"], ["subscription", "Subscription ID"], ["host", "API host", "management.azure.com"],
        ["port", "API port", "443"], ["auth_host", "Sign-in host", "login.microsoftonline.com"],
        ["auth_port", "Sign-in port", "443"], ["scope", "Scope", "https://management.azure.com/.default"]], endpoint: true },
    gcp: { label: "Google Cloud", family: "api", key: "Service account e-mail", secret: "Private key",
      meta: [["project", "Project ID"], ["host", "API host", "monitoring.googleapis.com"], ["port", "API port", "443"],
        ["auth_host", "Token host", "oauth2.googleapis.com"], ["auth_port", "Token port", "443"]], endpoint: true },
    ipmi: { label: "BMC (IPMI)", family: "api", key: "User name", secret: "Password", meta: [] },
    http: { label: "Web / API", family: "api", key: "User name or key name", secret: "Password, token or client secret",
      meta: [["kind", "Authentication", "", [["bearer", "Bearer token (the secret)"], ["basic", "Basic (user name and password)"],
        ["oauth2", "OAuth2 token endpoint"], ["session", "Session login endpoint"], ["cert", "Client certificate"]]],
        ["token_url", "Token or login URL", "https://\u2026", null, "oauth2 session"],
        ["grant", "OAuth2 grant", "", [["client_credentials", "Client credentials"], ["password", "Password"]], "oauth2"],
        ["client_id", "OAuth2 client ID", "", null, "oauth2"], ["scope", "Scope", "", null, "oauth2"],
        ["resource", "Resource", "", null, "oauth2"], ["username", "OAuth2 user name", "", null, "oauth2"],
        ["password", "OAuth2 password", "", null, "oauth2", true],
        ["login", "Login style", "", [["json", "JSON body"], ["header", "Header"]], "session"],
        ["login_header", "Login header", "", null, "session"], ["user_field", "User field", "user", null, "session"],
        ["pass_field", "Password field", "password", null, "session"],
        ["token_from", "Token from", "json:key or header:Name", null, "session"],
        ["inject_header", "Send the token in header", "", null, "session"],
        ["ttl", "Token lifetime (s)", "600", null, "session"]] }
  };
  var CRED_KEEP = "stored \u2014 leave blank to keep it";
  var CRED_FORBIDDEN = "Your role may not do this \u2014 ask an administrator with the credentials permission.";

  function credEl(tag, attrs, text) {
    var e = doc.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text != null) e.textContent = String(text);
    return e;
  }
  function credRefusal(err, a, fallback) {
    if (err && err.status === 403) return CRED_FORBIDDEN;
    return NV.serverText(a, fallback);
  }
  function credVerdictClass(v) {
    return v === "ok" ? "tr-ok" : (v === "restricted" || v === "partial") ? "tr-warn" : "tr-err";
  }

  /* Renders the editor of kind into box (emptied first). opts.did: the
     device id, 0 or absent for the global default; opts.name: the device's
     name for the heading; opts.onChange: called after a save or clear.
     Returns false for an unknown kind. */
  function credRender(box, kind, opts) {
    var k = CRED_KINDS[kind];
    if (!k || !box) return false;
    opts = opts || {};
    var did = String(opts.did || "0");
    var isGlobal = did === "0";
    var seq = (box.__nvCredSeq || 0) + 1;
    box.__nvCredSeq = seq;
    while (box.firstChild) box.removeChild(box.firstChild);
    box.setAttribute("data-cred-kind", kind);
    box.removeAttribute("data-cred-loaded");
    box.appendChild(credEl("h2", { id: "nv-cred-title", "data-cred-title": "" },
      k.label + " credential" + (isGlobal ? ": global default" : opts.name ? " of " + opts.name : "")));
    var effective = credEl("p", { class: "nv-cred-effective", "data-cred-effective": "" });
    if (kind === "snmp") effective.setAttribute("data-snmp-effective", "");
    box.appendChild(effective);
    if (isGlobal) effective.textContent = "Every device without its own " + k.label + " credential uses this one.";
    var form = credEl("div", { class: "nv-cred-form" });
    box.appendChild(form);
    var fields = {};
    var n = 0;
    function row(name, label, input, attrs, showFor) {
      var id = "nv-cred-" + kind + "-" + (++n);
      input.id = id;
      input.setAttribute("data-cred-field", name);
      Object.keys(attrs || {}).forEach(function (a) { input.setAttribute(a, attrs[a]); });
      var l = credEl("label", { for: id }, label);
      if (showFor) { l.setAttribute("data-cred-for", showFor); input.setAttribute("data-cred-for", showFor); }
      form.appendChild(l);
      form.appendChild(input);
      fields[name] = input;
      return input;
    }
    function text(name, label, attrs, showFor, placeholder) {
      var i = credEl("input", { type: "text", autocomplete: "off", spellcheck: "false" });
      if (placeholder) i.placeholder = placeholder;
      return row(name, label, i, attrs, showFor);
    }
    function secret(name, label, attrs, showFor) {
      return row(name, label, credEl("input", { type: "password", autocomplete: "new-password" }), attrs, showFor);
    }
    function choice(name, label, options, attrs, showFor) {
      var s = credEl("select");
      options.forEach(function (o) { var opt = credEl("option", { value: o[0] }, o[1]); s.appendChild(opt); });
      return row(name, label, s, attrs, showFor);
    }
    if (k.family === "snmp") {
      var versions = [["v2c", "v1/v2c community"], ["v3", "SNMPv3 user"]];
      if (!isGlobal) versions.unshift(["global", "Inherit the global default"]);
      choice("version", "Credential", versions, { "data-snmp-version": "" });
      text("community", "Community", { "data-snmp-community": "" }, "v2c");
      fields.community.type = "password";
      text("v3_user", "User", { "data-snmp-user": "" }, "v3");
      choice("v3_auth", "Authentication", [["none", "none"], ["md5", "MD5"], ["sha", "SHA"]], { "data-snmp-auth": "" }, "v3");
      secret("v3_auth_pass", "Authentication passphrase", { "data-snmp-authpass": "" }, "v3");
      choice("v3_priv", "Privacy", [["none", "none"], ["des", "DES"], ["aes", "AES"]], { "data-snmp-priv": "" }, "v3");
      secret("v3_priv_pass", "Privacy passphrase", { "data-snmp-privpass": "" }, "v3");
    } else if (k.family === "user") {
      text("user", "User");
      secret("password", "Password");
      /* Cleared only for a vCenter whose certificate cannot be trusted. */
      if (k.verifyBox) row("tls_verify", k.verifyBox, credEl("input", { type: "checkbox" }));
    } else {
      /* The http authentication comes first: it says what the key and the
         secret are. */
      var metaRow = function (m) {
        if (m[3]) choice(m[0], m[1], m[3], null, m[4]);
        else if (m[5]) secret(m[0], m[1], null, m[4]);
        else text(m[0], m[1], null, m[4], m[2]);
      };
      k.meta.filter(function (m) { return m[0] === "kind"; }).forEach(metaRow);
      text("key", k.key);
      secret("secret", k.secret);
      /* The cloud kinds' endpoint rows under a heading of their own: only
         a credential may send their requests to another host. */
      var grouped = false;
      k.meta.filter(function (m) { return m[0] !== "kind"; }).forEach(function (m) {
        if (k.endpoint && !grouped && /^(host|port|auth_host|auth_port|scope)$/.test(m[0])) {
          form.appendChild(credEl("p", { class: "nv-cred-group", "data-cred-group": "endpoint" },
            "Endpoint (leave empty for the provider's)"));
          grouped = true;
        }
        metaRow(m);
      });
    }
    if (k.test && isGlobal) text("host", "Test against host", { "data-cred-host": "" }, null, "address of a device");
    var result = credEl("p", { class: "tool-result", "data-tool-result": "", role: "status" });
    box.appendChild(result);
    var bar = credEl("div", { class: "nv-cred-actions" });
    box.appendChild(bar);
    function btn(label, attr, cls) {
      var b = credEl("button", { type: "button", class: "st-btn" + (cls ? " " + cls : "") }, label);
      b.setAttribute(attr, "");
      bar.appendChild(b);
      return b;
    }
    var snmpAttr = kind === "snmp";
    var testBtn = k.test ? btn("Test", snmpAttr ? "data-snmp-test" : "data-cred-test") : null;
    var saveBtn = btn("Save", snmpAttr ? "data-snmp-save" : "data-cred-save", "st-btn-primary");
    var clearBtn = btn("Clear", "data-cred-clear", "nv-cred-clear");
    if (testBtn) testBtn.setAttribute("data-cred-test", "");
    saveBtn.setAttribute("data-cred-save", "");

    function say(t, cls) { result.textContent = t; result.className = "tool-result" + (cls ? " " + cls : ""); }
    /* Only the rows of the chosen SNMP version or http authentication. */
    function shown() {
      var on = k.family === "snmp" ? fields.version.value : k.family === "api" && fields.kind ? fields.kind.value || "bearer" : "";
      Array.prototype.forEach.call(form.querySelectorAll("[data-cred-for]"), function (e) {
        e.hidden = (" " + e.getAttribute("data-cred-for") + " ").indexOf(" " + on + " ") < 0;
      });
    }
    function sourceWords(eff) {
      if (!eff || eff.source === "none") return "No " + k.label + " credential applies to this device.";
      /* A community is a secret: only a user name or key is named here. */
      var who = eff.user || eff.key || (eff.version === "v3" ? eff.id : "");
      return "In use: " + (eff.source === "global" ? "the global default" : "this device's own credential") +
        (who ? " (" + who + ")" : "") + ".";
    }
    function keepHint(input, has) { input.value = ""; input.placeholder = has ? CRED_KEEP : ""; }
    function load() {
      var url = isGlobal ? "/api/" + kind + "/global" : "/api/device/" + kind + "?did=" + encodeURIComponent(did);
      NV.get(url, function (err, a) {
        if (box.__nvCredSeq !== seq) return;
        if (err || !a || !a.ok) return say(credRefusal(err, a, "The credential could not be read."), "tr-err");
        if (k.family === "snmp") {
          var v3 = a.v3 || {};
          fields.version.value = isGlobal ? (a.version || "v2c") : (a.custom ? a.version : "global");
          fields.community.value = a.community || "";
          fields.community.placeholder = a.has_community && !a.community ? "stored (not shown) \u2014 leave blank to keep it"
            : isGlobal ? "blank: the default community" + (a.default_community ? " (" + a.default_community + ")" : "") : "";
          fields.v3_user.value = v3.user || "";
          /* Stored protocol words in any case: "sha1" is SHA, "aes128" AES. */
          var auth = String(v3.auth || "none").toLowerCase(), priv = String(v3.priv || "none").toLowerCase();
          fields.v3_auth.value = auth === "sha1" ? "sha" : auth;
          fields.v3_priv.value = priv === "aes128" ? "aes" : priv;
          keepHint(fields.v3_auth_pass, v3.has_auth_pass);
          keepHint(fields.v3_priv_pass, v3.has_priv_pass);
        } else if (k.family === "user") {
          fields.user.value = a.user || "";
          keepHint(fields.password, a.has_password);
          if (fields.tls_verify) fields.tls_verify.checked = a.tls_verify !== false;
        } else {
          fields.key.value = a.key || "";
          keepHint(fields.secret, a.has_secret);
          k.meta.forEach(function (m) {
            var f = fields[m[0]];
            if (m[5]) { f.value = ""; f.placeholder = a.key ? "blank keeps any stored one" : ""; return; }
            var v = typeof a[m[0]] === "string" ? a[m[0]] : "";
            if (f.tagName === "SELECT") f.value = v || f.options[0].value; else f.value = v;
          });
        }
        if (!isGlobal) effective.textContent = sourceWords(a.effective);
        shown();
        box.setAttribute("data-cred-loaded", String(seq));
      });
    }
    function posted(clear) {
      var f = {};
      if (!isGlobal) f.did = did;
      if (k.family === "snmp") {
        ["version", "community", "v3_user", "v3_auth", "v3_priv", "v3_auth_pass", "v3_priv_pass"].forEach(function (nm) { f[nm] = fields[nm].value; });
        if (clear) {
          if (isGlobal) { f.version = "v2c"; f.community = ""; } else f.version = "global";
        }
      } else if (k.family === "user") {
        f.user = clear ? "" : fields.user.value;
        f.password = clear ? "" : fields.password.value;
        if (fields.tls_verify) f.tls_verify = fields.tls_verify.checked ? "1" : "0";
      } else {
        f.key = clear ? "" : fields.key.value;
        f.secret = clear ? "" : fields.secret.value;
        if (!clear) k.meta.forEach(function (m) {
          var input = fields[m[0]];
          if (!input.hidden || m[0] === "kind") f[m[0]] = input.value;
        });
      }
      return f;
    }
    function save(clear) {
      var f = posted(clear);
      var url = isGlobal ? "/api/" + kind + "/global" : "/api/device/" + kind + "/save";
      if (kind === "snmp" && !isGlobal) url = "/api/device/snmp/save";
      say(clear ? "Clearing\u2026" : "Saving\u2026", "tr-pending");
      NV.postForm(url, f, function (err, a) {
        if (box.__nvCredSeq !== seq) return;
        if (err || !a || !a.ok) return say(credRefusal(err, a, "Nothing changed."), "tr-err");
        var cleared = a.cleared || (kind === "snmp" && (isGlobal ? clear : f.version === "global"));
        if (!cleared) say("Saved.", "tr-ok");
        else if (isGlobal) say("Cleared: devices without their own " + k.label + " credential now have none.", "tr-ok");
        else say(kind === "snmp" ? "Saved: the device inherits the global default." : "Cleared: the device now uses the global default.", "tr-ok");
        load();
        if (opts.onChange) opts.onChange();
      });
    }
    function test() {
      var f = posted(false);
      if (isGlobal) {
        f.host = fields.host.value.trim();
        if (!f.host) { say("Type the address of a host to test against.", "tr-err"); fields.host.focus(); return; }
      } else if (kind === "snmp" ? f.version === "global" : f.user === "") {
        f.inherit = "1";
      }
      var url = isGlobal ? "/api/" + kind + "/global/test" : "/api/device/" + kind + "/test";
      say("Testing\u2026", "tr-pending");
      NV.postForm(url, f, function (err, a) {
        if (box.__nvCredSeq !== seq) return;
        if (err || !a || !a.ok) return say(credRefusal(err, a, "The test could not run."), "tr-err");
        var extra = kind === "snmp" ? (a.iftable_ok ? " (" + a.iftable_rows + (a.iftable_rows === 1 ? " interface)" : " interfaces)") : "")
          : (a.address ? " (" + a.address + ")" : "");
        say(a.verdict + ": " + a.detail + extra, credVerdictClass(a.verdict));
      });
    }
    form.addEventListener("change", function (ev) {
      if (ev.target === fields.version || ev.target === fields.kind) shown();
    });
    if (testBtn) testBtn.addEventListener("click", test);
    saveBtn.addEventListener("click", function () { save(false); });
    clearBtn.addEventListener("click", function () { save(true); });
    say("");
    shown();
    load();
    return true;
  }
  /* Empties the editor when its dialog closes: no typed secret stays in
     the page, and answers still on their way are dropped. */
  function credReset(box) {
    if (!box) return;
    box.__nvCredSeq = (box.__nvCredSeq || 0) + 1;
    box.removeAttribute("data-cred-loaded");
    while (box.firstChild) box.removeChild(box.firstChild);
  }
  NV.credEditor = { kinds: CRED_KINDS, render: credRender, reset: credReset };

  global.NV = NV;
})(window);
