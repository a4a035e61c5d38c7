import DOMPurify from "dompurify";

// Markup that reaches the page from outside (imported documents, drawn
// diagrams) goes through DOMPurify first: no script, no event handler, no
// form, no frame, no foreign HTML inside SVG.
const FORBID_TAGS = ["script", "form", "input", "button", "textarea", "select", "iframe", "frame", "frameset", "object", "embed", "foreignObject"];

export function sanitizeSvg(svg: string): string {
  return DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true }, FORBID_TAGS });
}

export function sanitizeHtml(html: string): string {
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true }, FORBID_TAGS, FORBID_ATTR: ["formaction", "action"] });
}
