/* Shared helpers of the console pages: JSON requests to the console API and
   small DOM conveniences. Page scripts build on these; nothing here runs on
   its own. */
(function (global) {
  "use strict";

  var nv = global.nv || {};

  /* GET or POST to the console API; resolves with the parsed JSON answer.
     A 401 answer sends the browser to the sign-in page. */
  nv.api = function (path, form) {
    var opts = { credentials: "same-origin", headers: { "Accept": "application/json" } };
    if (form) {
      opts.method = "POST";
      opts.body = new URLSearchParams(form);
    }
    return fetch(path, opts).then(function (r) {
      if (r.status === 401) {
        global.location.href = "/login";
        throw new Error("signed out");
      }
      return r.json();
    });
  };

  /* Text content with HTML special characters escaped. */
  nv.esc = function (s) {
    return String(s == null ? "" : s)
      .replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
  };

  nv.$ = function (sel, root) { return (root || document).querySelector(sel); };
  nv.$$ = function (sel, root) { return Array.prototype.slice.call((root || document).querySelectorAll(sel)); };

  /* The asset set's version, as the page template filled it in. */
  nv.version = "{{V}}";

  global.nv = nv;
})(window);
