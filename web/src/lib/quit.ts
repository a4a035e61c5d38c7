// The question asked when the window is closed while work is running: "1 server is running.
// Quitting stops it.", "2 servers and a load test are running. Quitting stops them."
export function quitMessage(running: number, loadTest: boolean): string {
  const things: string[] = [];
  if (running > 0) things.push(running === 1 ? "1 server" : `${running} servers`);
  if (loadTest) things.push("a load test");
  const several = things.length > 1 || running > 1;
  return `${things.join(" and ")} ${several ? "are" : "is"} running. Quitting stops ${several ? "them" : "it"}.`;
}
