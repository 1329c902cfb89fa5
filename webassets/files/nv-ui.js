/* The console's shared page framework, loaded by every page before its own
   script, with its namespace on window.NV: behaviours bound to attributes
   (NV.behavior, NV.enhance), the ready hook, JSON requests (NV.get,
   NV.postForm), the live feed (NV.on with the poller the body's
   data-nv-poll names), and the small text helpers of the answers.
   Texts reach the page through textContent only; nothing here builds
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
        throw e;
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

  NV.serverText = function (answer, fallback) {
    return answer && typeof answer.message === "string" && answer.message !== "" ? answer.message : fallback;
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
      if (c === 5) return duration(d);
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
        case 10: return fixed(d, whole(d) ? 0 : 1, true, true) + unitPart;
        case 11:
          var a = Math.abs(d);
          return fixed(d, a < 1 ? 2 : a < 100 ? 1 : 0, true, true) + unitPart;
        default:
          return fixed(d, whole(d) && row.keep === 0 ? 0 : row.dec, row.keep === 0, true) + unitPart;
      }
    };
  })();
  NV.fmtValue = fmt;

  /* The asset set's version, as the page template filled it in. */
  NV.version = "{{V}}";

  global.NV = NV;
})(window);
