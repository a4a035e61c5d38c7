// The level ring fills from empty to the level's fraction, and follows a change, over 0.8 s.
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ProgressSummary } from "../src/lib/course";
import { LevelRing } from "../src/ui/AcademyView";

afterEach(cleanup);

const progress = (xp: number) => ({ level: 2, xp, levelXp: 100, nextLevelXp: 200 }) as ProgressSummary;

describe("level ring", () => {
  it("grows its fill from empty, animated, and follows a change of XP", async () => {
    const view = render(<LevelRing progress={progress(150)} size={64} />);
    expect(view.getByRole("img", { name: "Level 2" })).toBeTruthy();
    const fill = view.container.querySelectorAll("circle")[1]!;
    const c = 2 * Math.PI * ((64 - 5 - 1 / 3) / 2);
    const offset = () => Number(fill.getAttribute("stroke-dashoffset"));
    expect(offset()).toBeCloseTo(c, 3);
    expect(fill.style.transition).toContain("0.8s");
    await waitFor(() => expect(offset()).toBeCloseTo(c / 2, 3));
    view.rerender(<LevelRing progress={progress(175)} size={64} />);
    await waitFor(() => expect(offset()).toBeCloseTo(c / 4, 3));
  });
});
