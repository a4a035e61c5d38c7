import { useEffect, useRef, useState } from "react";
import { badgePicture } from "../lib/pictures";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import type { CourseOutline, ProgressSummary } from "../lib/course";
import { notify } from "../state/toasts";
import type { AcademySaveCertificateParams } from "../wire/generated";
import { Button } from "./controls";
import { pickSavePath } from "./platform";

const WIDTH = 1600;
const HEIGHT = 1130;
const SANS = 'system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif';
const SERIF = 'Georgia, "Times New Roman", serif';
const SITE = "tavrel.dev";

function picture(src: string | null): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    if (src === null) return resolve(null);
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

// Draws the graduation certificate; pictures that do not load are left out.
export async function drawCertificate(canvas: HTMLCanvasElement, course: CourseOutline, progress: ProgressSummary): Promise<void> {
  const g = canvas.getContext("2d");
  if (!g) return;
  const [icon, badge] = await Promise.all([picture("/icon.png"), picture(badgePicture("graduate"))]);
  const background = g.createLinearGradient(0, 0, WIDTH, HEIGHT);
  background.addColorStop(0, "#FDFBF6");
  background.addColorStop(1, "#F4EEE2");
  g.fillStyle = background;
  g.fillRect(0, 0, WIDTH, HEIGHT);
  g.strokeStyle = "#B8912E";
  g.lineWidth = 6;
  g.strokeRect(40, 40, 1520, 1050);
  g.strokeStyle = "#B3532F";
  g.lineWidth = 1.5;
  g.strokeRect(58, 58, 1484, 1014);
  if (icon) g.drawImage(icon, (WIDTH - 88) / 2, 110, 88, 88);

  const text = (t: string, font: string, color: string, y: number, x = WIDTH / 2, align: CanvasTextAlign = "center") => {
    g.font = font;
    g.fillStyle = color;
    g.textAlign = align;
    g.fillText(t, x, y);
  };
  text("TAVREL TRAINING BOOTCAMP", `600 26px ${SANS}`, "#B3532F", 250);
  text("Certificate of Completion", `italic 40px ${SERIF}`, "#6B665C", 330);
  text("Tavrel Bootcamp Graduate", `700 92px ${SERIF}`, "#1F1D1A", 450);

  g.strokeStyle = "#B8912E";
  g.lineWidth = 2;
  g.beginPath();
  g.moveTo(540, 505);
  g.lineTo(782, 505);
  g.moveTo(818, 505);
  g.lineTo(1060, 505);
  g.stroke();
  g.fillStyle = "#B8912E";
  g.beginPath();
  g.moveTo(800, 493);
  g.lineTo(812, 505);
  g.lineTo(800, 517);
  g.lineTo(788, 505);
  g.closePath();
  g.fill();

  text(
    `Completed all ${course.units.length} units and ${progress.completedLessons} hands-on lessons of the Tavrel Training Bootcamp:`,
    `28px ${SANS}`,
    "#1F1D1A",
    580,
  );
  text("networking, DNS, HTTP, APIs and auth, TLS, testing, real-time protocols, mocking and load testing.", `28px ${SANS}`, "#1F1D1A", 624);

  const figures: [number, string, string][] = [
    [500, `Level ${progress.level}`, progress.rank],
    [800, progress.xp.toLocaleString(), "XP earned"],
    [1100, String(progress.badges.length), "badges"],
  ];
  for (const [x, value, label] of figures) {
    text(value, `700 40px ${SANS}`, "#B3532F", 740, x);
    text(label, `500 22px ${SANS}`, "#6B665C", 776, x);
  }

  const date = progress.graduatedAt ? new Date(progress.graduatedAt) : new Date();
  text(date.toLocaleDateString(undefined, { dateStyle: "long" }), `500 26px ${SANS}`, "#1F1D1A", 940, 170, "left");
  g.strokeStyle = "#6B665C";
  g.lineWidth = 1;
  g.beginPath();
  g.moveTo(170, 958);
  g.lineTo(560, 958);
  g.stroke();
  text("Date", `20px ${SANS}`, "#6B665C", 990, 170, "left");
  if (badge) g.drawImage(badge, 1240, 820, 190, 190);
  text(SITE, `18px ${SANS}`, "#6B665C", 1042);
}

// Asks where to save the certificate and has the core write it there as a PNG image.
export async function saveCertificate(canvas: HTMLCanvasElement): Promise<void> {
  const path = await pickSavePath("Save your certificate", "Tavrel Bootcamp Graduate.png", [{ name: "PNG image", extensions: ["png"] }]);
  if (!path) return;
  if (!path.toLowerCase().endsWith(".png")) {
    notify("error", "Save it as a .png file", "The certificate is a PNG image.");
    return;
  }
  try {
    const png = canvas.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
    await apiClient.call("academy.saveCertificate", { path, png } satisfies AcademySaveCertificateParams);
    notify("success", "Certificate saved", path);
  } catch (error) {
    notify("error", "Could not save the certificate", errorText(error));
  }
}

export function Certificate({ course, progress }: { course: CourseOutline; progress: ProgressSummary }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (canvas.current) void drawCertificate(canvas.current, course, progress);
  }, [course, progress]);
  return (
    <section className="certificate" aria-label="Your certificate">
      <h2>Your certificate</h2>
      <canvas
        ref={canvas}
        width={WIDTH}
        height={HEIGHT}
        role="img"
        aria-label="Tavrel Bootcamp Graduate certificate"
        style={{ width: "100%", height: "auto" }}
      />
      <Button
        loading={saving}
        onClick={() => {
          if (!canvas.current) return;
          setSaving(true);
          void saveCertificate(canvas.current).finally(() => setSaving(false));
        }}
      >
        Save as image
      </Button>
    </section>
  );
}
