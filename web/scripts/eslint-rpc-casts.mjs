// An eslint rule: the result of a back-end call is never cast. What the core answers is typed by
// the generated wire types (src/wire/generated.ts) given to the call, so a cast (`as`, `<T>x`)
// of a result would hide the day the two drift apart. It finds casts of
//   - a call of `callRpc`/`rpc` or of a method of `apiClient`, awaited or not, or of its `.then`;
//   - a value taken from one: a parameter of the function given to its `.then`, or a variable
//     it was assigned to, and any member of such a value.
// `as const` is left alone.
const CALLERS = new Set(["callRpc", "rpc"]);

const unwrap = (node) => {
  let n = node;
  while (n && (n.type === "AwaitExpression" || n.type === "TSNonNullExpression" || n.type === "ChainExpression" || n.type === "ParenthesizedExpression"))
    n = n.type === "AwaitExpression" ? n.argument : n.expression;
  return n;
};

function isRpcCall(node) {
  const n = unwrap(node);
  if (!n || n.type !== "CallExpression") return false;
  const callee = n.callee;
  if (callee.type === "Identifier") return CALLERS.has(callee.name);
  if (callee.type !== "MemberExpression") return false;
  if (callee.object.type === "Identifier" && callee.object.name === "apiClient") return true;
  const method = callee.property.type === "Identifier" ? callee.property.name : null;
  return (method === "then" || method === "catch" || method === "finally") && isRpcCall(callee.object);
}

// A function given to the `.then` of a back-end call.
function isThenCallback(fn) {
  const call = fn.parent;
  if (!call || call.type !== "CallExpression" || call.arguments[0] !== fn) return false;
  const callee = call.callee;
  return callee.type === "MemberExpression" && callee.property.type === "Identifier" && callee.property.name === "then" && isRpcCall(callee.object);
}

function fromRpc(identifier, scope) {
  for (let s = scope; s; s = s.upper) {
    const variable = s.set.get(identifier.name);
    if (!variable) continue;
    return variable.defs.some(
      (def) => (def.type === "Parameter" && isThenCallback(def.node)) || (def.type === "Variable" && def.node.init && isRpcCall(def.node.init)),
    );
  }
  return false;
}

function rootIdentifier(node) {
  let n = unwrap(node);
  while (n && n.type === "MemberExpression") n = unwrap(n.object);
  return n && n.type === "Identifier" ? n : null;
}

const isAsConst = (node) => node.typeAnnotation?.type === "TSTypeReference" && node.typeAnnotation.typeName?.name === "const";

export const noRpcResultCast = {
  meta: {
    type: "problem",
    docs: { description: "disallow casting the result of a back-end call; type the call with the generated wire type" },
    messages: { cast: "The result of a back-end call is cast here: type the call with its generated wire type instead." },
    schema: [],
  },
  create(context) {
    const check = (node) => {
      if (isAsConst(node)) return;
      const inner = node.expression;
      if (isRpcCall(inner)) return context.report({ node, messageId: "cast" });
      const root = rootIdentifier(inner);
      if (root && fromRpc(root, context.sourceCode.getScope(node))) context.report({ node, messageId: "cast" });
    };
    return { TSAsExpression: check, TSTypeAssertion: check };
  },
};

export default { rules: { "no-rpc-result-cast": noRpcResultCast } };
