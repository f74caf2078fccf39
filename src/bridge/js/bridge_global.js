// The bridge global, and the flag that tells pages they run inside the program.
Object.defineProperty(window, 'isWebhost', { value: true });
if (!window.__WEBHOST_INTERNALS__) {
  Object.defineProperty(window, '__WEBHOST_INTERNALS__', { value: { plugins: {} } });
}
