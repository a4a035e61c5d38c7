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

// The request draft the editor works on is the wire `Request` itself, so what the editor keeps is
// what the core reads and writes (a GraphQL operation lives under `body.graphql`).
export type RequestRecord = wire.Request;
export type RequestBody = wire.Body;
export type RequestKind = NonNullable<wire.Request["kind"]>;
