/* The sign-in page: posts the name and password to /api/login and goes to
   the dashboard on success, or shows why not. Without scripts the form posts
   itself (with "nojs") and the server answers with redirects instead. */
(function (global) {
  "use strict";

  var doc = global.document;
  var NV = global.NV || {};
  var FAILED = "Sign-in failed. Check the username and password.";
  var NO_ANSWER = "Sign-in could not be completed: the console did not answer. Try again.";

  /* The shared form poster when the console script offers one, else the
     same contract over fetch: callback(error, answer). */
  function postForm(url, fields, done) {
    if (typeof NV.postForm === "function") return NV.postForm(url, fields, done);
    var body = Object.keys(fields).map(function (k) {
      return encodeURIComponent(k) + "=" + encodeURIComponent(fields[k] == null ? "" : fields[k]);
    }).join("&");
    global.fetch(url, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/x-www-form-urlencoded", "Accept": "application/json" },
      body: body
    }).then(function (r) {
      if (r.status < 200 || r.status > 299) {
        var e = new Error("HTTP " + r.status);
        e.status = r.status;
        return r.text().then(function (t) {
          try { e.answer = t ? JSON.parse(t) : undefined; } catch (ignored) { e.answer = undefined; }
          throw e;
        }, function () { throw e; });
      }
      return r.text();
    }).then(function (t) { done(null, t ? JSON.parse(t) : undefined); }, function (e) { done(e); });
  }

  function serverText(answer, fallback) {
    if (typeof NV.serverText === "function") return NV.serverText(answer, fallback);
    return answer && typeof answer.message === "string" && answer.message !== "" ? answer.message : fallback;
  }

  function start() {
    var form = doc.getElementById("login-form");
    var user = doc.getElementById("login-username");
    var pass = doc.getElementById("login-password");
    var error = doc.getElementById("login-error");
    var button = doc.getElementById("login-submit");
    if (!form || !user || !pass || !error || !button) return;
    var label = button.textContent;

    form.addEventListener("submit", function (ev) {
      ev.preventDefault();
      error.textContent = "";
      user.removeAttribute("aria-invalid");
      pass.removeAttribute("aria-invalid");
      button.disabled = true;
      button.setAttribute("aria-busy", "true");
      button.textContent = "Signing in\u2026";
      postForm("/api/login", { username: user.value, password: pass.value }, function (err, answer) {
        if (!err && answer && answer.ok === true) {
          global.location.replace("/");
          return;
        }
        button.disabled = false;
        button.removeAttribute("aria-busy");
        button.textContent = label;
        /* A refusal (too many tries) says why in its own answer; only an
           answer that names no reason is a wrong name or password. */
        var said = err ? err.answer : answer;
        var message = serverText(said, "");
        if (message) {
          error.textContent = message;
        } else if (err && !said) {
          error.textContent = NO_ANSWER;
        } else {
          error.textContent = FAILED;
          user.setAttribute("aria-invalid", "true");
          pass.setAttribute("aria-invalid", "true");
        }
        pass.value = "";
        pass.focus();
      });
    });
  }

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", start);
  else start();
})(window);
