// The three charts of a load run (throughput, latency, users or in flight),
// drawn with uPlot on canvas. They share one hover position, shade the
// warm-up, thin each series to about one point per pixel and keep the axes of
// the load helpers (rounded maximum, time steps).
import { useEffect, useRef } from "react";
import type uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { compactNumber, downsampleMinMax, formatLatency, formatPlain, formatRate, niceMax, tickLabel, timeTicks } from "../lib/load";
import type { LoadTimePoint } from "../wire/generated";

export interface ChartSeries {
  // The legend's word, and the series' own name (the hover tooltip's) when it differs.
  label: string;
  name?: string;
  key: keyof LoadTimePoint;
  color: string;
  area?: boolean;
  dashed?: boolean;
}
export interface ChartSpec {
  title: string;
  name: string;
  series: ChartSeries[];
  unit: "rate" | "ms" | "count";
}

const HEIGHT = 150;

function tipOf(u: uPlot): HTMLDivElement {
  let tip = u.over.querySelector<HTMLDivElement>(".load-chart-tip");
  if (!tip) {
    tip = document.createElement("div");
    tip.className = "load-chart-tip";
    u.over.appendChild(tip);
  }
  return tip;
}
let loadedUPlot: typeof uPlot | null = null;
const PX_PER_LABEL = 90;

export function loadChartSpecs(arrivalRate: boolean): ChartSpec[] {
  return [
    {
      title: "Throughput",
      name: "Requests per second over time",
      unit: "rate",
      series: [
        { label: "Requests/s", name: "Requests", key: "rps", color: "accent", area: true },
        ...(arrivalRate ? [{ label: "Target", name: "Target rate", key: "target" as const, color: "muted", dashed: true }] : []),
        { label: "Errors/s", name: "Errors", key: "errors", color: "danger" },
      ],
    },
    {
      title: "Latency (ms)",
      name: "Latency percentiles over time",
      unit: "ms",
      series: [
        { label: "p50", key: "p50", color: "info" },
        { label: "p95", key: "p95", color: "warning" },
        { label: "p99", key: "p99", color: "danger" },
      ],
    },
    {
      title: arrivalRate ? "In flight" : "Users",
      name: arrivalRate ? "Requests in flight over time" : "Active and target users over time",
      unit: "count",
      series: [
        { label: arrivalRate ? "In flight" : "Active", key: "active", color: "success", area: true },
        ...(arrivalRate ? [] : [{ label: "Target", key: "target" as const, color: "muted", dashed: true }]),
      ],
    },
  ];
}

const formatValue = (unit: ChartSpec["unit"], v: number | null | undefined) =>
  v === null || v === undefined || !Number.isFinite(v) ? "–" : unit === "ms" ? formatLatency(v) : unit === "rate" ? formatRate(v) : formatPlain(v);

const seriesName = (s: ChartSeries) => s.name ?? s.label;

// The hover tooltip of the point at `i`: its time, then each series by its name with its value.
export function chartTooltip(spec: ChartSpec, seconds: number[], values: (number | null | undefined)[][], i: number): string {
  return [tickLabel(seconds[i]), ...spec.series.map((s, k) => `${seriesName(s)} ${formatValue(spec.unit, values[k]?.[i])}`)].join("\n");
}

// The rows to draw for a chart `width` pixels wide: per series the lowest and
// highest value of each slice, merged into one set of seconds.
export function thinPoints(points: LoadTimePoint[], keys: (keyof LoadTimePoint)[], width: number): LoadTimePoint[] {
  if (points.length <= 2 * Math.max(1, width)) return points;
  const xs = points.map((p) => p.second);
  const keep = new Set<number>();
  for (const key of keys)
    for (const i of downsampleMinMax(
      xs,
      points.map((p) => p[key] ?? NaN),
      Math.max(1, width),
    ))
      keep.add(i);
  return [...keep].sort((a, b) => a - b).map((i) => points[i]);
}

// The point nearest in time to `second`, within the larger of 2 seconds and a hundredth of the range.
export function nearestPoint(seconds: number[], second: number, range: number): number | null {
  let best = -1;
  for (let i = 0; i < seconds.length; i++) if (best < 0 || Math.abs(seconds[i] - second) < Math.abs(seconds[best] - second)) best = i;
  if (best < 0 || Math.abs(seconds[best] - second) > Math.max(2, range / 100)) return null;
  return best;
}

function cssColor(el: Element, name: string): string {
  return getComputedStyle(el).getPropertyValue(`--${name}`).trim() || "#888";
}

