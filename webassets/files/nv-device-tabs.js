// The device page's open-device tabs: a "tabs=" list in the query is stored
// for the session; without one, a stored list is put back into the address.
(function () {
  var m = /[?&]tabs=([0-9,]+)/.exec(location.search);
  var key = "nv.devtabs";
  try {
    if (m) {
      sessionStorage.setItem(key, m[1]);
      return;
    }
    var list = sessionStorage.getItem(key);
    if (list && /^[0-9,]+$/.test(list)) {
      var q = location.search;
      location.replace(location.pathname + (q ? q + "&" : "?") + "tabs=" + list + location.hash);
    }
  } catch (e) {}
})();
