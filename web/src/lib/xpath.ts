// XPath 1.0 on XML or HTML text, in the web view: the response filter and the
// filter playground share it.

export type XPathOutcome = { ok: true; text: string; count: number } | { ok: false; error: string };

export const notXml = "The response isn't valid XML, so it can't be filtered";

export function parseMarkup(text: string, asHtml: boolean): Document | null {
  const parser = new DOMParser();
  if (asHtml) return parser.parseFromString(text, "text/html");
  const doc = parser.parseFromString(text, "application/xml");
  return doc.getElementsByTagName("parsererror").length > 0 ? null : doc;
}

function nodeText(node: Node, html: boolean): string {
  if (node.nodeType === Node.ATTRIBUTE_NODE || node.nodeType === Node.TEXT_NODE || node.nodeType === Node.CDATA_SECTION_NODE) return node.nodeValue ?? "";
  if (html && node.nodeType === Node.ELEMENT_NODE) return (node as Element).outerHTML;
  return new XMLSerializer().serializeToString(node);
}

export function evaluateXPath(text: string, expression: string, asHtml: boolean): XPathOutcome {
  const doc = parseMarkup(text, asHtml);
  if (!doc) return { ok: false, error: notXml };
  const root = doc.documentElement;
  // Prefixes resolve through the document's declarations; no prefix is the
  // root element's namespace.
  const resolver = (prefix: string | null) => (prefix ? (root?.lookupNamespaceURI(prefix) ?? null) : (root?.namespaceURI ?? null));
  let result: XPathResult;
  try {
    result = doc.evaluate(expression, doc, asHtml ? null : resolver, XPathResult.ANY_TYPE, null);
  } catch (error) {
    const reason = error instanceof Error ? error.message : String(error);
    return { ok: false, error: `Not a valid XPath expression: ${reason}` };
  }
  switch (result.resultType) {
    case XPathResult.NUMBER_TYPE:
      return { ok: true, text: String(result.numberValue), count: 1 };
    case XPathResult.STRING_TYPE:
      return { ok: true, text: result.stringValue, count: 1 };
    case XPathResult.BOOLEAN_TYPE:
      return { ok: true, text: String(result.booleanValue), count: 1 };
    default: {
      const parts: string[] = [];
      for (let n = result.iterateNext(); n; n = result.iterateNext()) parts.push(nodeText(n, asHtml));
      return { ok: true, text: parts.join("\n"), count: parts.length };
    }
  }
}
