import { Lightbulb } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/rpc";
import { hintButtonLabel, labEnvironment } from "../lib/course";
import { answerStep, checkLab, courseStore, doStep, isBootcampOpen, requestHint, showAcademy, stopLab, type LabState } from "../state/course";
import { notify } from "../state/toasts";
import { Button, DropdownMenu, IconButton, TextInput } from "./controls";
import "./layout-fit.css";
import { useSlice } from "./hooks";
import { stepPreview } from "../lib/stepPreview";
import { LessonInlineText, LessonText } from "./LessonText";
import { copyText } from "./platform";
import { workspaceStore } from "../state/workspace";
import { setLayout } from "../state/layout";
import { openServerTab } from "../state/servers";

// The column at the right of the workbench that leads through the running lab.
export function LabGuide() {
  const lab = useSlice(courseStore, (s) => s.lab);
  const folded = useSlice(courseStore, (s) => s.guideFolded);
  useSlice(workspaceStore, (s) => s.info?.path);
  if (!lab || !isBootcampOpen()) return null;
  const done = lab.steps.filter((s) => s.done).length;
  if (folded)
    return (
      <button type="button" className="lab-guide-folded" aria-label="Show the Lab Guide" onClick={() => courseStore.setState({ guideFolded: false })}>
        <span className="vertical">
          Lab {done}/{lab.steps.length}
        </span>
      </button>
    );
  return <LabGuidePanel lab={lab} done={done} />;
}

function LabGuidePanel({ lab, done }: { lab: LabState; done: number }) {
  const current = lab.steps.findIndex((s) => !s.done);
  const vars = new Map(lab.vars.map((v) => [v.key, v.value]));
  const currentRef = useRef<HTMLLIElement>(null);
  useEffect(() => {
    currentRef.current?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
  }, [current]);
  const back = () => void showAcademy({ kind: "lesson", id: lab.lesson });
  const env = labEnvironment(lab.vars);
  return (
    <aside className="lab-guide" aria-label="Lab Guide">
      <header className="lab-guide-head">
        <strong>Lab</strong>
        <span className="faint lab-guide-count">
          Step {Math.min(done + 1, lab.steps.length)} of {lab.steps.length}
        </span>
        <span className="grow" />
        <DropdownMenu
          align="end"
          trigger={
            <button type="button" className="icon-btn" aria-label="Lab menu" title="Lab menu">
              ⋯
            </button>
          }
          items={[
            { label: "Back to the lesson", onSelect: back },
            { label: "Check again", onSelect: () => void checkLab().catch((e) => notify("error", "Something went wrong", errorText(e))) },
            { separator: true },
            { label: "Stop lab", danger: true, onSelect: () => void stopLab() },
          ]}
        />
        <IconButton label="Fold the Lab Guide" onClick={() => courseStore.setState({ guideFolded: true })}>
          ›
        </IconButton>
      </header>
      {lab.finished && (
        <div className="course-card">
          <strong> Lab complete!</strong>
          <p>Head back to the lesson for the quick check to finish it.</p>
          <Button variant="primary" onClick={back}>
            Back to the lesson
          </Button>
        </div>
      )}
      <h3>{lab.title}</h3>
      <p className="faint">{lab.goal}</p>
      <div className="lab-dots" aria-hidden="true">
        {lab.steps.map((s, i) => (
          <span key={i} className={s.done ? "done" : i === current ? "current" : undefined} />
        ))}
      </div>
      <ol className="lab-steps">
        {lab.steps.map((s, i) => (
          <li key={i} ref={i === current ? currentRef : undefined} className={s.done ? "step-done" : i === current ? "step-current" : undefined}>
            <span className="step-mark">{s.done ? "✓" : i + 1}</span>
            {i === current ? <LessonText text={s.text} vars={vars} /> : <LessonInlineText text={stepPreview(s.text)} vars={vars} />}
            {s.done && s.assisted && <span className="faint"> Done for you (no XP)</span>}
            {i === current && <CurrentStep index={i} step={s} />}
          </li>
        ))}
      </ol>
      {(env.length > 0 || lab.servers.length > 0) && (
        <section aria-label="Lab environment">
          <h4 className="section-title">Lab environment</h4>
          {env.map((v) => (
            <div key={v.key} className="tool-row">
              <code className="var-chip">{`{{${v.key}}}`}</code>
              <span className="mono" title={v.value}>
                {v.value}
              </span>
              <Button size="sm" aria-label={`Copy ${v.key}`} onClick={() => void copyText(v.value).then(() => notify("success", "Copied", v.value))}>
                Copy
              </Button>
            </div>
          ))}
          {lab.servers.map((server) => (
            <Button key={server.serverId} size="sm" title="Open the server and its traffic" onClick={() => openPracticeServer(server.serverId)}>
              {server.name}
            </Button>
          ))}
        </section>
      )}
    </aside>
  );
}

// A practice server of the lab: the servers pane and the server's own tab.
function openPracticeServer(serverId: string) {
  setLayout({ sidebarTab: "servers" });
  void openServerTab(serverId);
}

function CurrentStep({ index, step }: { index: number; step: LabState["steps"][number] }) {
  const [answer, setAnswer] = useState("");
  const [wrong, setWrong] = useState(false);
  // The calls under way: each button waits for its own; "Do it for me" waits for every one.
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const run = async (what: string, call: () => Promise<unknown>, failure = "Something went wrong") => {
    setRunning((now) => new Set(now).add(what));
    try {
      await call();
    } catch (e) {
      notify("error", failure, errorText(e));
    } finally {
      setRunning((now) => {
        const next = new Set(now);
        next.delete(what);
        return next;
      });
    }
  };
  const hint = hintButtonLabel(step.hints.length, step.hintsTotal);
  return (
    <div className="lab-step-actions">
      {step.hints.map((h, i) => (
        <p key={i} className="faint">
          <Lightbulb size={13} aria-hidden className="lab-hint-icon" /> <LessonInlineText text={h} />
        </p>
      ))}
      {step.answer ? (
        <form
          className="tool-row"
          onSubmit={(e) => {
            e.preventDefault();
            void run("answer", async () => setWrong(!(await answerStep(index, answer))));
          }}
        >
          <TextInput
            aria-label="Your answer"
            value={answer}
            invalid={wrong}
            aria-invalid={wrong}
            onChange={(e) => (setAnswer(e.target.value), setWrong(false))}
          />
          <Button type="submit" loading={running.has("answer")} disabled={answer.trim() === ""}>
            Check
          </Button>
          {wrong && <span role="alert">Not that one. Look again, or open a hint.</span>}
        </form>
      ) : (
        <p className="faint" role="status">
          <span className="pulse-dot" aria-hidden="true" /> Waiting for you to do it in the workbench…
        </p>
      )}
      <div className="tool-row">
        {hint && (
          <Button size="sm" loading={running.has("hint")} onClick={() => void run("hint", () => requestHint(index))}>
            {hint}
          </Button>
        )}
        {step.probe && (
          <Button size="sm" loading={running.has("check")} onClick={() => void run("check", checkLab)}>
            Check now
          </Button>
        )}
        <Button
          size="sm"
          title="Runs the step for you (no XP for this step)"
          loading={running.has("do")}
          disabled={running.size > 0}
          onClick={() => void run("do", () => doStep(index), "Could not do the step")}
        >
          Do it for me
        </Button>
      </div>
    </div>
  );
}
