// The types of the rule module, for the test that runs it.
import type { Rule } from "eslint";

export declare const noRpcResultCast: Rule.RuleModule;
declare const plugin: { rules: Record<string, Rule.RuleModule> };
export default plugin;
