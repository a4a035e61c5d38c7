import { Check } from "lucide-react";
import { useId, useState } from "react";
import type { listRequests } from "../lib/load";
import { badgeColor, badgeLabel } from "../lib/vocab";
import { Button, TextInput } from "./controls";

type Saved = ReturnType<typeof listRequests>[number];

export interface PickWords {
  placeholder: string;
  // Shown when there is no request to offer at all.
  none: string;
  note: string;
}

// The body of a request picker pop-over: typed words filter the requests, Up and Down move the
// highlight, Enter or a click adds one; those already added are dimmed and marked. Its search
// starts empty each time it opens.
export function RequestPickList({
  requests,
  added,
  onAdd,
  words: text,
}: {
  requests: Saved[];
  added: Set<string>;
  onAdd: (paths: string[]) => void;
  words: PickWords;
}) {
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const shown = requests.filter((r) => words.every((w) => `${r.method} ${r.trail} ${r.name}`.toLowerCase().includes(w)));
  const notAdded = shown.filter((r) => !added.has(r.path));
  // The search field keeps the focus; the highlighted request is its active entry in the list.
  const ids = useId();
  const optionId = (i: number) => `${ids}-request-${i}`;
  return (
    <>
      <TextInput
        aria-label="Search requests"
        aria-controls={shown.length > 0 ? `${ids}-requests` : undefined}
        aria-activedescendant={shown[highlight] ? optionId(highlight) : undefined}
        placeholder={text.placeholder}
        autoFocus
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setHighlight(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setHighlight((h) => Math.min(shown.length - 1, h + 1));
          else if (e.key === "ArrowUp") setHighlight((h) => Math.max(0, h - 1));
          else if (e.key === "Enter" && shown[highlight]) onAdd([shown[highlight].path]);
          else return;
          e.preventDefault();
        }}
      />
      {requests.length === 0 ? (
        <p className="faint">{text.none}</p>
      ) : shown.length === 0 ? (
        <p className="faint">{`No requests match “${query}”.`}</p>
      ) : (
        <ul className="pick-list" aria-label="Requests" id={`${ids}-requests`}>
          {shown.map((r, i) => (
            <li key={r.path} className={`${added.has(r.path) ? "faint" : ""} ${i === highlight ? "highlight" : ""}`}>
              <button type="button" id={optionId(i)} onClick={() => onAdd([r.path])}>
                <span className="method-badge" style={{ color: badgeColor(r.method, r.kind) }}>
                  {badgeLabel(r.method, r.kind)}
                </span>{" "}
                {r.name} <span className="faint">{r.trail}</span>
                {added.has(r.path) && (
                  <span className="faint">
                    {" "}
                    <Check size={12} aria-hidden /> Added
                  </span>
                )}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="popover-foot">
        <span className="faint grow">{text.note}</span>
        {notAdded.length > 1 && (
          <Button size="sm" onClick={() => onAdd(notAdded.map((r) => r.path))}>
            {words.length ? `Add these ${notAdded.length}` : `Add all ${notAdded.length}`}
          </Button>
        )}
      </div>
    </>
  );
}
