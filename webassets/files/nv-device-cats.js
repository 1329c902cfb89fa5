// The device page's category chips: show the sensor rows of one category.
(function () {
  var strip = document.querySelector("[data-dd-catstrip]");
  if (!strip) return;
  strip.addEventListener("click", function (ev) {
    var chip = ev.target.closest ? ev.target.closest("[data-ddcat-btn]") : null;
    if (!chip || !strip.contains(chip)) return;
    var key = chip.getAttribute("data-ddcat-btn");
    var chips = strip.querySelectorAll("[data-ddcat-btn]");
    for (var i = 0; i < chips.length; i++) chips[i].setAttribute("aria-pressed", chips[i] === chip ? "true" : "false");
    var rows = document.querySelectorAll("li.dd-srow[data-ddcat]");
    for (var j = 0; j < rows.length; j++) {
      rows[j].hidden = !(key === "*" || rows[j].getAttribute("data-ddcat") === key);
    }
  });
})();
