// The editor area's start screen, shown while no tab is open.
import { openModal } from "../state/layout";
import { newRequest } from "../state/tabs";
import { Button, KeyCap } from "./controls";
import { modifierLabel } from "./platform";
import "./editorStart.css";

export function EditorStart() {
  const mod = modifierLabel();
  return (
    <div className="editor-start">
      <img className="editor-start-icon" src="/icon.png" alt="" width={64} height={64} />
      <h2>Start a request</h2>
      <p className="faint">Open one from the sidebar, or create a new one.</p>
      <div className="editor-start-buttons">
        <Button onClick={() => newRequest("http")}>HTTP request</Button>
        <Button onClick={() => newRequest("websocket")}>WebSocket</Button>
        <Button onClick={() => newRequest("sse")}>Event stream</Button>
        <Button onClick={() => openModal({ type: "import" })}>Import…</Button>
      </div>
      <p className="editor-start-hint faint">
        <KeyCap>{mod}</KeyCap>
        <KeyCap>N</KeyCap> new request · <KeyCap>{mod}</KeyCap>
        <KeyCap>K</KeyCap> go to… · <KeyCap>{mod}</KeyCap>
        <KeyCap>,</KeyCap> settings
      </p>
    </div>
  );
}
