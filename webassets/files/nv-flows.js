/* The flows page's script: the figures and heat maps are drawn here. */
(function () {
  'use strict';
})();
