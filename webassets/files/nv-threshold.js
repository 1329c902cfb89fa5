/* The threshold editor's value echo: beside the warning and critical
   inputs, "= " and the typed number as the console shows values of the
   sensor's unit (NV.fmtValue of the shared console script), emptied when
   the input is empty or not a finite number. Text only (textContent). */
(function () {
  "use strict";
  var NV = window.NV;
  var haveFmt = !!NV && typeof NV.fmtValue === "function";
  ["warn", "crit"].forEach(function (key) {
    var input = document.getElementById(key);
    var echo = document.querySelector('[data-thr-echo="' + key + '"]');
    if (!input || !echo) return;
    var unit = echo.getAttribute("data-thr-unit") || "";
    function update() {
      if (!haveFmt || input.value === "") {
        echo.textContent = "";
        return;
      }
      var v = parseFloat(input.value);
      echo.textContent = isFinite(v) ? "= " + NV.fmtValue(v, unit) : "";
    }
    input.addEventListener("input", update);
    input.addEventListener("change", update);
  });
})();
