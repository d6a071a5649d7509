// The page's drag region: a press of the primary button on an element inside class "drag-region" and
// outside class "no-drag" moves the window, as the style sheet's -webkit-app-region asks of a web
// view that does not move windows itself.
(function () {
  "use strict";
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 1 || !(event.target instanceof Element)) return;
    if (!event.target.closest(".drag-region") || event.target.closest(".no-drag")) return;
    window.__ORVEL__.invoke("plugin:window|start_dragging").catch(() => {});
  });
})();
