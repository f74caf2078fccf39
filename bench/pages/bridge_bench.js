// The bridge benchmark, run in a page. `call(kind, size)` sends one call and resolves with its
// answer; the same body drives our bridge and the bare echo program, so the figures compare.
(async function (call, paths) {
  const results = {};
  const tiny = async (path) => {
    for (let i = 0; i < 50; ++i) await call(path, 'tiny', 0);  // warm up
    const n = 2000;
    const start = performance.now();
    for (let i = 0; i < n; ++i) await call(path, 'tiny', 0);
    return n / ((performance.now() - start) / 1000);
  };
  const large = async (path, size, rounds) => {
    await call(path, 'large', size);
    const start = performance.now();
    let bytes = 0;
    for (let i = 0; i < rounds; ++i) bytes += await call(path, 'large', size);
    return bytes / 1e6 / ((performance.now() - start) / 1000);
  };
  for (const path of paths) {
    results[path + ' tiny round trips/s'] = await tiny(path);
    results[path + ' 1 MiB answers MB/s'] = await large(path, 1 << 20, 20);
    results[path + ' 16 MiB answers MB/s'] = await large(path, 16 << 20, 4);
  }
  return results;
})
