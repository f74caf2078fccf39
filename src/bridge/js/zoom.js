// Keyboard and wheel zoom of the page, when the window's settings ask for it.
(function () {
  let level = 1;
  function apply(next) {
    level = Math.min(10, Math.max(0.2, next));
    window.__WEBHOST_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: level });
  }
  window.addEventListener('keydown', (event) => {
    if (!event.ctrlKey) return;
    if (event.key === '-') apply(level - 0.2);
    else if (event.key === '=' || event.key === '+') apply(level + 0.2);
    else if (event.key === '0') apply(1);
  });
  window.addEventListener('mousewheel', (event) => {
    if (!event.ctrlKey) return;
    event.preventDefault();
    apply(event.deltaY < 0 ? level + 0.2 : level - 0.2);
  }, { passive: false });
})();
