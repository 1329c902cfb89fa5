(function () {
  var sizes = { normal: "", large: "112.5%", xlarge: "125%" };
  var root = document.documentElement;
  function read() {
    var v = null;
    try { v = localStorage.getItem("nv.textsize"); } catch (e) {}
    return Object.prototype.hasOwnProperty.call(sizes, v) ? v : "normal";
  }
  function apply(v) {
    root.style.fontSize = sizes[v];
    var buttons = document.querySelectorAll("[data-textsize]");
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].setAttribute("aria-pressed", buttons[i].getAttribute("data-textsize") === v ? "true" : "false");
    }
  }
  root.classList.add("nv-ts-on");
  apply(read());
  document.addEventListener("DOMContentLoaded", function () {
    apply(read());
    var buttons = document.querySelectorAll("[data-textsize]");
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].addEventListener("click", function () {
        var v = this.getAttribute("data-textsize");
        if (!Object.prototype.hasOwnProperty.call(sizes, v)) v = "normal";
        try { localStorage.setItem("nv.textsize", v); } catch (e) {}
        apply(v);
      });
    }
  });
})();
