/* Small fills for older browsers the console still meets: Element.matches,
   Element.closest, NodeList.forEach and String.prototype.startsWith. Each
   is added only when the browser lacks it. */
(function (global) {
  "use strict";
  var E = global.Element && global.Element.prototype;
  if (E && !E.matches) E.matches = E.msMatchesSelector || E.webkitMatchesSelector;
  if (E && !E.closest) {
    E.closest = function (sel) {
      for (var el = this; el && el.nodeType === 1; el = el.parentElement) {
        if (el.matches(sel)) return el;
      }
      return null;
    };
  }
  if (global.NodeList && !global.NodeList.prototype.forEach) {
    global.NodeList.prototype.forEach = Array.prototype.forEach;
  }
  if (!String.prototype.startsWith) {
    String.prototype.startsWith = function (s, at) {
      at = at || 0;
      return this.substr(at, s.length) === s;
    };
  }
})(window);
