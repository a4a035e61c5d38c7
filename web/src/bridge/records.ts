// The shapes of the back-end records that the front end reads. The wire shapes are the generated
// types of the back end's records (../wire/generated, written from the record tables at build
// time), under the names the screens use.
import type * as wire from "../wire/generated";

export type KeyValue = wire.KeyValue;
export type TreeNode = wire.TreeNode;
export type EnvironmentEntry = wire.EnvironmentEntry;
export type WorkspaceInfo = wire.WorkspaceView;
export type RecentWorkspace = wire.RecentWorkspace;
export type Variable = wire.VariableInfo;
export type LocalValue = wire.LocalValueEntry;
export type AppInfo = wire.AppInfo;
export type NameValue = wire.HeaderField;
export type Cookie = wire.CookieInfo;
export type SendResult = wire.HttpSendResult;

// The request draft the editor works on: the wire `Request` as the screens hold it. It is kept
// loose (every member passes through untouched) because the editor also keeps a GraphQL query
// at the body's top level, where the wire form has it under "graphql".
export interface RequestBody {
  type: string;
  text?: string;
  query?: string;
  [key: string]: unknown;
}

export interface RequestRecord {
  name?: string;
  kind?: string;
  method?: string;
  url: string;
  seq?: number;
  headers?: KeyValue[];
  disabledParams?: KeyValue[];
  paramDescriptions?: KeyValue[];
  body?: RequestBody;
  auth?: { type: string; [key: string]: unknown };
  docs?: string;
  [key: string]: unknown;
}
