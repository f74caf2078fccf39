// The bridge benchmark, run in a page. `call(path, kind, size)` sends one call over `path` and
// resolves with the answer's length in bytes ("tiny" answers null, "large" that many bytes);
// the same body drives our bridge and the bare program, so the figures compare.
//   mode "goals":  tiny round trips, 1 MiB and 16 MiB answers, and a burst of 10,000 calls,
//                  on every path
//   mode "sweep":  round trips over answer sizes from 16 B to 64 MiB in powers of 4
//   mode "calls":  `count` tiny calls, 100 in flight at a time (the long session)
(async function (call, paths, mode, count) {
  const results = {};
  // Calls of one size until both at least `minCalls` are made and `minMs` has passed.
  const measure = async (path, kind, size, minCalls, minMs) => {
    await call(path, kind, size);  // warm up: the first call pays for connections and caches
    let calls = 0, bytes = 0;
    const start = performance.now();
    while (calls < minCalls || performance.now() - start < minMs) {
      bytes += await call(path, kind, size);
      ++calls;
    }
    const seconds = (performance.now() - start) / 1000;
    return { perSecond: calls / seconds, mbPerSecond: bytes / 1e6 / seconds };
  };
  if (mode === 'goals') {
    // Every path warmed up before any is measured: the first one would pay for the engine's
    // warm-up otherwise.
    for (const path of paths) for (let i = 0; i < 300; ++i) await call(path, 'tiny', 0);
    for (const path of paths) {
      results[path + ' tiny round trips/s'] = (await measure(path, 'tiny', 0, 1000, 0)).perSecond;
      results[path + ' 1 MiB answers MB/s'] = (await measure(path, 'large', 1 << 20, 20, 0)).mbPerSecond;
      results[path + ' 16 MiB answers MB/s'] = (await measure(path, 'large', 16 << 20, 4, 0)).mbPerSecond;
    }
    // Ten thousand calls at once: how fast the answers come, and how long the page's own
    // 5 ms timer waits at worst while they come in (once the page has sent them all).
    for (const path of paths) {
      let worst = 0, last = performance.now();
      const timer = setInterval(() => {
        const now = performance.now();
        worst = Math.max(worst, now - last - 5);
        last = now;
      }, 5);
      const start = performance.now();
      const calls = [];
      for (let i = 0; i < 10000; ++i) calls.push(call(path, 'tiny', 0));
      worst = 0;
      last = performance.now();
      await Promise.all(calls);
      const seconds = (performance.now() - start) / 1000;
      clearInterval(timer);
      results[path + ' burst of 10,000 calls/s'] = 10000 / seconds;
      results['page stall, ' + path + ' burst of 10,000 answers (ms)'] = worst;
    }
  } else if (mode === 'sweep') {
    for (const path of paths) for (let i = 0; i < 300; ++i) await call(path, 'tiny', 0);
    for (const path of paths) {
      for (let size = 16; size <= 64 << 20; size *= 4) {
        const figures = await measure(path, 'large', size, size >= 16 << 20 ? 2 : 3, 200);
        results[path + ' ' + size + ' B round trip ms'] = 1000 / figures.perSecond;
        results[path + ' ' + size + ' B MB/s'] = figures.mbPerSecond;
      }
    }
  } else if (mode === 'calls') {
    const inFlight = 100;
    let sent = 0;
    const worker = async () => {
      while (sent < count) {
        ++sent;
        await call(paths[0], 'tiny', 0);
      }
    };
    const workers = [];
    for (let i = 0; i < inFlight; ++i) workers.push(worker());
    await Promise.all(workers);
    results.calls = sent;
  }
  return results;
})
