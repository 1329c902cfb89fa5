/* Dashboard page: refreshes every panel body from the page's API, keeps the
   card wrappers and the heat map's open sites, switches the heat map between
   latency and loss, and opens a site's rows in the heat map. On the list and
   the editor (no API) it only asks before a dashboard is deleted. */
(function () {
  'use strict';
  document.addEventListener('submit', function (ev) {
    var b = ev.submitter;
    if (!b || b.getAttribute('name') !== 'act' || b.value !== 'del') return;
    if (!window.confirm('Delete this dashboard? This cannot be undone.')) ev.preventDefault();
  });
  /* The one-time wallboard address, whole, ready to copy onto a screen. */
  var addresses = document.querySelectorAll('.dashw-value');
  for (var a = 0; a < addresses.length; a++) {
    var path = addresses[a].textContent;
    if (path.indexOf('/wall?t=') === 0) addresses[a].textContent = window.location.origin + path;
  }
  /* The editor: a row shows the fields its widget type reads; the others
     stay in the form, hidden, with their values. */
  var rows = document.querySelectorAll('[data-dash-row]');
  for (var r = 0; r < rows.length; r++) {
    (function (row) {
      var type = row.querySelector('[data-dash-type]');
      if (!type) return;
      var fit = function () {
        var labels = row.querySelectorAll('[data-dash-for]');
        for (var i = 0; i < labels.length; i++) {
          var types = ' ' + labels[i].getAttribute('data-dash-for') + ' ';
          /* an empty or unknown type shows every field */
          var known = (' ' + type.getAttribute('data-dash-type') + ' ').indexOf(' ' + type.value + ' ') >= 0 &&
            type.value !== '';
          labels[i].hidden = known && types.indexOf(' ' + type.value + ' ') < 0;
        }
      };
      type.addEventListener('change', fit);
    })(rows[r]);
  }
  var main = document.querySelector('[data-dash-api]');
  if (!main) return;
  var api = main.getAttribute('data-dash-api');
  if (!api) return;
  var heatMode = 'latency';
  var period = 30000;
  var busy = false;

  function panels() {
    var out = {};
    var list = document.querySelectorAll('[data-panel]');
    for (var i = 0; i < list.length; i++) {
      var key = list[i].getAttribute('data-panel');
      (out[key] = out[key] || []).push(list[i]);
    }
    return out;
  }

  function bodyHolder(el) {
    /* The builtin cards open with a hidden heading that is part of the card. */
    var h = el.firstElementChild;
    if (h && h.tagName === 'H2' && h.className.indexOf('nv-sr-only') >= 0) {
      var holder = el.querySelector(':scope > .nv-panel-body');
      if (!holder) {
        holder = document.createElement('div');
        holder.className = 'nv-panel-body';
        while (h.nextSibling) holder.appendChild(h.nextSibling);
        el.appendChild(holder);
      }
      return holder;
    }
    return el;
  }

  function openSites() {
    var out = [];
    var list = document.querySelectorAll('[data-site-toggle][aria-expanded="true"]');
    for (var i = 0; i < list.length; i++) out.push(list[i].getAttribute('aria-controls'));
    return out;
  }

  function reopen(ids) {
    var list = document.querySelectorAll('[data-site-toggle]');
    for (var i = 0; i < list.length; i++) {
      var id = list[i].getAttribute('aria-controls') || '';
      var block = document.getElementById(id);
      if (!block || ids.indexOf(id) < 0) continue;
      block.hidden = false;
      list[i].setAttribute('aria-expanded', 'true');
    }
  }

  function apply(data) {
    var open = openSites();
    var all = panels();
    for (var key in all) {
      if (!Object.prototype.hasOwnProperty.call(all, key)) continue;
      var html = data[key + '_html'];
      if (typeof html !== 'string') continue;
      for (var i = 0; i < all[key].length; i++) bodyHolder(all[key][i]).innerHTML = html;
    }
    reopen(open);
    main.setAttribute('data-refreshed', String(Date.now()));
  }

  function refresh() {
    if (busy) return;
    busy = true;
    var url = api + (heatMode === 'loss' ? (api.indexOf('?') >= 0 ? '&' : '?') + 'heat=loss' : '');
    var xhr = new XMLHttpRequest();
    xhr.open('GET', url, true);
    xhr.setRequestHeader('Accept', 'application/json');
    xhr.onload = function () {
      busy = false;
      if (xhr.status !== 200) return;
      try { apply(JSON.parse(xhr.responseText)); } catch (e) { /* a broken answer leaves the page as it is */ }
    };
    xhr.onerror = function () { busy = false; };
    xhr.send();
  }

  document.addEventListener('click', function (ev) {
    var t = ev.target;
    while (t && t !== document && !(t.hasAttribute && (t.hasAttribute('data-heat') || t.hasAttribute('data-site-toggle')))) t = t.parentNode;
    if (!t || t === document) return;
    if (t.hasAttribute('data-heat')) {
      heatMode = t.getAttribute('data-heat') === 'loss' ? 'loss' : 'latency';
      ev.preventDefault();
      refresh();
      return;
    }
    /* A site's button opens or closes the block of its device rows. */
    var block = document.getElementById(t.getAttribute('aria-controls') || '');
    if (!block) return;
    var open = t.getAttribute('aria-expanded') !== 'true';
    t.setAttribute('aria-expanded', open ? 'true' : 'false');
    block.hidden = !open;
    ev.preventDefault();
  });

  window.nvDashboardRefresh = refresh;
  window.setInterval(refresh, period);
})();
