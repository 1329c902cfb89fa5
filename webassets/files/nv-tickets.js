/* The ticket pages: the acknowledge, assign, clear and reopen buttons, the
   note form, and deleting archived incidents. Every post is form-encoded
   from this origin; a 401 answer goes to the sign-in page, a failure shows
   its sentence in the page's status line, a success reloads the page.
   Texts reach the page through textContent only. */
(function () {
  "use strict";
  var AGAIN = "That didn\u2019t go through \u2014 try again.";
  var NOTE_AGAIN = "The note didn\u2019t save \u2014 try again.";

  function say(text) {
    var box = document.querySelector("[data-tk-msg]");
    if (box) {
      box.className = "st-result st-fail";
      box.textContent = text;
    } else {
      window.alert(text);
    }
  }

  function post(url, fields, button, failText) {
    var body = Object.keys(fields).map(function (k) {
      return encodeURIComponent(k) + "=" + encodeURIComponent(String(fields[k]));
    }).join("&");
    if (button) button.disabled = true;
    function fail() {
      if (button) button.disabled = false;
      say(failText || AGAIN);
    }
    window.fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded", "Accept": "application/json" },
      body: body
    }).then(function (r) {
      if (r.status === 401) {
        var login = document.body && document.body.getAttribute("data-nv-login");
        if (login) { window.location.href = login; return null; }
      }
      if (r.status < 200 || r.status > 299) { fail(); return null; }
      return r.text().then(function (text) {
        var answer = null;
        try { answer = JSON.parse(text); } catch (e) { answer = null; }
        if (!answer || !answer.ok) {
          if (button) button.disabled = false;
          say(answer && answer.message ? answer.message : (failText || AGAIN));
          return;
        }
        window.location.reload();
      });
    }, fail);
  }

  var actions = [
    ["data-tk-ack", "/api/ticket/ack", null],
    ["data-tk-assign", "/api/ticket/assign", null],
    ["data-tk-clear", "/api/ticket/clear",
     "Clear this incident? The alert leaves the working set \u2014 Reopen brings it back."],
    ["data-tk-reopen", "/api/ticket/reopen", null]
  ];

  document.addEventListener("click", function (e) {
    var t = e.target;
    if (!t || !t.closest) return;
    for (var i = 0; i < actions.length; i++) {
      var b = t.closest("[" + actions[i][0] + "]");
      if (!b) continue;
      if (actions[i][2] && !window.confirm(actions[i][2])) return;
      post(actions[i][1], { aid: b.getAttribute(actions[i][0]) }, b);
      return;
    }
    var send = t.closest("[data-tk-send]");
    if (send) {
      var field = document.querySelector("[data-tk-note]");
      var text = field ? field.value.replace(/^\s+|\s+$/g, "") : "";
      if (!text) { say("Write the note first."); return; }
      post("/api/ticket/comment", { aid: send.getAttribute("data-tk-send"), body: text }, send, NOTE_AGAIN);
      return;
    }
    var del = t.closest("[data-tk-archdel]");
    if (del) {
      var aid = del.getAttribute("data-tk-archdel");
      if (!window.confirm("Delete archived incident NV-" + aid +
          "? Its notes and timeline are deleted with it, and this can\u2019t be undone.")) return;
      post("/api/alert/archivedelete", { aids: aid }, del);
      return;
    }
    var all = t.closest("[data-tk-archdelall]");
    if (all) {
      var n = all.getAttribute("data-tk-archdelall");
      if (!window.confirm("Delete all " + n +
          " archived incidents? Their notes and timelines are deleted with them, and this can\u2019t be undone.")) return;
      post("/api/alert/archivedelete", {}, all);
    }
  });
})();
