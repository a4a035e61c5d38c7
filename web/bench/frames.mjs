// Frame times gathered by the page between start and stop, for the benchmarks.
export function frameRecorder(page) {
  return {
    start: () =>
      page.evaluate(() => {
        window.__frames = [];
        let last = performance.now();
        const tick = (t) => {
          window.__frames.push(t - last);
          last = t;
          if (window.__frames) window.__raf = requestAnimationFrame(tick);
        };
        window.__raf = requestAnimationFrame(tick);
      }),
    stop: () =>
      page.evaluate(() => {
        cancelAnimationFrame(window.__raf);
        const f = window.__frames;
        window.__frames = null;
        return f;
      }),
  };
}

export const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
export const round = (x) => Math.round(x * 10) / 10;
