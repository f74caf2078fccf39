// Replays a mouse back or forward button press or release as a DOM MouseEvent on the element
// under the pointer, then, for a release the page did not cancel, moves in the history.
(function (e) {
  const target = document.elementFromPoint(e.x, e.y) || document.documentElement;
  const event = new MouseEvent(e.type, {
    bubbles: true,
    cancelable: true,
    composed: true,
    view: window,
    detail: e.detail,
    button: e.button,
    buttons: e.buttons,
    clientX: e.x,
    clientY: e.y,
    screenX: window.screenX + e.x,
    screenY: window.screenY + e.y,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
    shiftKey: e.shiftKey,
    altKey: e.altKey,
  });
  // The position is given in page terms as well, whatever the page's scroll offset.
  for (const name of ['x', 'y', 'layerX', 'layerY', 'pageX', 'pageY']) {
    Object.defineProperty(event, name, { value: name.endsWith('Y') || name === 'y' ? e.y : e.x });
  }
  const proceed = target.dispatchEvent(event);
  if (e.type === 'mouseup' && proceed) {
    if (e.button === 3) window.history.back();
    else if (e.button === 4) window.history.forward();
  }
})("__KESTROVA_BUTTON__")
