// The course's pictures on the page, and the confetti of its celebrations.
import { useEffect, useRef } from "react";
import { badgePicture, unitPicture } from "../lib/pictures";

// A badge's picture at `size` pixels: grey and half transparent until earned, an empty circle
// when the badge has no picture.
export function BadgePicture({ id, size, earned = true, label }: { id: string; size: number; earned?: boolean; label?: string }) {
  const src = badgePicture(id);
  const style = { width: size, height: size };
  const className = `badge-picture ${earned ? "" : "unearned"}`;
  if (!src)
    return (
      <span
        className={`${className} badge-placeholder`}
        style={style}
        role={label ? "img" : undefined}
        aria-label={label}
        aria-hidden={label ? undefined : true}
      />
    );
  return <img className={className} src={src} style={style} width={size} height={size} alt={label ?? ""} draggable={false} />;
}

// A course unit's picture, found by the unit's id.
export function UnitPicture({ unitId, size, className = "" }: { unitId: string; size: number; className?: string }) {
  const src = unitPicture(unitId);
  if (!src) return null;
  return <img className={`unit-picture ${className}`} src={src} style={{ width: size, height: size }} width={size} height={size} alt="" draggable={false} />;
}

export const confettiColours = ["#D97757", "#E0B03A", "#3A9A5B", "#2E6FB5", "#B8478F", "#2F8F8B", "#F2E6D8"];

export interface ConfettiPiece {
  x: number;
  y: number;
  vx: number;
  vy: number;
  rotation: number;
  spin: number;
  size: number;
  colour: string;
}

// The pieces of one burst over a window of `width` × `height`: around the middle (within 15 % of
// the width either side of the centre, at 32 % of the height), flying sideways up to 7 and
// upwards 4 to 17 pixels a frame, turned at random, 5 to 11 pixels wide.
export function confettiPieces(count: number, width: number, height: number, random: () => number = Math.random): ConfettiPiece[] {
  return Array.from({ length: count }, () => ({
    x: width / 2 + (random() * 2 - 1) * 0.15 * width,
    y: height * 0.32,
    vx: (random() * 2 - 1) * 7,
    vy: -(4 + random() * 13),
    rotation: random() * Math.PI * 2,
    spin: (random() * 2 - 1) * 0.3,
    size: 5 + random() * 6,
    colour: confettiColours[Math.floor(random() * confettiColours.length) % confettiColours.length],
  }));
}

// One frame: gravity adds 0.42 to the downward speed, the air takes 1.5 % of the sideways one.
export function stepPiece(p: ConfettiPiece): void {
  p.vy += 0.42;
  p.vx *= 0.985;
  p.x += p.vx;
  p.y += p.vy;
  p.rotation += p.spin;
}

// The canvas's opacity at `ms` after the start: whole until 1.4 s, then fading out over 0.8 s.
export const confettiAlpha = (ms: number) => (ms < 1400 ? 1 : Math.max(0, 1 - (ms - 1400) / 800));
const CONFETTI_MS = 2200;

export const prefersReducedMotion = () => typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;

// A burst of `pieces` over the whole window; nothing when the user prefers reduced motion. The
// canvas is drawn at the device pixel ratio (at most 2) and cleared when the burst is over.
export function Confetti({ pieces }: { pieces: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const still = prefersReducedMotion();
  useEffect(() => {
    const el = canvas.current;
    const g = el?.getContext?.("2d");
    if (still || !el || !g) return;
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    const width = window.innerWidth;
    const height = window.innerHeight;
    el.width = Math.round(width * ratio);
    el.height = Math.round(height * ratio);
    const all = confettiPieces(pieces, width, height);
    const start = performance.now();
    let frame = 0;
    const draw = (now: number) => {
      const ms = now - start;
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, el.width, el.height);
      if (ms >= CONFETTI_MS) return;
      g.globalAlpha = confettiAlpha(ms);
      for (const p of all) {
        stepPiece(p);
        g.setTransform(ratio, 0, 0, ratio, 0, 0);
        g.translate(p.x, p.y);
        g.rotate(p.rotation);
        g.fillStyle = p.colour;
        g.fillRect(-p.size / 2, -p.size / 4, p.size, p.size / 2);
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, el.width, el.height);
    };
  }, [pieces, still]);
  if (still) return null;
  return <canvas ref={canvas} className="confetti" data-pieces={pieces} aria-hidden />;
}
