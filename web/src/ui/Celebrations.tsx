import { useEffect } from "react";
import { celebrationKind, celebrationTitle } from "../lib/course";
import { courseStore, dismissCelebration, loadCourse, showAcademy } from "../state/course";
import { Button, ModalDialog } from "./controls";
import { useSlice } from "./hooks";

// What the learner just earned: a dialog for badges, levels, units and
// graduation; a short panel for a finished lesson; a chip for plain XP.
export function Celebrations() {
  const first = useSlice(courseStore, (s) => s.celebrations[0]);
  const course = useSlice(courseStore, (s) => s.course);
  const progress = useSlice(courseStore, (s) => s.progress);
  const kind = first ? celebrationKind(first.rewards) : null;
  const firstId = first?.id;
  useEffect(() => {
    if (firstId === undefined) return;
    if (kind === "none") return dismissCelebration(firstId);
    if (kind === "big") {
      if (!courseStore.getState().course) void loadCourse().catch(() => {});
      return;
    }
    const t = setTimeout(() => dismissCelebration(firstId), kind === "lesson" ? 3200 : 1700);
    return () => clearTimeout(t);
  }, [firstId, kind]);
  if (!first || kind === "none") return null;
  const r = first.rewards;
  if (kind === "chip")
    return (
      <div className="xp-chip" role="status">
        +{r.xp} XP {r.reasons[0] ?? ""}
      </div>
    );
  if (kind === "lesson")
    return (
      <div className="lesson-done" role="status">
        <strong>Lesson complete!</strong>
        <span>
          +{r.xp} XP · {r.reasons.join(" · ")}
        </span>
        <Button size="sm" onClick={() => dismissCelebration(first.id)}>
          Nice
        </Button>
      </div>
    );
  const badges = course ? course.units.map((u) => u.badge).concat(course.extraBadges) : [];
  const unitTitle = course?.units.find((u) => u.id === r.unitCompleted)?.title ?? null;
  return (
    <ModalDialog
      open
      onClose={() => dismissCelebration(first.id)}
      title={celebrationTitle(r, unitTitle)}
      description={r.graduated ? "Tavrel Bootcamp" : "Achievement unlocked"}
      width={460}
    >
      <div className="celebration">
        {r.badges.map((id) => {
          const b = badges.find((x) => x.id === id);
          return (
            <p key={id}>
              <strong>{b?.name ?? id}</strong> {b?.description}
            </p>
          );
        })}
        {r.levelUp !== null && r.levelUp !== undefined && (
          <p>
            Level {r.levelUp}
            {r.rankUp ? ` · you are now a ${r.rankUp}` : ""}
          </p>
        )}
        <p>
          +{r.xp} XP{progress ? ` · ${progress.xp.toLocaleString()} XP in total` : ""}
        </p>
        <div className="tool-row">
          {r.graduated && (
            <Button
              onClick={() => {
                dismissCelebration(first.id);
                void showAcademy({ kind: "badges" });
              }}
            >
              See your certificate
            </Button>
          )}
          <Button variant="primary" onClick={() => dismissCelebration(first.id)}>
            Awesome!
          </Button>
        </div>
      </div>
    </ModalDialog>
  );
}
