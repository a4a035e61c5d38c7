// The front end's lint: the rules of hooks (a hook called conditionally, a stale dependency list)
// and the core rules that find faults. Formatting is prettier's (npm run format:check).
//
// TypeScript is read by Babel's parser: the typescript-eslint parser needs the compiler's
// JavaScript API, which the native TypeScript 7 used by the build does not have. Type-aware rules
// are therefore out; `tsc --noEmit` (npm run build) checks the types.
import js from "@eslint/js";
import babelParser from "@babel/eslint-parser";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import rpcCasts from "./scripts/eslint-rpc-casts.mjs";

const babelOptions = {
  babelrc: false,
  configFile: false,
  presets: [
    ["@babel/preset-typescript", { isTSX: true, allExtensions: true }],
    ["@babel/preset-react", { runtime: "automatic" }],
  ],
};

export default [
  { ignores: ["dist/**", "node_modules/**", "test-artifacts/**", "src/wire/generated.ts", "public/**"] },
  js.configs.recommended,
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    languageOptions: {
      parser: babelParser,
      parserOptions: { requireConfigFile: false, babelOptions, ecmaFeatures: { jsx: true } },
      ecmaVersion: "latest",
      sourceType: "module",
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // Without type information these misread TypeScript: types and overloads look like unused
      // or redeclared values, and the compiler already reports both (noUnusedLocals).
      "no-unused-vars": "off",
      "no-redeclare": "off",
      "no-undef": "off",
      // Control characters in regular expressions are deliberate here (terminal and protocol text).
      "no-control-regex": "off",
    },
  },
  {
    // Back-end results are typed by the generated wire types, never cast (the call itself lives
    // in src/bridge/rpc.ts).
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/bridge/rpc.ts"],
    plugins: { tavrel: rpcCasts },
    rules: { "tavrel/no-rpc-result-cast": "error" },
  },
  {
    // Page texts written into test frames escape "</script>" so the page's own script goes on.
    files: ["e2e/**"],
    rules: { "no-useless-escape": "off" },
  },
];
