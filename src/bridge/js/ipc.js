// window.ipc: the page's door to the native script message handler named "ipc".
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: (message) => window.webkit.messageHandlers['ipc'].postMessage(message),
  }),
});
