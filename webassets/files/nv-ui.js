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

  /* The asset set's version, as the page template filled it in. */
  NV.version = "{{V}}";

  global.NV = NV;
})(window);
