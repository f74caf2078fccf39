// The path module's constants.
Object.defineProperty(window.__WEBHOST_INTERNALS__.plugins, 'path', {
  value: { sep: "__KESTROVA_PATH_SEP__", delimiter: "__KESTROVA_PATH_DELIMITER__" },
});
