// The pictures of the front end (drawn by scripts/draw-pictures.mjs): the course's badges and
// units, the documentation's illustrations and the start screen's picture. The build gives each
// file a served path; the map goes from its source name ("../../assets/academy/badge-graduate.webp")
// to that path.
const academy = import.meta.glob<string>("../../assets/academy/*.webp", { eager: true, query: "?url", import: "default" });
const docs = import.meta.glob<string>("../../assets/docs/*.webp", { eager: true, query: "?url", import: "default" });

export const pictureSources: Record<string, string> = { ...academy, ...docs };

const find = (folder: string, name: string): string | null => pictureSources[`../../assets/${folder}/${name}.webp`] ?? null;

// A badge's picture ("badge-" + its id), or null when the badge has none.
export const badgePicture = (id: string): string | null => find("academy", `badge-${id}`);

// A course unit's picture, found by the unit's id; the capstone uses the course's documentation
// picture.
export const unitPicture = (unitId: string): string | null => (unitId === "capstone" ? find("docs", "docs-academy") : find("academy", `unit-${unitId}`));

// A documentation picture by its name ("docs-hero", "docs-runner").
export const docsPicture = (name: string): string | null => find("docs", name);

export const welcomeArt = (): string | null => find("docs", "welcome-art");
