// The labels of the window and web view the page is shown in.
Object.defineProperty(window.__WEBHOST_INTERNALS__, 'metadata', {
  value: {
    currentWindow: { label: "__KESTROVA_WINDOW_LABEL__" },
    currentWebview: { label: "__KESTROVA_WEBVIEW_LABEL__" },
  },
});
