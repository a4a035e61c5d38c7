// The lint rule that keeps back-end results uncast: casts of a call's result, of the value its
// `.then` hands on and of a variable it was assigned to are found; typed calls and casts of
// other values pass.
import babelParser from "@babel/eslint-parser";
import { RuleTester } from "eslint";
import { describe, it } from "vitest";
import { noRpcResultCast } from "../scripts/eslint-rpc-casts.mjs";

RuleTester.describe = describe;
RuleTester.it = it;

const tester = new RuleTester({
  languageOptions: {
    parser: babelParser,
    parserOptions: {
      requireConfigFile: false,
      babelOptions: { babelrc: false, configFile: false, presets: [["@babel/preset-typescript", { allExtensions: true }]] },
    },
  },
});

const cast = [{ messageId: "cast" }];

tester.run("no-rpc-result-cast", noRpcResultCast, {
  valid: [
    "const runs = await apiClient.loadRuns(id);",
    "const got = await callRpc<QuizResult>('academy.quiz', {});",
    "apiClient.loadRun(id, runId).then((summary) => keep(summary));",
    "const kinds = ['a', 'b'] as const;",
    "const x = other() as Thing;",
    "apiClient.loadRuns(id).then(() => { const y = local as Thing; });",
  ],
  invalid: [
    { code: "const info = (await apiClient.openWorkspace(path)) as WorkspaceInfo;", errors: cast },
    { code: "const got = callRpc('agent.state') as Promise<State>;", errors: cast },
    { code: "const got = (await rpc('x')) as unknown as State;", errors: cast },
    { code: "apiClient.loadRuns(id).then((list) => set(list as Run[]));", errors: cast },
    { code: "apiClient.loadRun(id, r).then((s) => keep(s.totals as Totals));", errors: cast },
    { code: "const answer = await apiClient.startRun(p); use(answer as Answer);", errors: cast },
    { code: "const p = <Summary>(await apiClient.loadRun(id, r));", errors: cast },
  ],
});
