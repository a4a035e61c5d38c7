import { quitMessage } from "../lib/quit";
import { confirmDialog } from "../lib/vocab";
import { quitApp } from "./platform";

// Closing the window while servers or a load test run: the shell holds it and asks here.
export async function askToQuit(running: number, loadTest: boolean): Promise<void> {
  const confirmed = await confirmDialog({
    title: "Quit Tavrel?",
    message: quitMessage(running, loadTest),
    confirmLabel: "Stop and quit",
    danger: true,
  });
  if (confirmed) quitApp();
}
