import { ChevronRight, Clock, Flame } from "lucide-react";
import { BadgePicture, UnitPicture } from "./CoursePictures";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { errorText } from "../bridge/rpc";
import {
  allBadges,
  lessonFacts,
  levelFraction,
  nextLesson,
  quizScoreLine,
  streakLabel,
  testOutPassMark,
  unitLabel,
  type CourseOutline,
  type CourseUnit,
  type LessonPage,
  type ProgressSummary,
} from "../lib/course";
import {
  courseStore,
  getLesson,
  markLessonRead,
  openLabGuide,
  resetBootcamp,
  setMode,
  showAcademy,
  showHome,
  showLesson,
  startLab,
  startTestOut,
  stopLab,
  submitQuiz,
  submitTestOut,
} from "../state/course";
import { notify } from "../state/toasts";
import { Badge, Button, DropdownMenu, EmptyState, Spinner } from "./controls";
import { useSlice } from "./hooks";
import { Certificate } from "./Certificate";
import { LessonInlineText, LessonText } from "./LessonText";
import { stepPreview } from "../lib/stepPreview";
import type { QuestionResult, QuizResult } from "../wire/generated";

// Text in a unit's colour.
function unitText(color: string): { className: string; style: CSSProperties } {
  return { className: "unit-text", style: { color } };
}

export function LevelRing({ progress, size = 64 }: { progress: ProgressSummary; size?: number }) {
  const stroke = Math.max(4, size / 12);
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  // The fill grows from empty to the level's fraction, and follows each change, over 0.8 s.
  const fraction = levelFraction(progress);
  const [shown, setShown] = useState(0);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setShown(fraction));
    return () => cancelAnimationFrame(frame);
  }, [fraction]);
  return (
    <svg width={size} height={size} role="img" aria-label={`Level ${progress.level}`} className="level-ring">
      <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke="var(--border)" strokeWidth={stroke} />
      <circle
        cx={size / 2}
        cy={size / 2}
        r={r}
        fill="none"
        stroke="var(--accent)"
        strokeWidth={stroke}
        strokeDasharray={c}
        strokeDashoffset={c * (1 - shown)}
        style={{ transition: "stroke-dashoffset 0.8s ease-out" }}
        transform={`rotate(-90 ${size / 2} ${size / 2})`}
      />
      <text x="50%" y="45%" textAnchor="middle" fontSize={size / 6} fill="currentColor">
        Lvl
      </text>
      <text x="50%" y="70%" textAnchor="middle" fontSize={size / 4} fill="currentColor" fontWeight={600}>
        {progress.level}
      </text>
    </svg>
  );
}

function ProgressBar({ fraction, color, label }: { fraction: number; color?: string; label: string }) {
  const pct = Math.round(Math.min(1, Math.max(0, fraction)) * 100);
  return (
    <div className="progress-bar" role="progressbar" aria-label={label} aria-valuenow={pct} aria-valuemin={0} aria-valuemax={100}>
      <div style={{ width: `${pct}%`, background: color ?? "var(--accent)" }} />
    </div>
  );
}

// The full-window course page while the academy is shown.
export function AcademyView() {
  const course = useSlice(courseStore, (s) => s.course);
  const progress = useSlice(courseStore, (s) => s.progress);
  const page = useSlice(courseStore, (s) => s.page);
  if (!course || !progress) return <Spinner />;
  return (
    <main className="course-view">
      {page.kind === "lesson" ? (
        <LessonView id={page.id} course={course} progress={progress} />
      ) : page.kind === "testOut" ? (
        <TestOutView unitId={page.unit} course={course} />
      ) : page.kind === "badges" ? (
        <BadgesView course={course} progress={progress} />
      ) : (
        <HomeView course={course} progress={progress} />
      )}
    </main>
  );
}

