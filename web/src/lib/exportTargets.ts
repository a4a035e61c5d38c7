// The targets of "Copy as cURL or code": languages, their variants and the
// remembered choice. Pure apart from the storage helpers.
import type { ExportCurlParams, ExportSnippetParams } from "../wire/generated";

// A variant is a curl command for one shell, or code for one of the back end's snippet targets.
export type ExportVariant =
  { id: string; label: string; curl: ExportCurlParams["flavor"] } | { id: ExportSnippetParams["language"]; label: string; curl?: undefined };

export interface ExportLanguage {
  id: string;
  label: string;
  group: "Command line" | "Code";
  mode: string;
  keywords: string;
  variants: ExportVariant[];
}

const lang = (id: string, label: string, group: ExportLanguage["group"], keywords: string, variants: ExportVariant[], mode = id): ExportLanguage => ({
  id,
  label,
  group,
  keywords,
  variants,
  mode,
});

export const exportLanguages: ExportLanguage[] = [
  lang(
    "curl",
    "cURL",
    "Command line",
    "terminal shell bash zsh windows cmd powershell",
    [
      { id: "curl-bash", label: "bash / zsh", curl: "bash" },
      { id: "curl-cmd", label: "Windows cmd", curl: "cmd" },
      { id: "curl-powershell", label: "PowerShell", curl: "powerShell" },
    ],
    "shell",
  ),
  lang("httpie", "HTTPie", "Command line", "terminal shell http", [{ id: "httpie", label: "HTTPie" }], "shell"),
  lang("wget", "Wget", "Command line", "terminal shell", [{ id: "wget", label: "Wget" }], "shell"),
  lang("powershell", "PowerShell", "Command line", "windows invoke-webrequest", [{ id: "powerShell", label: "Invoke-WebRequest" }], "powershell"),
  lang("javascript", "JavaScript", "Code", "node nodejs browser typescript js", [
    { id: "javascript", label: "fetch" },
    { id: "javascriptAxios", label: "axios" },
  ]),
  lang("python", "Python", "Code", "py", [
    { id: "python", label: "requests" },
    { id: "pythonHttpx", label: "HTTPX" },
  ]),
  lang("go", "Go", "Code", "golang", [{ id: "go", label: "net/http" }]),
  lang("java", "Java", "Code", "jvm", [{ id: "java", label: "HttpClient" }]),
  lang("kotlin", "Kotlin", "Code", "android jvm", [{ id: "kotlin", label: "OkHttp" }]),
  lang("swift", "Swift", "Code", "ios macos apple", [{ id: "swift", label: "URLSession" }]),
  lang("csharp", "C#", "Code", "csharp dotnet .net", [{ id: "csharp", label: "HttpClient" }]),
  lang("php", "PHP", "Code", "", [{ id: "php", label: "curl" }]),
  lang("ruby", "Ruby", "Code", "rails", [{ id: "ruby", label: "Net::HTTP" }]),
  lang("rust", "Rust", "Code", "", [{ id: "rust", label: "reqwest" }]),
  lang("dart", "Dart", "Code", "flutter", [{ id: "dart", label: "http" }]),
  lang("c", "C", "Code", "libcurl", [{ id: "c", label: "libcurl" }]),
];

export function filterLanguages(search: string): ExportLanguage[] {
  const q = search.toLowerCase();
  return exportLanguages.filter((l) => [l.label, l.keywords, ...l.variants.map((v) => v.label)].some((text) => text.toLowerCase().includes(q)));
}

export function languageOf(variantId: string): ExportLanguage | undefined {
  return exportLanguages.find((l) => l.variants.some((v) => v.id === variantId));
}

export const EXPORT_KEY = "tavrel.export.variant";

export function defaultVariant(stored: string | null, userAgent: string): string {
  if (stored && languageOf(stored)) return stored;
  return /windows/i.test(userAgent) ? "curl-cmd" : "curl-bash";
}
