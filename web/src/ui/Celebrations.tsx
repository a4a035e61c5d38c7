import { useEffect, useState } from "react";
import { celebrationKind, celebrationTitle } from "../lib/course";
import { courseStore, dismissCelebration, loadCourse, showAcademy } from "../state/course";
import { Button, ModalDialog } from "./controls";
import { BadgePicture, Confetti } from "./CoursePictures";
import { useSlice } from "./hooks";

// What the learner just earned: a dialog for badges, levels, units and
// graduation; a short panel for a finished lesson; a chip for plain XP.
export function Celebrations() {
  const first = useSlice(courseStore, (s) => s.celebrations[0]);
  const course = useSlice(courseStore, (s) => s.course);
  const progress = useSlice(courseStore, (s) => s.progress);
  const kind = first ? celebrationKind(first.rewards) : null;
  const firstId = first?.id;
  // A big celebration waits for the course (its unit and badge names) when it is not loaded
  // yet; one whose load failed shows with what it knows.
  const [courseTried, setCourseTried] = useState(false);
  useEffect(() => {
    if (firstId === undefined) return;
    if (kind === "none") return dismissCelebration(firstId);
    if (kind === "big") {
      if (!courseStore.getState().course)
        void loadCourse()
          .catch(() => {})
          .finally(() => setCourseTried(true));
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
      <>
        <Confetti key={first.id} pieces={90} />
        <div className="lesson-done" role="status">
          <strong>Lesson complete!</strong>
          <span>
            +{r.xp} XP · {r.reasons.join(" · ")}
          </span>
          <Button size="sm" onClick={() => dismissCelebration(first.id)}>
            Nice
          </Button>
        </div>
      </>
    );
  if (!course && !courseTried) return null;
  const badges = course ? course.units.map((u) => u.badge).concat(course.extraBadges) : [];
  const unitTitle = course?.units.find((u) => u.id === r.unitCompleted)?.title ?? r.unitCompleted ?? null;
  // The new badges appear one after another, 180 ms apart; smaller when there are more than two.
  const size = r.badges.length > 2 ? 88 : 120;
  return (
    <>
      <Confetti key={first.id} pieces={160} />
      <ModalDialog
        open
        onClose={() => dismissCelebration(first.id)}
        heading={r.graduated ? "Tavrel Bootcamp" : "Achievement unlocked"}
        title={celebrationTitle(r, unitTitle)}
        width={460}
        layer="celebration-layer"
      >
        <div className="celebration">
          <div className="celebration-badges">
            {r.badges.map((id, i) => {
              const b = badges.find((x) => x.id === id);
              return (
                <div key={id} className="celebration-badge" style={{ animationDelay: `${i * 180}ms` }}>
                  <BadgePicture id={id} size={size} />
                  <strong>{b?.name ?? id}</strong>
                  <span className="faint">{b?.description}</span>
                </div>
              );
            })}
          </div>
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
    </>
  );
}