function HomeView({ course, progress }: { course: CourseOutline; progress: ProgressSummary }) {
  const next = nextLesson(course, progress);
  const started = progress.completedLessons > 0 || !!progress.lastLesson;
  const lessonState = new Map(progress.lessons.map((l) => [l.id, l]));
  // Each unit row opens and closes on its own; at first only the next lesson's unit is open.
  const [open, setOpen] = useState<ReadonlySet<string>>(() => {
    const first = next?.unit.id ?? course.units[0]?.id;
    return new Set(first === undefined ? [] : [first]);
  });
  const toggleUnit = (id: string) =>
    setOpen((now) => {
      const after = new Set(now);
      if (!after.delete(id)) after.add(id);
      return after;
    });
  const badges = allBadges(course);
  const graduated = !!progress.graduatedAt;
  const isNew = next ? lessonState.get(next.lesson.id)?.new === true : false;
  return (
    <div className="course-home">
      <header className="course-header">
        <LevelRing progress={progress} size={72} />
        <div>
          <h1>Training Bootcamp</h1>
          <p className="faint">{progress.rank}</p>
          <ProgressBar label="Level progress" fraction={(progress.xp - progress.levelXp) / Math.max(1, progress.nextLevelXp - progress.levelXp)} />
          <span className="faint">
            {progress.xp.toLocaleString()} / {progress.nextLevelXp.toLocaleString()} XP
          </span>
        </div>
        <div className="course-figures">
          <span className={progress.activeToday ? "tone-warning-text" : undefined} data-testid="streak">
            <Flame size={14} aria-hidden style={{ verticalAlign: "-2px" }} /> <strong>{progress.streak}</strong>{" "}
            {streakLabel(progress.streak, progress.activeToday)}
          </span>
          <span>
            <strong>
              {progress.completedLessons}/{progress.totalLessons}
            </strong>{" "}
            lessons
          </span>
          <button type="button" className="link-btn" onClick={() => void showAcademy({ kind: "badges" })}>
            <strong>
              {progress.badges.length}/{badges.length}
            </strong>{" "}
            badges
          </button>
          <DropdownMenu
            align="end"
            trigger={
              <button type="button" className="icon-btn" aria-label="Academy menu" title="Academy menu">
                ⋯
              </button>
            }
            items={[
              { label: "Badges and certificate", onSelect: () => void showAcademy({ kind: "badges" }) },
              { label: "Open the workbench", onSelect: () => void setMode("workbench") },
              { separator: true },
              { label: "Reset Bootcamp workspace…", onSelect: () => void resetBootcamp() },
            ]}
          />
        </div>
      </header>
      <LabInProgress />
      {graduated && (
        <section className="course-card graduate-card">
          <BadgePicture id="graduate" size={72} />
          <strong>You graduated from the Bootcamp!</strong>
          <p>Your certificate is ready. Keep practising: every lab can be done again.</p>
          <Button onClick={() => void showAcademy({ kind: "badges" })}>View certificate</Button>
        </section>
      )}
      {next && (!graduated || progress.newLessons > 0) && (
        <section className="course-card next-lesson" style={{ borderColor: next.unit.color }} aria-label="Next lesson">
          <span {...unitText(next.unit.color)} data-testid="next-lesson-line">
            {isNew ? "New lesson" : started ? "Continue" : "Start here"} · {next.unit.title}
          </span>
          <h2>{next.lesson.title}</h2>
          <p>{next.lesson.summary}</p>
          <p className="faint">
            <LessonFacts lesson={next.lesson} />
          </p>
          <Button variant="primary" onClick={() => showLesson(next.lesson.id)}>
            {isNew ? "Start the new lesson" : started ? "Continue" : "Start the Bootcamp"}
          </Button>
          <UnitPicture unitId={next.unit.id} size={112} className="next-lesson-picture" />
        </section>
      )}
      <h2>Course map</h2>
      {course.units.map((u, position) => {
        const done = u.lessons.filter((l) => lessonState.get(l.id)?.completed).length;
        const fresh = u.lessons.filter((l) => lessonState.get(l.id)?.new).length;
        const unitDone = progress.units.includes(u.id);
        const expanded = open.has(u.id);
        return (
          <section key={u.id} className="unit-row" style={{ borderLeftColor: u.color }}>
            <button type="button" className="unit-head" aria-expanded={expanded} onClick={() => toggleUnit(u.id)}>
              <span className="unit-picture-tint" style={{ background: `color-mix(in srgb, ${u.color} 18%, transparent)` }}>
                <UnitPicture unitId={u.id} size={56} />
              </span>
              <span className="unit-head-text">
                <span className="section-title">
                  {unitLabel(u, position)}
                  {unitDone && " Done"}
                </span>
                {fresh > 0 && <Badge>{fresh === 1 ? "1 new lesson" : `${fresh} new lessons`}</Badge>}
                <strong>{u.title}</strong>
                <span className="faint">{u.summary}</span>
                <span className="faint">
                  {done}/{u.lessons.length} lessons
                </span>
                <ProgressBar label={`${u.title} progress`} fraction={done / Math.max(1, u.lessons.length)} color={u.color} />
              </span>
              <BadgePicture id={u.badge.id} size={48} earned={progress.badges.some((b) => b.id === u.badge.id)} label={u.badge.name} />
              <ChevronRight size={16} className={`unit-chevron ${expanded ? "open" : ""}`} aria-hidden />
            </button>
            {expanded && (
              <ol className="unit-lessons">
                {u.lessons.map((l, i) => {
                  const lessonDone = lessonState.get(l.id)?.completed === true;
                  return (
                    <li key={l.id}>
                      <button type="button" className="link-btn lesson-row" onClick={() => showLesson(l.id)}>
                        <span className={lessonDone ? "lesson-number lesson-done" : "lesson-number"} style={lessonDone ? { background: u.color } : undefined}>
                          {lessonDone ? "✓" : i + 1}
                        </span>{" "}
                        <strong>{l.title}</strong>
                        {lessonState.get(l.id)?.new && <Badge>New</Badge>}
                        <span className="faint">{l.summary}</span>
                        <span className="faint">
                          <LessonFacts lesson={l} withQuestions={false} />
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ol>
            )}
            {expanded && !u.capstone && !unitDone && u.lessons.some((l) => l.questions > 0) && (
              <p className="faint">
                Know this already? Pass a short quiz to earn the {u.badge.name} badge.{" "}
                <Button onClick={() => void showAcademy({ kind: "testOut", unit: u.id })}>Test out</Button>
              </p>
            )}
          </section>
        );
      })}
    </div>
  );
}

function unitOf(course: CourseOutline, lessonId: string): { unit: CourseUnit; index: number } | null {
  for (const unit of course.units) {
    const index = unit.lessons.findIndex((l) => l.id === lessonId);
    if (index >= 0) return { unit, index };
  }
  return null;
}

// The running lab, on the home page, until it is finished.
function LabInProgress() {
  const lab = useSlice(courseStore, (s) => s.lab);
  if (!lab || lab.finished) return null;
  const done = lab.steps.filter((st) => st.done).length;
  return (
    <section className="course-card" aria-label="Lab in progress">
      <strong>{`Lab in progress: ${lab.title} (${done}/${lab.steps.length} steps)`}</strong>
      <Button variant="primary" onClick={() => void openLabGuide()}>
        Back to the lab
      </Button>
    </section>
  );
}

// A lesson's lab: its steps (ticked as the running lab does them) and the way into it.
function LabCard({ lesson, labDone }: { lesson: LessonPage; labDone: boolean }) {
  const running = useSlice(courseStore, (s) => (s.lab?.lesson === lesson.id ? s.lab : null));
  const [starting, setStarting] = useState(false);
  const lab = lesson.lab!;
  const start = async () => {
    setStarting(true);
    try {
      await startLab(lesson.id);
    } finally {
      setStarting(false);
    }
  };
  return (
    <aside className="lab-card" aria-label="Lab">
      <strong>
        Lab · {lab.minutes} min <span>+{10 * lab.steps.length} XP</span>
      </strong>
      <h3>{lab.title}</h3>
      <p>{lab.goal}</p>
      <ol>
        {lab.steps.map((st, i) => (
          <li key={i}>
            {running?.steps[i]?.done && <span aria-label="Done">✓ </span>}
            <LessonInlineText text={stepPreview(st)} />
          </li>
        ))}
      </ol>
      {running ? (
        <>
          <Button variant="primary" onClick={() => void openLabGuide()}>
            {running.finished ? "Back to the lab" : "Continue the lab"}
          </Button>
          <Button onClick={() => void stopLab()}>Stop lab</Button>
        </>
      ) : (
        <>
          <Button variant="primary" loading={starting} onClick={() => void start()}>
            {labDone ? "Practice again" : "Start lab"}
          </Button>
          {labDone && <span className="faint">Lab done ✓</span>}
        </>
      )}
    </aside>
  );
}

function LessonView({ id, course, progress }: { id: string; course: CourseOutline; progress: ProgressSummary }) {
  const [lesson, setLesson] = useState<LessonPage | null>(null);
  const [error, setError] = useState<string | null>(null);
  const top = useRef<HTMLDivElement>(null);
  useEffect(() => {
    setLesson(null);
    setError(null);
    getLesson(id).then(setLesson, (e) => setError(errorText(e)));
    top.current?.scrollIntoView?.({ block: "start" });
  }, [id]);
  const where = unitOf(course, id);
  const completed = progress.lessons.find((l) => l.id === id)?.completed === true;
  const running = useSlice(courseStore, (s) => s.lab);
  const labVars = running?.lesson === id ? new Map(running.vars.map((v) => [v.key, v.value])) : undefined;
  return (
    <div className="lesson-view" ref={top}>
      <nav className="course-topbar" aria-label="Lesson">
        <button type="button" className="link-btn" onClick={showHome}>
          ← Course map
        </button>
        <span aria-hidden="true">/</span>
        {where && <span {...unitText(where.unit.color)}>{where.unit.title}</span>}
        <Button disabled={!lesson?.prev} onClick={() => lesson?.prev && showLesson(lesson.prev)}>
          Previous
        </Button>
        <Button disabled={!lesson?.next} onClick={() => lesson?.next && showLesson(lesson.next)}>
          Next
        </Button>
      </nav>
      {error ? (
        <EmptyState title="Could not open the lesson" text={error} />
      ) : !lesson ? (
        <Spinner />
      ) : (
        <article>
          {where && where.index === 0 && <UnitPicture unitId={where.unit.id} size={96} className="lesson-unit-picture" />}
          {where && (
            <span {...unitText(where.unit.color)}>
              Lesson {where.index + 1} of {where.unit.lessons.length}
            </span>
          )}
          <h1>{lesson.title}</h1>
          <p className="faint">{lesson.summary}</p>
          {where && (
            <p className="faint" data-testid="lesson-facts">
              <LessonFacts lesson={where.unit.lessons[where.index]} />
              {completed && " Completed"}
            </p>
          )}
          <div className={lesson.lab ? "lesson-body with-lab" : "lesson-body"}>
            {lesson.lab && <LabCard lesson={lesson} labDone={progress.lessons.find((l) => l.id === id)?.labDone === true} />}
            <div className="lesson-main">
              <LessonText text={lesson.body} vars={labVars} />
            </div>
          </div>
          {lesson.quiz.length > 0 ? (
            <QuickCheck lesson={lesson} best={progress.lessons.find((l) => l.id === id)?.quizBest ?? null} />
          ) : (
            !lesson.lab &&
            !completed && (
              <Button
                onClick={() =>
                  void markLessonRead(lesson.id).catch((e) => {
                    notify("error", "Could not save", errorText(e));
                  })
                }
              >
                Mark as done
              </Button>
            )
          )}
          <p className="faint">
            {completed
              ? "Lesson complete. On to the next one!"
              : lesson.lab
                ? "Finish the lab and the quick check to complete this lesson."
                : "Answer the quick check to complete this lesson."}
          </p>
          {lesson.next ? (
            <Button variant={completed ? "primary" : "secondary"} onClick={() => showLesson(lesson.next!)}>
              Next lesson
            </Button>
          ) : (
            <Button onClick={showHome}>Back to the course map</Button>
          )}
        </article>
      )}
    </div>
  );
}

interface Question {
  key: string;
  question: string;
  options: string[];
}

function Questions({
  questions,
  answers,
  onAnswer,
  marks,
}: {
  questions: Question[];
  answers: Record<string, number>;
  onAnswer: (key: string, option: number) => void;
  marks?: Record<string, QuestionResult>;
}) {
  return (
    <>
      {questions.map((q, i) => {
        const mark = marks?.[q.key];
        return (
          <fieldset key={q.key} className="quiz-question" aria-label={`Question ${i + 1}: ${q.question}`}>
            <legend>
              {i + 1}. <LessonInlineText text={q.question} />
            </legend>
            {q.options.map((o, j) => (
              <label key={j} className={mark ? (j === mark.answer ? "tone-success-text" : answers[q.key] === j ? "tone-danger-text" : undefined) : undefined}>
                <input type="radio" name={`q-${q.key}`} checked={answers[q.key] === j} disabled={!!mark} onChange={() => onAnswer(q.key, j)} />{" "}
                <LessonInlineText text={o} />
              </label>
            ))}
            {mark && (
              <p>
                {mark.correct ? "Right! " : "Not quite. "}
                {mark.explain}
              </p>
            )}
          </fieldset>
        );
      })}
    </>
  );
}

function QuickCheck({ lesson, best }: { lesson: LessonPage; best: number | null }) {
  const [answers, setAnswers] = useState<Record<string, number>>({});
  const [result, setResult] = useState<QuizResult | null>(null);
  const questions = lesson.quiz.map((q, i) => ({ key: String(i), ...q }));
  const all = questions.every((q) => answers[q.key] !== undefined);
  const check = async () => {
    try {
      setResult(
        await submitQuiz(
          lesson.id,
          questions.map((q) => answers[q.key]!),
        ),
      );
    } catch (e) {
      notify("error", "Could not check the answers", errorText(e));
    }
  };
  const marks = result ? Object.fromEntries(result.results.map((r, i) => [String(i), r])) : undefined;
  return (
    <section className="quick-check" aria-label="Quick check">
      <h2>Quick check</h2>
      {best !== null && !result && (
        <p className="faint">
          Best so far: {best} of {questions.length}
        </p>
      )}
      <Questions questions={questions} answers={answers} onAnswer={(k, o) => setAnswers({ ...answers, [k]: o })} marks={marks} />
      {result ? (
        <>
          <p data-testid="quiz-score">{quizScoreLine(result.right, result.total, result.passed)}</p>
          {(!result.passed || result.right < result.total) && (
            <Button
              onClick={() => {
                setAnswers({});
                setResult(null);
              }}
            >
              Try again
            </Button>
          )}
        </>
      ) : (
        <Button variant="primary" disabled={!all} onClick={() => void check()}>
          Check my answers
        </Button>
      )}
    </section>
  );
}

function TestOutView({ unitId, course }: { unitId: string; course: CourseOutline }) {
  const unit = course.units.find((u) => u.id === unitId);
  const progress = useSlice(courseStore, (s) => s.progress);
  const [questions, setQuestions] = useState<Question[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [answers, setAnswers] = useState<Record<string, number>>({});
  const [result, setResult] = useState<QuizResult | null>(null);
  const load = () => {
    setQuestions(null);
    setError(null);
    startTestOut(unitId).then(
      (got) => setQuestions(got.map((q) => ({ key: q.id, question: q.question, options: q.options }))),
      (e) => setError(errorText(e)),
    );
  };
  useEffect(load, [unitId]);
  const page = useRef<HTMLDivElement>(null);
  const check = async () => {
    try {
      setResult(await submitTestOut(unitId, Object.entries(answers)));
      page.current?.closest(".course-view")?.scrollTo?.({ top: 0, behavior: "smooth" });
    } catch (e) {
      notify("error", "Could not check the answers", errorText(e));
    }
  };
  return (
    <div className="test-out" ref={page}>
      <nav className="course-topbar" aria-label="Test out">
        <button type="button" className="link-btn" onClick={showHome}>
          ← Course map
        </button>
        <span aria-hidden="true">/</span>
        <span>Test out: {unit?.title}</span>
      </nav>
      {unit && <BadgePicture id={unit.badge.id} size={72} earned={!!progress?.units.includes(unit.id)} label={unit.badge.name} />}
      <h1>Test out of “{unit?.title}”</h1>
      <p>Get 80% right to earn the {unit?.badge.name} badge and the unit's XP. The lessons stay open to read and practise.</p>
      {error ? (
        <EmptyState title="Could not load the quiz" text={error} />
      ) : !questions ? (
        <Spinner />
      ) : (
        <>
          <Questions questions={questions} answers={answers} onAnswer={(k, o) => setAnswers({ ...answers, [k]: o })} />
          {result ? (
            <>
              <p data-testid="test-out-result">
                {result.passed
                  ? `Passed: ${result.right} of ${result.total}. The badge is yours!`
                  : `${result.right} of ${result.total}: you need ${testOutPassMark(result.total)} to pass. Read the unit's lessons, then try again.`}
              </p>
              {result.passed ? (
                <Button onClick={showHome}>Back to the course map</Button>
              ) : (
                <Button
                  onClick={() => {
                    setAnswers({});
                    setResult(null);
                  }}
                >
                  Try again
                </Button>
              )}
            </>
          ) : (
            <Button variant="primary" disabled={questions.some((q) => answers[q.key] === undefined)} onClick={() => void check()}>
              Check my answers
            </Button>
          )}
        </>
      )}
    </div>
  );
}

function BadgesView({ course, progress }: { course: CourseOutline; progress: ProgressSummary }) {
  const earned = new Map(progress.badges.map((b) => [b.id, b.at]));
  const badges = allBadges(course);
  return (
    <div className="badges-page">
      <nav className="course-topbar" aria-label="Badges">
        <button type="button" className="link-btn" onClick={showHome}>
          ← Course map
        </button>
        <span aria-hidden="true">/</span>
        <span>Badges and certificate</span>
      </nav>
      {progress.graduatedAt && <Certificate course={course} progress={progress} />}
      <h2>
        Badges {badges.filter((b) => earned.has(b.badge.id)).length} of {badges.length}
      </h2>
      <ul className="badge-grid">
        {badges.map(({ badge, unit }) => {
          const at = earned.get(badge.id);
          return (
            <li key={badge.id} className={at === undefined ? "badge-locked" : undefined}>
              <BadgePicture id={badge.id} size={96} earned={at !== undefined} />
              <strong>{badge.name}</strong>
              <span className="faint">{badge.description}</span>
              <span className="faint">
                {at !== undefined ? `Earned ${new Date(at ?? 0).toLocaleDateString()}` : unit ? `Finish “${unit.title}”` : "Locked"}
              </span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

// A lesson's facts after a clock: the reading time, the lab's time and the questions.
function LessonFacts({ lesson, withQuestions = true }: { lesson: Parameters<typeof lessonFacts>[0]; withQuestions?: boolean }) {
  return (
    <span className="lesson-facts">
      <Clock size={12} aria-hidden />
      {lessonFacts(lesson, withQuestions)}
    </span>
  );
}