export function LoadChart({
  spec,
  points,
  plannedSecs,
  warmUpSecs,
  syncKey,
  width,
}: {
  spec: ChartSpec;
  points: LoadTimePoint[];
  plannedSecs: number;
  warmUpSecs: number;
  syncKey: string;
  width: number;
}) {
  const box = useRef<HTMLDivElement | null>(null);
  const plot = useRef<uPlot | null>(null);
  const shape = useRef("");
  const last = points.length ? points[points.length - 1] : null;
  const drawWidth = Math.max(120, width);
  const xMax = Math.max(plannedSecs, last?.second ?? 0, 1);

  useEffect(() => {
    const el = box.current;
    if (!el || !points.length) return;
    let cancelled = false;
    const draw = (UPlot: typeof uPlot) => {
      if (cancelled) return;
      const shown = thinPoints(
        points,
        spec.series.map((s) => s.key),
        drawWidth - 50,
      );
      const data: uPlot.AlignedData = [shown.map((p) => p.second), ...spec.series.map((s) => shown.map((p) => p[s.key]))];
      let yMax = 0;
      for (const s of spec.series) for (const p of shown) yMax = Math.max(yMax, p[s.key] || 0);
      const top = niceMax(yMax);
      const key = `${drawWidth}:${xMax}:${top}:${warmUpSecs}:${document.documentElement.dataset.theme ?? ""}`;
      if (plot.current && shape.current === key && el.contains(plot.current.root)) {
        // The scales are fixed by the options, but the drawn window of points is only widened
        // when the scales are reset: without it the chart would stop at the seconds it began with.
        plot.current.setData(data);
        return;
      }
      plot.current?.destroy();
      shape.current = key;
      const muted = cssColor(el, "faint");
      const grid = cssColor(el, "border");
      const labelsFit = Math.max(2, Math.floor((drawWidth - 50) / PX_PER_LABEL));
      plot.current = new UPlot(
        {
          width: drawWidth,
          height: HEIGHT,
          padding: [8, 10, 0, 0],
          legend: { show: false },
          cursor: { sync: { key: syncKey }, points: { size: 6 }, drag: { x: false, y: false } },
          scales: { x: { time: false, range: [0, xMax] }, y: { range: [0, top] } },
          axes: [
            {
              stroke: muted,
              grid: { show: false },
              ticks: { show: false },
              size: 20,
              splits: () => timeTicks(xMax, labelsFit),
              values: (_u, ticks) => ticks.map(tickLabel),
            },
            {
              stroke: muted,
              size: 40,
              splits: () => [0, top / 2, top],
              values: (_u, ticks) => ticks.map(compactNumber),
              grid: { stroke: grid, width: 1, dash: [3, 3] },
              ticks: { show: false },
            },
          ],
          series: [
            {},
            ...spec.series.map((s) => {
              const color = cssColor(el, s.color);
              return {
                label: seriesName(s),
                stroke: color,
                width: 1.5,
                points: { show: false },
                ...(s.area ? { fill: `${color}33` } : {}),
                ...(s.dashed ? { dash: [5, 4] } : {}),
              };
            }),
          ],
          hooks: {
            setCursor: [
              (u: uPlot) => {
                const tip = tipOf(u);
                const left = u.cursor.left ?? -1;
                const xs = u.data[0] as number[];
                const i = left < 0 ? null : nearestPoint(xs, u.posToVal(left, "x"), xMax);
                if (i === null) return void (tip.style.display = "none");
                tip.textContent = chartTooltip(spec, xs, u.data.slice(1) as (number | null)[][], i);
                tip.style.display = "block";
                tip.style.left = `${Math.min(u.over.clientWidth - 120, Math.max(0, u.valToPos(xs[i], "x") + 8))}px`;
              },
            ],
            // The zero line is solid; the half and full lines stay dashed.
            drawAxes: [
              (u: uPlot) => {
                const { ctx } = u;
                const y = Math.round(u.valToPos(0, "y", true)) + 0.5;
                ctx.save();
                ctx.strokeStyle = grid;
                ctx.lineWidth = devicePixelRatio;
                ctx.beginPath();
                ctx.moveTo(u.bbox.left, y);
                ctx.lineTo(u.bbox.left + u.bbox.width, y);
                ctx.stroke();
                ctx.restore();
              },
            ],
            drawClear: [
              (u: uPlot) => {
                if (!(warmUpSecs > 0)) return;
                const { ctx } = u;
                const x0 = u.valToPos(0, "x", true);
                const x1 = u.valToPos(Math.min(warmUpSecs, xMax), "x", true);
                ctx.save();
                ctx.fillStyle = `${muted}22`;
                ctx.fillRect(x0, u.bbox.top, x1 - x0, u.bbox.height);
                if (x1 - x0 >= 48 * devicePixelRatio) {
                  ctx.fillStyle = muted;
                  ctx.textAlign = "left";
                  ctx.textBaseline = "alphabetic";
                  ctx.font = `${10 * devicePixelRatio}px sans-serif`;
                  ctx.fillText("warm-up", x0 + 4 * devicePixelRatio, u.bbox.top + 12 * devicePixelRatio);
                }
                ctx.restore();
              },
            ],
          },
        },
        data,
        el,
      );
    };
    // Once loaded, the charts redraw in the same task as the snapshot that changed them.
    // Without a canvas (a test's page) a chart stays empty; its legend still reads.
    const safely = (UPlot: typeof uPlot) => {
      try {
        draw(UPlot);
      } catch {
        plot.current = null;
      }
    };
    if (loadedUPlot) safely(loadedUPlot);
    else
      void import("uplot").then(
        (m) => {
          loadedUPlot = m.default;
          safely(m.default);
        },
        () => {},
      );
    return () => {
      cancelled = true;
    };
  }, [points, spec, drawWidth, xMax, warmUpSecs, syncKey]);

  useEffect(
    () => () => {
      plot.current?.destroy();
      plot.current = null;
    },
    [],
  );

  return (
    <section className="load-chart">
      <header className="load-chart-head">
        <h4>{spec.title}</h4>
        <ul className="load-legend">
          {spec.series.map((s) => (
            <li key={s.label}>
              <span className={`legend-mark ${s.dashed ? "dashed" : ""}`} style={{ borderColor: `var(--${s.color})` }} aria-hidden />
              {s.label}
              {!s.dashed && last ? ` ${formatValue(spec.unit, last[s.key])}` : ""}
            </li>
          ))}
        </ul>
      </header>
      {points.length ? (
        <div className="load-chart-plot" role="img" aria-label={spec.name} ref={box} />
      ) : (
        <p className="faint load-chart-empty" role="img" aria-label={spec.name}>
          The chart starts after the first second
        </p>
      )}
    </section>
  );
}
